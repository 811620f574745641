#!/usr/bin/env bash
# start.sh - a private single-node Slurm cluster (munged, slurmctld, slurmd)
# for the zolka-batch tests: run as root, without systemd and without
# cgroups. Everything (key, sockets, state, spool, logs, pid files) lives
# under $ZOLKA_SLURM_ROOT, which is wiped and recreated on every start; the
# system's /etc/slurm and /run/munge are never touched. stop.sh stops it.
#
#   ZOLKA_SLURM_ROOT=/tmp/zolka-slurm   where everything lives; every parent
#                                       directory must be world-executable
#                                       (munged refuses its socket otherwise)
#   ZOLKA_SLURM_CTLD_PORT=6817          slurmctld port
#   ZOLKA_SLURM_SLURMD_PORT=6818        slurmd port
#   ZOLKA_SLURM_PORT_WAIT=600           seconds to wait for the ports when
#                                       another cluster (another build) has them
#   ZOLKA_SLURM_TIMEOUT=60              seconds to wait for each daemon
#
# Exit status: 0 when munged answers, slurmctld answers `scontrol ping`, the
# node is idle and a job step ran; 77 (skipped) when not run as root; 1 on
# any failure, after printing the daemons' log tails and stopping whatever
# was started (logs kept in $ZOLKA_SLURM_ROOT/log).
set -Eeuo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../../.." && pwd)
ROOT=${ZOLKA_SLURM_ROOT:-/tmp/zolka-slurm}
CTLD_PORT=${ZOLKA_SLURM_CTLD_PORT:-6817}
SLURMD_PORT=${ZOLKA_SLURM_SLURMD_PORT:-6818}
PORT_WAIT=${ZOLKA_SLURM_PORT_WAIT:-600}
TIMEOUT=${ZOLKA_SLURM_TIMEOUT:-60}
CONF=$ROOT/etc/slurm.conf
# slurmctld and slurmd compare SlurmctldHost and NodeName with the short host
# name (gethostname() cut at the first dot); no name lookup is needed because
# every address in slurm.conf is 127.0.0.1.
NODENAME=$(uname -n)
NODENAME=${NODENAME%%.*}

T0=$(date +%s%N)
log() {
    local ms=$(( ($(date +%s%N) - T0) / 1000000 ))
    printf '[slurm start +%d.%03ds] %s\n' $((ms / 1000)) $((ms % 1000)) "$*" >&2
}
die() {
    trap - ERR
    log "ERROR: $*"
    for f in munged.log slurmctld.log slurmd.log munged.stdout slurmctld.stdout slurmd.stdout; do
        if [ -s "$ROOT/log/$f" ]; then
            echo "----- tail $ROOT/log/$f -----" >&2
            tail -n 25 "$ROOT/log/$f" >&2
        fi
    done
    log "stopping whatever was started (logs kept in $ROOT/log)"
    ZOLKA_SLURM_ROOT=$ROOT ZOLKA_SLURM_KEEP=1 bash "$HERE/stop.sh" >&2 || true
    exit 1
}
trap 'die "command failed at line $LINENO: $BASH_COMMAND"' ERR

# poll COMMAND...: retry every 0.1 s for $SECS seconds; status 0 once it succeeds
poll() {
    local end=$(( $(date +%s) + SECS ))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        sleep 0.1
    done
}
# wait_for SECONDS DESCRIPTION COMMAND...
wait_for() {
    local secs=$1 what=$2; shift 2
    SECS=$secs poll "$@" || die "timed out after ${secs}s waiting for $what"
}

if [ "$(id -u)" != 0 ]; then
    trap - ERR
    log "skipped: the test cluster runs its daemons as root"
    exit 77
