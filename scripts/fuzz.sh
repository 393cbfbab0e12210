#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds (default 600), all at once,
# each on its saved corpus and what earlier runs found. Builds in build-fuzz-long, so it can run beside the
# test script. Crash inputs land in build-fuzz-long/crash-<name>-*; copy one into
# fuzz/corpus/<name>/ to keep it as a regression input.
#   bash scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${1:-600}
shift || true
build="$root/build-fuzz-long"
CC=clang CXX=clang++ configure_and_build "$build" -DORVELLA_FUZZ=ON -DORVELLA_BUILD_TESTS=OFF \
    -DORVELLA_BUILD_BENCH=OFF -DORVELLA_BUILD_DEMO=OFF
if [ $# -gt 0 ]; then
    fuzzers=("$@")
else
    read -r -a fuzzers < "$build/fuzzers.txt" || true
fi
pids=()
for name in "${fuzzers[@]}"; do
    corpus="$build/corpus-$name"
    mkdir -p "$corpus"
    [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$build/crash-$name-" "$corpus" >"$build/fuzz-$name.log" 2>&1 &
    pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
    name=${entry#*:}
    if ! wait "${entry%%:*}"; then
        echo "fuzz target $name failed:"
        tail -n 40 "$build/fuzz-$name.log"
        status=1
    else
        echo "fuzz target $name: $(grep -E '^Done' "$build/fuzz-$name.log" | tail -n 1)"
    fi
done
exit $status
