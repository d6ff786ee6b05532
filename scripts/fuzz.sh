#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan and UBSan, undefined behaviour fatal) into
# build-fuzz/ and runs each named target for SECONDS on one core, starting from its seeds in
# fuzz/corpus/. New inputs go to a scratch corpus, never into the repository.
#   bash scripts/fuzz.sh 600 fuzz_plf fuzz_cdx     # two targets, ten minutes each
#   bash scripts/fuzz.sh 600                       # every target
# Prints one line a target: runs, coverage, and "clean" or where the finding was saved.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
if [ -z "${FUZZ_NO_BUILD:-}" ]; then  # FUZZ_NO_BUILD=1 runs the binaries as they are
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPELLORA_BUILD_FUZZ=ON -DPELLORA_BUILD_TESTS=OFF -DPELLORA_CORE_ONLY=OFF >/dev/null || exit 1
  cmake --build build-fuzz --target fuzz/all -j "$(nproc)" >/dev/null || { echo "fuzz build failed"; exit 1; }
fi

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  mapfile -t targets < <(find build-fuzz/fuzz -type f -executable -name 'fuzz_*' -printf '%f\n' | sort)
fi

# Seeds of targets that share a format.
seeds_of() {
  case "$1" in
    fuzz_page_source|fuzz_fax_print|fuzz_viewer) echo plf ;;
    fuzz_dbf) echo table ;;
    *) echo "${1#fuzz_}" ;;
  esac
}

work=${FUZZ_WORK:-/tmp/pellora-fuzz}
mkdir -p "$work/artifacts"
status=0
for t in "${targets[@]}"; do
  bin=$(find build-fuzz/fuzz -type f -executable -name "$t" | head -n1)
  [ -n "$bin" ] || { echo "$t: no such target"; status=1; continue; }
  corpus="$work/corpus/$t"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/$(seeds_of "$t")"
  log="$work/$t.log"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS=suppressions="$PWD/fuzz/lsan.supp" \
    "$bin" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t-" "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
    >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | grep -o '[0-9]*')
  if [ $rc -eq 0 ]; then
    echo "$t: clean, ${runs:-?} runs in ${seconds}s, coverage ${cov:-?} edges"
  else
    echo "$t: FINDING (exit $rc), see $log and $work/artifacts/"
    status=1
  fi
done
exit $status
