#!/usr/bin/env bash
# The two commands on a fresh machine: with many jobs, cmake (and npm) must wait until the package
# step has installed them, and `make run` builds only the programs it runs. cmake and the package
# step are stand-ins that record what they were asked and when.
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/make-steps.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset MAKEFLAGS MFLAGS MAKELEVEL

cat > "$work/install-deps" <<STUB
#!/bin/sh
# Installing takes a while on a fresh machine.
sleep 2
touch "$work/packages-installed"
STUB
cat > "$work/cmake" <<STUB
#!/bin/sh
if [ ! -e "$work/packages-installed" ]; then
  echo "cmake \$* ran before the packages were installed" >> "$work/failures"
fi
echo "\$*" >> "$work/calls"
# A configure step leaves its build.ninja, as the real one does.
while [ \$# -gt 0 ]; do
  if [ "\$1" = "-B" ]; then mkdir -p "\$2" && touch "\$2/build.ninja"; fi
  shift
done
STUB
chmod +x "$work/install-deps" "$work/cmake"

fail=0
check() {  # name, make arguments...
  local name=$1
  shift
  rm -f "$work/packages-installed" "$work/calls" "$work/failures"
  if ! make -s -C "$src" -j8 "$@" INSTALL_DEPS="$work/install-deps" CMAKE="$work/cmake" \
      >"$work/out" 2>&1; then
    echo "FAIL $name: make failed"; cat "$work/out"; fail=1; return
  fi
  if [ -e "$work/failures" ]; then
    echo "FAIL $name:"; cat "$work/failures"; fail=1; return
  fi
  echo "ok $name"
}

check "make -j8 build" build BUILD="$work/release"
grep -q -- "--build $work/release .*--target korvane camera-bridge korvane-dev" "$work/calls" ||
  { echo "FAIL make build: not the programs"; cat "$work/calls"; fail=1; }
# JOBS= limits the cores, as the README says.
check "make build JOBS=2" build BUILD="$work/release" JOBS=2
grep -q -- "--build $work/release -j 2 --target" "$work/calls" ||
  { echo "FAIL make build JOBS=2: not two jobs"; cat "$work/calls"; fail=1; }
check "make -j8 (sanitizer configure)" "$work/asan/build.ninja" ASAN_BUILD="$work/asan"
check "make -j8 (fuzz configure)" "$work/fuzz/build.ninja" FUZZ_BUILD="$work/fuzz"

# `make run` builds korvane and camera-bridge only (the run itself is not started here).
rm -rf "$work/release"
make -s -n -C "$src" run BUILD="$work/release" INSTALL_DEPS="$work/install-deps" \
  CMAKE="$work/cmake" >"$work/plan" 2>&1 || true
if grep -q -- "--build $work/release -j [0-9]* --target korvane camera-bridge$" "$work/plan"; then
  echo "ok make run builds the two programs"
else
  echo "FAIL make run:"; cat "$work/plan"; fail=1
fi

# `make check-build` builds what the README builds, then compiles every other source on its own.
make -s -n -C "$src" check-build BUILD="$work/release" INSTALL_DEPS="$work/install-deps" \
  CMAKE="$work/cmake" >"$work/plan" 2>&1 || true
if grep -q -- "--build $work/release -j [0-9]* --target korvane camera-bridge korvane-dev$" \
     "$work/plan" && grep -q "scripts/check-sources $work/release" "$work/plan"; then
  echo "ok make check-build builds the programs, then every other source alone"
else
  echo "FAIL make check-build:"; cat "$work/plan"; fail=1
fi
exit $fail