fi
case "$ROOT" in
    /*/*) ;;
    *) die "ZOLKA_SLURM_ROOT must be an absolute path at least two levels deep (got '$ROOT')" ;;
esac

# ------------------------------------------------------------ packages
need=(munged mungekey munge unmunge slurmctld slurmd scontrol sinfo srun sbatch squeue)
missing=0
for b in "${need[@]}"; do command -v "$b" >/dev/null || missing=1; done
if [ "$missing" = 1 ]; then
    log "installing the missing packages (tools/install-deps)"
    "$REPO/tools/install-deps" >&2 || die "tools/install-deps failed"
fi
for b in "${need[@]}"; do command -v "$b" >/dev/null || die "$b not found after tools/install-deps"; done

# ------------------------------------------- leftovers, busy ports
# A cluster of an earlier run of this same root that was never stopped.
ZOLKA_SLURM_ROOT=$ROOT bash "$HERE/stop.sh" >&2 || die "could not stop the leftovers under $ROOT"
# The ports are fixed, so the cluster of another build may hold them: wait
# for it to end rather than fail.
ports_free() {
    command -v ss >/dev/null || return 0
    [ -z "$(ss -Hltn "sport = :$CTLD_PORT or sport = :$SLURMD_PORT" 2>/dev/null)" ]
}
if ! ports_free; then
    log "TCP port $CTLD_PORT or $SLURMD_PORT in use; waiting up to ${PORT_WAIT}s for it"
    SECS=$PORT_WAIT poll ports_free || die "TCP port $CTLD_PORT or $SLURMD_PORT still in use after ${PORT_WAIT}s"
fi

# ------------------------------------------------------------ fresh state
rm -rf "$ROOT"
mkdir -p "$ROOT"/{etc,run,log,state,munge,spool/slurmd}
chmod 0755 "$ROOT" "$ROOT/run" "$ROOT/log"   # munged: socket dir must be o+x
chmod 0700 "$ROOT/munge"                      # munged: key dir private
d=$ROOT
while [ "$d" != / ]; do
    d=$(dirname "$d")
    [ "$(( $(stat -c %a "$d") % 2 ))" = 1 ] || die "$d is not world-executable; munged refuses a socket below it"
done

# ----------------------------------------------------------------- munged
# Private key and socket; munged runs as root without --force. It daemonizes
# itself; stdio goes to files so that no daemon holds the caller's pipes
# open. --origin: no warning when the host name does not resolve.
mungekey --create --keyfile="$ROOT/munge/munge.key"
chmod 0400 "$ROOT/munge/munge.key"
munged --socket="$ROOT/run/munge.sock" \
       --key-file="$ROOT/munge/munge.key" \
       --pid-file="$ROOT/run/munged.pid" \
       --seed-file="$ROOT/munge/munged.seed" \
       --log-file="$ROOT/log/munged.log" \
       --origin=127.0.0.1 \
       </dev/null >>"$ROOT/log/munged.stdout" 2>&1
munge_ok() { munge -S "$ROOT/run/munge.sock" -n | unmunge -S "$ROOT/run/munge.sock"; }
wait_for "$TIMEOUT" "munged to answer" munge_ok
log "munged up (pid $(cat "$ROOT/run/munged.pid"))"

# ------------------------------------------------------------- slurm.conf
# `slurmd -C` prints the node's topology: "NodeName=x CPUs=.. Boards=..
# SocketsPerBoard=.. CoresPerSocket=.. ThreadsPerCore=.. RealMemory=..".
HWLINE=$(slurmd -C | head -n1)
REALMEM_FULL=$(sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' <<<"$HWLINE")
NODE_HW=$(tr ' ' '\n' <<<"$HWLINE" | grep -E '^(CPUs|Boards|SocketsPerBoard|CoresPerSocket|ThreadsPerCore)=' | tr '\n' ' ')
[ -n "$REALMEM_FULL" ] && [ -n "$NODE_HW" ] || die "cannot parse 'slurmd -C': $HWLINE"
REALMEM=$(( REALMEM_FULL * 9 / 10 ))
sed -e "s|@ROOT@|$ROOT|g" \
    -e "s|@NODENAME@|$NODENAME|g" \
    -e "s|@CTLD_PORT@|$CTLD_PORT|g" \
    -e "s|@SLURMD_PORT@|$SLURMD_PORT|g" \
    -e "s|@NODE_HW@|${NODE_HW% }|g" \
    -e "s|@REALMEM@|$REALMEM|g" \
    "$HERE/slurm.conf.template" >"$CONF"
! grep -q '@[A-Z_]*@' "$CONF" || die "unfilled placeholder in $CONF"
export SLURM_CONF=$CONF
log "wrote $CONF (node $NODENAME: ${NODE_HW% } RealMemory=$REALMEM)"

# -------------------------------------------------------------- slurmctld
# Daemon mode: forks and writes its pid file. -f puts our config on the
# command line, by which stop.sh recognises our processes.
slurmctld -f "$CONF" </dev/null >>"$ROOT/log/slurmctld.stdout" 2>&1
ctld_up() { scontrol ping | grep -q 'is UP'; }
wait_for "$TIMEOUT" "slurmctld to answer 'scontrol ping'" ctld_up
log "slurmctld up (pid $(cat "$ROOT/run/slurmctld.pid"))"

# ----------------------------------------------------------------- slurmd
slurmd -f "$CONF" -N "$NODENAME" </dev/null >>"$ROOT/log/slurmd.stdout" 2>&1
node_idle() { [ "$(sinfo -h -n "$NODENAME" -o %T)" = idle ]; }
if ! SECS=$TIMEOUT poll node_idle; then
    die "node $NODENAME not idle after ${TIMEOUT}s: $(sinfo -h -N -n "$NODENAME" -o '%T reason=%E' 2>&1)"
fi
log "slurmd up (pid $(cat "$ROOT/run/slurmd.pid")), node $NODENAME idle"

# ------------------------------------------------------------------ smoke
out=$(cd "$ROOT" && timeout "$TIMEOUT" srun -N1 -n1 -t 1 uname -n) || die "smoke test 'srun -n1 uname -n' failed"
log "smoke test: srun ran on '$out'"

trap - ERR
log "cluster ready: SLURM_CONF=$CONF"
