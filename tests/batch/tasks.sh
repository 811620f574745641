#!/usr/bin/env bash
# tasks.sh: what one task does, on the local engine: a (u,v) pair given as
# U,V, area fractions with --frac, a file name holding a comma, the program
# found on PATH; and, with a stand-in zolka beside a copy of the runner, a
# task killed after writing part of its output and a task that ends with
# status 0 without writing it.
source "$(dirname "$0")/lib.sh"

L=(--engine local)

# A (u,v) pair: four files, as a sequential run takes them.
card 1 2 >cards_uv
mkinput u.rec --field u
mkinput v.rec --field v
ref=$(reference "$T/cards_uv" 2 u.rec v.rec)
batch "${L[@]}" --out pair --cards cards_uv u.rec,v.rec
check "a (u,v) pair runs as one task (status $rc)" [ "$rc" = 0 ]
check "its u output equals the sequential run" cmp -s "$ref/out1" pair/u.rec
check "its v output equals the sequential run" cmp -s "$ref/out2" pair/v.rec
check "its listing is named after u" grep -q 'VECTOR FIELD (U,V)' pair/logs/u.rec.log

# Area fractions beside the output; a comma inside a plain file name.
card 5 0 >cards_aw
mkinput 'c,d.rec' --missing
mkinput e.rec --missing --moving
batch "${L[@]}" --out frac --cards cards_aw --frac 'c,d.rec' e.rec
check "area weighting with --frac (status $rc)" [ "$rc" = 0 ]
for n in 'c,d.rec' e.rec; do
  ref=$(reference "$T/cards_aw" 2 "$n")
  check "$n: output and fractions equal the sequential run" cmp -s "$ref/out1" "frac/$n"
  check "$n.frac equals the sequential run's fractions" cmp -s "$ref/out2" "frac/$n.frac"
done
batch "${L[@]}" --out frac --cards cards_aw --frac --resume 'c,d.rec' e.rec
check "--resume counts the fractions as part of the output" contains "$err_text" "nothing to run"
rm frac/e.rec.frac
batch "${L[@]}" --out frac --cards cards_aw --frac --resume 'c,d.rec' e.rec
check "a missing fraction file makes the task run again" contains "$err_text" "1 of 2 tasks done earlier; running 1"

# The runner alone in a folder takes zolka from PATH.
card 1 0 >cards
mkinput a.rec
ref=$(reference "$T/cards" 1 a.rec)
mkdir alone && cp "$ZOLKA_BATCH" alone/
PATH=$(dirname "$ZOLKA_BIN"):$PATH alone/zolka-batch "${L[@]}" --out alone_out --cards cards a.rec 2>/dev/null
check "without zolka beside it, the runner uses the one on PATH" cmp -s "$ref/out1" alone_out/a.rec

# A stand-in zolka beside a copy of the runner: it writes part of its output
# and is killed, or ends with 0 without an output, or writes it and ends well.
mkdir solo && cp "$ZOLKA_BATCH" solo/
cat >solo/zolka <<'EOF'
#!/bin/sh
[ -f cards ] && [ -L in ] || { echo "not in a task directory"; exit 3; }
echo "stand-in listing of $(readlink in)"
case $(readlink in) in
  */kill.rec) echo partial >out; kill -KILL $$ ;;
  */quiet.rec) exit 0 ;;
esac
echo complete >out
EOF
chmod +x solo/zolka
for n in kill quiet fine; do echo "$n" >"$n.rec"; done
mkdir solo_out && echo old >solo_out/kill.rec
ZOLKA_BATCH=$T/solo/zolka-batch batch "${L[@]}" --out solo_out --cards cards kill.rec quiet.rec fine.rec
check "the run fails (status $rc)" [ "$rc" = 1 ]
check "the killed task is reported with its signal status" contains "$err_text" "FAILED kill.rec: status 137"
check "its listing says so" grep -q 'zolka was killed by signal 9 (SIGKILL)' solo_out/logs/kill.rec.log
check "an earlier output stays until a run of its task succeeds" [ "$(cat solo_out/kill.rec)" = old ]
check "a task that writes no output fails" contains "$err_text" "FAILED quiet.rec: status 1"
check "and says why in its listing" grep -q 'the run ended with status 0 but wrote no quiet.rec' solo_out/logs/quiet.rec.log
check "neither leaves an output" [ ! -e solo_out/quiet.rec ]
check "the task beside them succeeds" [ "$(cat solo_out/fine.rec)" = complete ]
check "no partial output is left" [ -z "$(leftovers solo_out)" ]

finish
