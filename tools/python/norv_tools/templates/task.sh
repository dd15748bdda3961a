# The replication task (bash), the same for SLURM and GNU parallel: runs replication N of
# the study (N from the command line, or SLURM's array task id) in its directory with its
# own seed, resuming from its checkpoint; a replication that is done is not run again.
# Expects, from the lines before it: study (the study's directory), slurm (1 in a SLURM
# job script, else empty), max_requeues, run_norv (runs norv with $seed), and the
# stale-lock functions.
set -u
id=${1:-${SLURM_ARRAY_TASK_ID:-}}
case $id in ''|*[!0-9]*) echo "norv-replicate task: expected a replication number, got '$id'" >&2; exit 2 ;; esac
rep=$(printf %04d "$((10#$id))")
label="rep-$rep"
host=$(uname -n)
cd "$study/rep-$rep" || exit 2
norv_pid=
time_up=
stopping=
# A signal before norv runs ends the task; afterwards it is passed on to norv, whose
# checkpoint stays for the next attempt.
on_signal() {
  if [ -n "$norv_pid" ]; then stopping=1; kill -TERM "$norv_pid" 2>/dev/null; else exit "$1"; fi
}
trap 'on_signal 143' TERM
trap 'on_signal 130' INT
trap 'on_signal 129' HUP
# SLURM tells the batch shell of the time limit in advance (--signal=B:USR1@S): norv is
# stopped (its checkpoint stays) and the task requeues itself, to resume in the next slot.
if [ -n "$slurm" ]; then
  trap 'time_up=1; stopping=1; echo "$label: time limit near: stopping norv to requeue the task" >&2; [ -z "$norv_pid" ] || kill -TERM "$norv_pid" 2>/dev/null' USR1
fi
# This task alone: an array task is JOB_TASK. The array's own job id would requeue every
# task of the array, the finished ones too, and it is the id of the array's last task.
requeue_this_task() {
  local job=${SLURM_JOB_ID:-}
  if [ -n "${SLURM_ARRAY_JOB_ID:-}" ] && [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
    job=${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}
  fi
  [ -n "$job" ] && scontrol requeue "$job"
}
if [ -f rep.exit ] && [ "$(lock_field status rep.exit)" = 0 ]; then
  echo "$label: already done"
  exit 0
fi
clear_stale_lock || exit 75
seed=$(cat rep.seed)
rm -f rep.exit
{
  echo "host $host"
  echo "pid $$"
  echo "started $(date '+%Y-%m-%d %H:%M:%S')"
  echo "job ${SLURM_JOB_ID:-}"
  echo "restarts ${SLURM_RESTART_COUNT:-0}"
} > rep.attempt.tmp && mv -f rep.attempt.tmp rep.attempt
echo "== $label $(date '+%Y-%m-%d %H:%M:%S') on $host, seed $seed, threads $NORV_THREADS" >> rep.out
run_norv >> rep.out 2>&1 &
norv_pid=$!
echo "norv_pid $norv_pid" >> rep.attempt
# wait returns early when a trapped signal arrives; wait again until norv has ended. Once
# it has, a last wait gives its own status where bash still knows it: not where it says 127
# (no such child) or -1 (bash 5.2, when it reaped norv just as the signal broke off the
# wait, which happens when SLURM signals the task and norv together).
while :; do
  wait "$norv_pid"
  status=$?
  process_alive "$norv_pid" && continue
  wait "$norv_pid" 2>/dev/null
  last=$?
  case $last in ''|*[!0-9]*|127) ;; *) status=$last ;; esac
  break
done
if [ "$status" -ge 128 ] || { [ -n "$stopping" ] && { [ "$status" -ne 0 ] || [ -e check.dat ]; }; }; then
  # Ended by a signal, or stopped on request before it finished, whatever its status:
  # interrupted; the next attempt resumes from check.dat.
  echo "$label: norv was stopped (status $status); it resumes from its checkpoint when run again" >&2
  if [ -n "$time_up" ] && [ "${SLURM_RESTART_COUNT:-0}" -lt "$max_requeues" ]; then
    requeue_this_task && exit 0
  fi
  [ "$status" -ge 128 ] && exit "$status"
  exit 143
fi
{ echo "status $status"; echo "finished $(date '+%Y-%m-%d %H:%M:%S')"; echo "host $host"; } > rep.exit.tmp \
  && mv -f rep.exit.tmp rep.exit
[ "$status" -eq 0 ] || { echo "$label: norv exited with status $status:" >&2; grep '^STOP' rep.out | tail -n 1 >&2; }
exit "$status"
