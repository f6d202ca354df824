# Sourced: starts camera-bridge ($1) with no camera in $work, its input held open as Korvane does,
# and returns once its first status line says it has started (the start-up's own work is not
# idle, however long a busy machine makes it). Sets pid.
start_idle_bridge() {
  mkfifo "$work/in"
  HOME="$work" XDG_CONFIG_HOME="$work/config" "$1" --save-dir "$work/save" <"$work/in" >"$work/out" 2>&1 &
  pid=$!
  exec 3>"$work/in"
  for _ in $(seq 600); do
    grep -q '"type":"status"' "$work/out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "camera-bridge ended at start" >&2; exit 1; }
    sleep 0.1
  done
  grep -q '"type":"status"' "$work/out" || { echo "camera-bridge never said it started" >&2; exit 1; }
  sleep 1
}
