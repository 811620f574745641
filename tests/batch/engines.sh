#!/usr/bin/env bash
# engines.sh local|parallel|slurm: eight record files with awkward names and
# one damaged file through one engine of zolka-batch. Every output must equal
# a plain sequential zolka run byte for byte; the damaged input fails alone,
# is named in the summary with its status and listing, and leaves no output;
# once repaired, --resume runs that task only. For slurm, the cluster of the
# test fixture (ZOLKA_SLURM_ROOT) runs the array, and the runner also
# submits without waiting and collects later.
engine=${1:?usage: engines.sh local|parallel|slurm}
source "$(dirname "$0")/lib.sh"

wait_opts=()
if [ "$engine" = slurm ]; then
  : "${ZOLKA_SLURM_ROOT:?}"
  export SLURM_CONF=$ZOLKA_SLURM_ROOT/etc/slurm.conf
  if [ ! -f "$SLURM_CONF" ]; then
    if [ "$(id -u)" != 0 ]; then echo "skipped: no test cluster (it needs root)"; exit 77; fi
    echo "no test cluster at $ZOLKA_SLURM_ROOT (the fixture batch_slurm_start starts it)"; exit 1
  fi
  wait_opts=(--wait)
fi

card 1 0 >cards
mkdir in
names=(plain.rec 'with blank.rec' "it's \"quoted\".rec" 'cost$HOME.rec' 'a;b&c|d.rec'
  $'new\nline.rec' '-dash.rec' '*glob?[x].rec')
damaged='damaged (cut).rec'
inputs=()
for i in "${!names[@]}"; do
  mkinput "in/${names[i]}" --field "$([ $((i % 2)) = 0 ] && echo scalar || echo linear)"
  inputs+=("in/${names[i]}")
  if [ "$i" = 3 ]; then inputs+=("in/$damaged"); fi
done
head -c 1000 "in/plain.rec" >"in/$damaged"
refs=()
for n in "${names[@]}"; do refs+=("$(reference "$T/cards" 1 "in/$n")/out1"); done

out="$T/out dir"
# 1. The damaged input fails; the others go on and match the sequential runs.
batch --engine "$engine" "${wait_opts[@]}" --jobs 2 --out "$out" --cards cards -- "${inputs[@]}"
check "a failed task makes the run fail (status $rc)" [ "$rc" = 1 ]
same=0
for i in "${!names[@]}"; do cmp -s "${refs[i]}" "$out/${names[i]}" && same=$((same + 1)); done
check "all 8 outputs equal the sequential runs ($same)" [ "$same" = 8 ]
check "the damaged input leaves no output" [ ! -e "$out/$damaged" ]
check "its status is 134" [ "$(cat "$out/logs/$damaged.status")" = 134 ]
check "the summary names it with its status and listing" \
  contains "$err_text" "FAILED in/$damaged: status 134, listing $out/logs/$damaged.log"
check "the summary shows the end of its listing" contains "$err_text" "    ***ERROR: INPUT RECORD CANNOT BE READ ON UNIT 11."
check "the summary counts the failures" contains "$err_text" "1 of 9 tasks failed"
check "no temporary file is left" [ -z "$(leftovers "$out")" ]
ok=0
for n in "${names[@]}"; do
  [ "$(cat "$out/logs/$n.status")" = 0 ] && grep -q '  2 RECORDS PROCESSED.' "$out/logs/$n.log" && ok=$((ok + 1))
done
check "each listing and status is in logs/ ($ok)" [ "$ok" = 8 ]

# 2. Repaired, the damaged input is the only task that runs again.
mkinput "in/$damaged"
ref_damaged=$(reference "$T/cards" 1 "in/$damaged")/out1
before=$(for n in "${names[@]}"; do stat -c '%i %y' "$out/$n" "$out/logs/$n.log"; done)
if [ "$engine" = slurm ]; then
  # Submitted held, without waiting: the job id is printed, and the output
  # directory stays claimed until the job has ended.
  batch --engine slurm --resume --sbatch '--hold --time=5' --out "$out" --cards cards -- "${inputs[@]}"
  job=$out_text
  check "without --wait the status is 0" [ "$rc" = 0 ]
  check "and the job id is printed" grep -qx '[0-9][0-9]*' <<<"$job"
  check "one task is submitted" contains "$err_text" "8 of 9 tasks done earlier; running 1"
  check "the array holds one task" contains "$(scontrol -o show job "$job")" "ArrayTaskId=0 "
  batch --engine slurm --resume --wait --out "$out" --cards cards -- "${inputs[@]}"
  check "a run while the job is queued is refused" [ "$rc" = 2 ]
  check "the refusal names the job" contains "$err_text" "array job $job of an earlier run is still queued or running"
  scontrol release "$job"
  for ((t = 0; t < 600; t++)); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
    sleep 0.1
  done
  batch --engine slurm --resume --wait --out "$out" --cards cards -- "${inputs[@]}"
  check "--resume collects the finished job: nothing left to run" contains "$err_text" "nothing to run"
else
  batch --engine "$engine" --resume --out "$out" --cards cards -- "${inputs[@]}"
  check "--resume runs the one task left" contains "$err_text" "8 of 9 tasks done earlier; running 1"
fi
check "now every task has succeeded (status $rc)" [ "$rc" = 0 ]
check "the summary says so" contains "$err_text" "all 9 tasks succeeded"
check "the repaired input's output equals its sequential run" cmp -s "$ref_damaged" "$out/$damaged"
after=$(for n in "${names[@]}"; do stat -c '%i %y' "$out/$n" "$out/logs/$n.log"; done)
check "the other outputs and listings were left alone" [ "$before" = "$after" ]
check "no temporary file is left" [ -z "$(leftovers "$out")" ]
check "the output directory is released" [ ! -e "$out/.zolka-batch/active" ]

if [ "$engine" = slurm ]; then
  # 3. An array cancelled while the runner waits: each task is reported as
  # not ended, with Slurm's state.
  "$ZOLKA_BATCH" --engine slurm --wait --sbatch --hold --out "$T/cancelled" --cards cards \
    in/plain.rec 'in/with blank.rec' 2>"$T/cancel.err" &
  pid=$!
  job= t=0
  while [ -z "$job" ] && [ "$t" -lt 300 ]; do
    sleep 0.1
    job=$(sed -n 's/.*as Slurm array job \([0-9]*\); waiting/\1/p' "$T/cancel.err")
    t=$((t + 1))
  done
  if [ -n "$job" ]; then scancel "$job"; else kill "$pid"; fi
  wait "$pid"
  rc=$?
  sed 's/^/    | /' "$T/cancel.err"
  check "a cancelled array fails the waiting run (status $rc)" [ "$rc" = 1 ]
  check "its tasks are reported with Slurm's state" \
    grep -q "FAILED in/with blank.rec: no status: the task did not end (Slurm: CANCELLED)" "$T/cancel.err"
fi

finish
