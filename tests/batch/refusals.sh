#!/usr/bin/env bash
# refusals.sh: requests zolka-batch must refuse before any task runs, one row
# per case: status 2, a message naming the problem, and nothing written
# (no listing in the output directory).
source "$(dirname "$0")/lib.sh"

card 1 0 >cards
card 5 0 >cards5
mkdir -p in other out solo
mkinput in/a.rec
mkinput in/b.rec
mkinput other/a.rec
mkinput in/b.rec.frac
mkinput in/logs
mkinput 'x,y.rec'
mkinput x
mkinput y.rec
mkinput out/held.rec
ln -s ../out/held.rec in/link.rec
ln out/held.rec in/hard.rec
chmod 000 cards5 2>/dev/null
cp "$ZOLKA_BATCH" solo/zolka-batch

# refuse MESSAGE ARGS...: zolka-batch ARGS must end with status 2 and MESSAGE
refuse() {
  local msg=$1; shift
  rm -rf out/logs
  batch "$@"
  check "refused with '$msg'" eval '[ "$rc" = 2 ] && contains "$err_text" "$msg" && [ -z "$(ls -A out/logs 2>/dev/null)" ]'
}
L=(--engine local --out out)
refuse "no --engine" --out out --cards cards in/a.rec
refuse "unknown engine pbs" --engine pbs --out out --cards cards in/a.rec
refuse "no output directory" --engine local --cards cards in/a.rec
refuse "--cards and --nc exclude each other" "${L[@]}" --cards cards --nc remapbil,r36x18 in/a.rec
refuse "neither --cards CARDS" "${L[@]}" in/a.rec
refuse "--jobs needs a positive whole number, not 0" "${L[@]}" --cards cards --jobs 0 in/a.rec
refuse "--jobs needs a positive whole number, not two" "${L[@]}" --cards cards --jobs=two in/a.rec
refuse "--sbatch applies to --engine slurm only" "${L[@]}" --cards cards --sbatch --time=5 in/a.rec
refuse "--sbatch may not set the array" --engine slurm --out out --cards cards --sbatch '-t 5 --array=1-3' in/a.rec
refuse "unknown option --wiat" "${L[@]}" --cards cards --wiat in/a.rec
refuse "--out needs a value" --engine local --cards cards in/a.rec --out
refuse "no input files" "${L[@]}" --cards cards
refuse "no such readable file: in/none.rec" "${L[@]}" --cards cards in/a.rec in/none.rec
refuse "no such readable file: in/a.rec,in/none.rec" "${L[@]}" --cards cards in/a.rec,in/none.rec
[ "$(id -u)" = 0 ] || refuse "cannot read the cards cards5" "${L[@]}" --cards cards5 in/a.rec
refuse "the output directory out holds the input out/held.rec" "${L[@]}" --cards cards in/a.rec out/held.rec
refuse "the output directory out holds the input in/link.rec" "${L[@]}" --cards cards in/link.rec
refuse "the input $T/in/hard.rec is the file out/held.rec in the output directory" "${L[@]}" --cards cards in/hard.rec
refuse "the output directory in holds the input in/a.rec" --engine local --out in --cards cards in/a.rec
refuse "inputs in/a.rec and other/a.rec would both write DIR/a.rec" "${L[@]}" --cards cards in/a.rec other/a.rec
refuse "inputs in/a.rec and in/a.rec would both write DIR/a.rec" "${L[@]}" --cards cards in/a.rec in/a.rec
refuse "inputs in/b.rec and in/b.rec.frac would both write DIR/b.rec.frac" "${L[@]}" --cards cards --frac in/b.rec in/b.rec.frac
refuse "inputs in/a.rec,in/b.rec and in/b.rec would both write DIR/b.rec" "${L[@]}" --cards cards in/a.rec,in/b.rec in/b.rec
refuse "would write DIR/logs, which zolka-batch keeps for itself" "${L[@]}" --cards cards in/logs
refuse "x,y.rec can be read as more than one file or pair of files" "${L[@]}" --cards cards x,y.rec
(cd solo && PATH=/usr/bin:/bin ./zolka-batch --engine local --out ../out --cards ../cards ../in/a.rec 2>&1) |
  grep -q "zolka not found beside zolka-batch ($T/solo) nor on PATH"
check "refused without zolka beside it or on PATH" [ "${PIPESTATUS[0]}${PIPESTATUS[1]}" = 20 ]

# A run that holds the output directory: this shell, as far as the runner
# can tell, and an earlier run with other cards.
mkdir -p out/.zolka-batch
printf 'pid %s %s\n' "$(uname -n)" "$$" >out/.zolka-batch/active
refuse "another zolka-batch (pid $$) is running in $T/out" "${L[@]}" --cards cards in/a.rec
rm out/.zolka-batch/active
batch "${L[@]}" --cards cards in/a.rec
check "a first run succeeds" [ "$rc" = 0 ]
card 3 0 >cards3
refuse "--resume: the cards or options differ from those of the earlier run" "${L[@]}" --resume --cards cards3 in/a.rec

finish
