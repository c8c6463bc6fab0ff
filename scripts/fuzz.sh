#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a short fixed time on its seed
# corpus, several at once. Any finding fails the run; the input that found it
# is kept under build/fuzz/findings/ to become a regression case.
#   QUARN_FUZZ_SECONDS  time per target (default 60)
#   QUARN_FUZZ_JOBS     targets run at once (default: the number of cores)
#   QUARN_FUZZ_REPORT_ONLY  targets (names without fuzz_) whose findings are
#                       shown but do not fail the run
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

seconds=${QUARN_FUZZ_SECONDS:-60}
jobs=${QUARN_FUZZ_JOBS:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz/findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

run_one() {
  local target=$1 seconds=$2 out=$3 work=$4
  local name=${target#fuzz_}
  local seeds=fuzz/corpus/$name dict=() d best=
  # The dictionary fuzz/<name>.dict, or else the one whose name the target's
  # begins with, the longest such (rtf.dict serves every fuzz_rtf* target).
  for d in fuzz/*.dict; do
    [[ -f $d ]] || continue
    d=$(basename "$d" .dict)
    [[ $name == "$d"* && ${#d} -gt ${#best} ]] && best=$d
  done
  [[ -n $best ]] && dict=(-dict="fuzz/$best.dict")
  mkdir -p "$work/$name"
  # New inputs go to the scratch folder; the committed seeds are only read.
  # A fixed seed makes a run repeat the same inputs, so that CI on the same
  # machine does what a local run did (QUARN_FUZZ_SEED=0 lets libFuzzer choose).
  if build/fuzz/fuzz/"$target" -seed="${QUARN_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -max_len=65536 -print_final_stats=1 "${dict[@]}" -artifact_prefix="$out/$name-" \
      "$work/$name" "$seeds" >"$work/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second' "$work/$name.log" || echo done), no finding"
  else
    echo "fuzz $name: FINDING (input kept under $out)"
    tail -n 40 "$work/$name.log"
    # Targets with known open faults are reported without failing the run.
    case " ${QUARN_FUZZ_REPORT_ONLY:-} " in
      *" $name "*) echo "fuzz $name: known open faults, reported only"; return 0 ;;
    esac
    return 1
  fi
}
export -f run_one

targets=()
for t in build/fuzz/fuzz/fuzz_*; do [[ -x $t ]] && targets+=("$(basename "$t")"); done
echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out" "$work"
