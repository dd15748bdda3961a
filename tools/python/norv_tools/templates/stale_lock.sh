# The stale-lock rule of the replication task (bash; sourced into the task script).
# norv holds check.lock ("pid P", "host H", "started ...") for its whole execution and,
# where a checkpoint waits, refuses to start while the file exists. The lock's holder is
# gone when it ran on this host and process P no longer exists, or when it was the norv of
# this same SLURM task's previous attempt (same job id, same host and pid, fewer restarts),
# which SLURM ended before it requeued the task; and in either case only while nobody holds
# the file's flock (which norv takes), where flock(1) can tell. Anything else is left
# alone: the task does not start, and says whose lock it is.
# Expects: host (this host's name), label (the replication's name for messages).
# --- stale lock: begin
lock_field() { sed -n "s/^$1 //p" "$2" 2>/dev/null | head -n 1; }
process_alive() {
  if [ -d /proc/self ]; then [ -e "/proc/$1" ]; else kill -0 "$1" 2>/dev/null; fi
}
lock_flock_held() {
  command -v flock >/dev/null 2>&1 || return 1
  flock -n -E 99 check.lock true 2>/dev/null
  [ $? -eq 99 ]
}
lock_holder_gone() {
  local pid lock_host restarts
  lock_flock_held && return 1
  pid=$(lock_field pid check.lock)
  lock_host=$(lock_field host check.lock)
  case $pid in ''|*[!0-9]*) return 1 ;; esac
  if [ "$lock_host" = "$host" ]; then
    ! process_alive "$pid"
    return
  fi
  [ -n "${SLURM_JOB_ID:-}" ] && [ -f rep.attempt ] || return 1
  [ "$(lock_field job rep.attempt)" = "$SLURM_JOB_ID" ] || return 1
  [ "$(lock_field host rep.attempt)" = "$lock_host" ] || return 1
  [ "$(lock_field norv_pid rep.attempt)" = "$pid" ] || return 1
  restarts=$(lock_field restarts rep.attempt)
  case $restarts in ''|*[!0-9]*) return 1 ;; esac
  [ "$restarts" -lt "${SLURM_RESTART_COUNT:-0}" ]
}
clear_stale_lock() {
  [ -e check.lock ] || return 0
  local holder
  holder=$(tr '\n' ' ' < check.lock)
  if lock_holder_gone; then
    echo "$label: removing the stale check.lock of ${holder}(its holder is gone)" >&2
    rm -f check.lock
    return 0
  fi
  echo "$label: not started: check.lock is held (${holder}); if that process is gone, delete $PWD/check.lock" >&2
  return 1
}
# --- stale lock: end
