#!/usr/bin/env bash
# fuzz.sh [seconds-per-target] [target...]: builds the libFuzzer programs with clang, AddressSanitizer
# and UBSan in build-fuzz, then runs each target for the given time (default 60 s) on a working
# copy of its seed corpus (tests/fuzz/corpus/<target>). New inputs stay in build-fuzz/corpus;
# crash inputs go to build-fuzz/artifacts/<target>/ and belong in the seed corpus once fixed.
# JOBS=n: parallel build jobs (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(cookie_store http_answer charset mail_cut body_cut release_cut options_file)
fi
build="$here/build-fuzz"

bash "$here/scripts/setup.sh" build fuzz
(cd "$here" && cmake --preset fuzz >/dev/null &&
 cmake --build --preset fuzz -j"${JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}")

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8

summary=()
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  log="$build/fuzz-$target.log"
  mkdir -p "$corpus" "$artifacts"
  cp -n "$here/tests/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  echo "== $target: ${seconds}s"
  if "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=20 -rss_limit_mb=4096 -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (see $log)"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  files=$(find "$corpus" -type f | wc -l)
  found=$(find "$artifacts" -type f | wc -l)
  summary+=("$(printf '%-14s %12s %10s %8s %8s  %s' "$target" "${runs:-?}" "${rate:-?}" "$files" "$found" "$result")")
done

echo
printf '%-14s %12s %10s %8s %8s  %s\n' target executions exec/s corpus crashes result
printf '%s\n' "${summary[@]}"
exit $status
