#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for trying the Slurm profile for real: munged, slurmctld
# and slurmd started by hand (no service manager), everything they write kept in one folder.
#
#   workflow/slurm/cluster.sh start DIR   # writes DIR/slurm.conf, starts the daemons, waits for the node
#   export SLURM_CONF=DIR/slurm.conf       # so that sbatch, squeue, scontrol find this cluster
#   workflow/slurm/cluster.sh stop DIR    # stops the daemons started in DIR, by their process ids
#
# Needs root and the packages slurm-wlm and munge. The node offers this machine's processors and
# 4 GiB of memory (RealMemory: without it every memory request is refused); accounting stays off,
# so job states come from scontrol. Ports: SLURMCTLD_PORT (default 6817), SLURMD_PORT (6818).
#
# The processes of a job are tracked by their process group (proctrack/pgid): a process whose
# parent ended and that was handed to init stays in the job's group, and cancelling the job kills
# it (SIGTERM, then SIGKILL after KillWait seconds, 5 here). With proctrack/linuxproc, which
# follows parent links, such a process is lost and outlives its job.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
(($# == 2)) || usage
action=$1
dir=$2

pid_files=(slurmd.pid slurmctld.pid munged.pid)

stop() {
    local f pid
    for f in "${pid_files[@]}"; do
        [[ -s "$dir/$f" ]] || continue
        pid=$(<"$dir/$f")
        if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            if kill -0 "$pid" 2>/dev/null; then
                kill -KILL "$pid" 2>/dev/null || true
            fi
        fi
        rm -f "$dir/$f"
    done
}

wait_for_pid_file() {  # FILE: the daemon writes it once it runs
    for _ in $(seq 100); do
        [[ -s "$1" ]] && return 0
        sleep 0.1
    done
    echo "$0: no $1 after 10 s; see the logs in $dir" >&2
    return 1
}

start() {
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    # munged refuses a socket folder that others cannot enter, and state folders others can write.
    chmod 0755 "$dir"
    mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
    chmod 0755 "$dir/munge"
    local node cpus
    node=$(hostname -s)
    cpus=$(nproc)

    if [[ ! -s "$dir/munge/munge.key" ]]; then
        dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
    fi
    chmod 0400 "$dir/munge/munge.key"
    munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
        --pid-file="$dir/munged.pid" --log-file="$dir/munge/munged.log" \
        --seed-file="$dir/munge/munged.seed"
    wait_for_pid_file "$dir/munged.pid"

    cat > "$dir/slurm.conf" <<EOF
ClusterName=scan
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=${SLURMCTLD_PORT:-6817}
SlurmdPort=${SLURMD_PORT:-6818}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
MinJobAge=600
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=4096 State=UNKNOWN
PartitionName=main Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
    export SLURM_CONF="$dir/slurm.conf"
    slurmctld -i
    wait_for_pid_file "$dir/slurmctld.pid"
    slurmd
    wait_for_pid_file "$dir/slurmd.pid"
    for _ in $(seq 60); do
        if sinfo -h -N -o %T 2>/dev/null | grep -qx idle; then
            echo "Slurm cluster up: node $node, $cpus processors; export SLURM_CONF=$dir/slurm.conf"
            return 0
        fi
        sleep 0.5
    done
    echo "$0: the node did not become idle within 30 s" >&2
    sinfo -N -l >&2 || true
    tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" >&2 || true
    return 1
}

case $action in
    start)
        if ! start; then
            stop
            exit 1
        fi
        ;;
    stop) stop ;;
    *) usage ;;
esac
