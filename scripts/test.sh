#!/usr/bin/env bash
# Builds and runs every test: a normal optimized build, an address+undefined sanitizer build,
# then a short run of each libFuzzer target on its corpus (clang).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/deps.sh"

echo "== format"
mapfile -t sources < <(cd "$root" && git ls-files --cached --others --exclude-standard \
                       '*.h' '*.c' '*.cpp')
(cd "$root" && clang-format --dry-run -Werror "${sources[@]}" </dev/null)

export QT_QPA_PLATFORM=offscreen

echo "== normal build"
configure_and_build "$root/build-test"
(cd "$root/build-test" && ctest --output-on-failure --parallel "$jobs" --timeout 600)

echo "== sanitizer build"
configure_and_build "$root/build-asan" -DORVELLA_SANITIZE=ON -DORVELLA_BUILD_BENCH=OFF
(cd "$root/build-asan" && ctest --output-on-failure --parallel "$jobs" --timeout 900)

echo "== fuzz"
CC=clang CXX=clang++ configure_and_build "$root/build-fuzz" -DORVELLA_FUZZ=ON \
    -DORVELLA_BUILD_TESTS=OFF -DORVELLA_BUILD_BENCH=OFF -DORVELLA_BUILD_DEMO=OFF
fuzz_seconds=${ORVELLA_FUZZ_SECONDS:-30}
read -r -a fuzzers < "$root/build-fuzz/fuzzers.txt" || true
[ ${#fuzzers[@]} -gt 0 ] || echo "no fuzz targets"
pids=()
for name in "${fuzzers[@]}"; do
    corpus="$root/build-fuzz/corpus-$name"
    rm -rf "$corpus" && mkdir -p "$corpus"
    [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
    "$root/build-fuzz/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$root/build-fuzz/crash-$name-" "$corpus" \
        >"$root/build-fuzz/fuzz-$name.log" 2>&1 &
    pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then
        echo "fuzz target ${entry#*:} failed:"
        tail -40 "$root/build-fuzz/fuzz-${entry#*:}.log"
        status=1
    else
        echo "fuzz target ${entry#*:}: $(grep -E '^Done|DONE' "$root/build-fuzz/fuzz-${entry#*:}.log" | tail -1)"
    fi
done
exit $status
