#!/usr/bin/env bash
# Where the processor time of `make test` goes: user + system seconds (children included) of the
# sanitizer build (compiles and links apart), of every ctest test, of the fuzz build and of the
# fuzz runs. The build folders are configured by the Makefile's own rules, with a launcher that
# logs each compile and link; ccache is off, so every figure is a cold one.
#
#   bench/ci_cpu.sh [-j JOBS] [-o OUT] [PHASE...]
#
# PHASE: build, tests, fuzz-build, fuzz-run, report (default: all of them). Folders:
# build-cpu-asan and build-cpu-fuzz in the clone (removed first by the build phases); OUT
# (default build-cpu) holds the logs. `report` only reads the logs, so it can be run again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=2
out=build-cpu
while getopts "j:o:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    o) out=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=(build tests fuzz-build fuzz-run report)
asan=build-cpu-asan
fuzz=build-cpu-fuzz
mkdir -p "$out"
out=$(realpath "$out")
export CCACHE_DISABLE=1

# timed NAME CMD...: runs CMD and appends "NAME user sys wall" to $out/phases.txt.
timed() {
  local name=$1
  shift
  local t
  t=$(mktemp)
  local status=0
  /usr/bin/time -f "%U %S %e" -o "$t" "$@" || status=$?
  echo "$name $(tail -1 "$t")" >>"$out/phases.txt"
  rm -f "$t"
  return $status
}

# configure DIR RULE_VARS...: the Makefile's configure rule for DIR, with the logging launcher.
configure() {
  local dir=$1 log=$2
  shift 2
  rm -rf "$dir"
  local launch="-DCMAKE_C_COMPILER_LAUNCHER=$root/bench/ci_cpu_launch.sh"
  launch+=" -DCMAKE_CXX_COMPILER_LAUNCHER=$root/bench/ci_cpu_launch.sh"
  launch+=" -DCMAKE_C_LINKER_LAUNCHER=$root/bench/ci_cpu_launch.sh"
  launch+=" -DCMAKE_CXX_LINKER_LAUNCHER=$root/bench/ci_cpu_launch.sh"
  make --no-print-directory INSTALL_DEPS=true "$@" CMAKE="cmake $launch" "$dir/build.ninja" \
    >"$out/$log-configure.log"
}

for phase in "${phases[@]}"; do
  case $phase in
    build)
      rm -f "$out/phases.txt" "$out/asan-steps.txt"
      configure "$asan" asan ASAN_BUILD="$asan"
      CI_CPU_LOG="$out/asan-steps.txt" timed asan-build ninja -C "$asan" -j "$jobs" >"$out/asan-build.log"
      ;;
    tests)
      rm -f "$out/tests.txt"
      # One ctest per test, $jobs at a time; the test that asks to run alone runs after the rest.
      ctest --test-dir "$asan" -N --show-only=json-v1 >"$out/tests.json"
      python3 - "$out/tests.json" >"$out/tests.list" <<'EOF'
import json, sys
for t in json.load(open(sys.argv[1]))["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    print(("serial " if props.get("RUN_SERIAL") else "shared ") + t["name"])
EOF
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      one() {
        local t
        t=$(mktemp)
        local status=ok
        /usr/bin/time -f "%U %S %e" -o "$t" ctest --test-dir "$asan" -R "^$1\$" \
          --output-on-failure >"$out/test-$1.log" 2>&1 || status=FAILED
        echo "$1 $(tail -1 "$t") $status" >>"$out/tests.txt"
        rm -f "$t"
      }
      export -f one
      export asan out
      start=$(date +%s)
      awk '$1 == "shared" {print $2}' "$out/tests.list" | xargs -P "$jobs" -I{} bash -c 'one "$1"' _ {}
      awk '$1 == "serial" {print $2}' "$out/tests.list" | xargs -P 1 -I{} bash -c 'one "$1"' _ {}
      echo "tests-wall $(($(date +%s) - start))" >>"$out/phases.txt"
      ;;
    fuzz-build)
      rm -f "$out/fuzz-steps.txt"
      configure "$fuzz" fuzz FUZZ_BUILD="$fuzz"
      CI_CPU_LOG="$out/fuzz-steps.txt" timed fuzz-build ninja -C "$fuzz" -j "$jobs" fuzzers >"$out/fuzz-build.log"
      ;;
    fuzz-run)
      timed fuzz-run scripts/run-fuzzers "$fuzz" "${FUZZ_SECONDS:-15}" >"$out/fuzz-run.log"
      ;;
    report)
      python3 - "$out" <<'EOF'
import os, sys
out = sys.argv[1]
def rows(name):
    p = os.path.join(out, name)
    return [l.split() for l in open(p)] if os.path.exists(p) else []
phases = {r[0]: r[1:] for r in rows("phases.txt")}
total = 0.0
print("phase                       cpu s    (user   sys)   wall s")
for name in ("asan-build", "fuzz-build", "fuzz-run"):
    if name in phases:
        u, s, w = map(float, phases[name][:3])
        total += u + s
        print(f"{name:<26}{u + s:>8.0f} ({u:>7.0f} {s:>5.0f}) {w:>8.0f}")
    steps = rows(("asan" if name == "asan-build" else "fuzz") + "-steps.txt") if name != "fuzz-run" else []
    for kind in ("compile", "link"):
        cpu = [float(r[1]) + float(r[2]) for r in steps if r[0] == kind]
        if cpu:
            print(f"  {kind + 's':<24}{sum(cpu):>8.0f}   ({len(cpu)} steps)")
tests = rows("tests.txt")
if tests:
    cpu = sum(float(r[1]) + float(r[2]) for r in tests)
    total += cpu
    failed = [r[0] for r in tests if r[4] != "ok"]
    print(f"{'tests':<26}{cpu:>8.0f}   ({len(tests)} tests, wall {phases.get('tests-wall', ['?'])[0]} s)")
    if failed:
        print("  FAILED: " + " ".join(failed))
print(f"{'total':<26}{total:>8.0f}   ({total / 60:.1f} CPU-minutes)")
if tests:
    print("\ntop 15 tests                          cpu s    (user   sys)   wall s")
    for r in sorted(tests, key=lambda r: -(float(r[1]) + float(r[2])))[:15]:
        u, s, w = float(r[1]), float(r[2]), float(r[3])
        print(f"  {r[0]:<36}{u + s:>6.0f} ({u:>7.0f} {s:>5.0f}) {w:>8.0f}")
for name in ("asan-steps.txt", "fuzz-steps.txt"):
    steps = rows(name)
    if steps:
        print(f"\ntop 10 steps of {name[:4]}")
        for r in sorted(steps, key=lambda r: -(float(r[1]) + float(r[2])))[:10]:
            print(f"  {r[0]:<8}{float(r[1]) + float(r[2]):>6.1f}  {r[3]}")
EOF
      ;;
    *)
      echo "unknown phase $phase" >&2
      exit 2
      ;;
  esac
done
