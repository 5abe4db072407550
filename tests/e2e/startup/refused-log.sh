#!/usr/bin/env bash
# A log file the link library refuses, over the real program: with -log1 and a FIFO
# named log.txt in the working folder, the program warns before the connection,
# which then comes up and runs without a log (the FIFO used to hold the connection
# thread for ever, so that no link was ever made); the FIFO is left as it was.
#
#   refused-log.sh BINDIR
set -euo pipefail
bin=$1
if [ -z "${PYLOX_IN_XVFB:-}" ]; then
    exec env PYLOX_IN_XVFB=1 "$(dirname "$0")/../../../scripts/with-x-server" bash "$0" "$@"
fi
source "$(dirname "$0")/session.sh"

mkdir "$work/folder"
cd "$work/folder"
mkfifo -m 0644 log.txt
start_board --tcp 0
run_program -usrorvex -pwrfenla:47 -brdpsw480917 -log1 -connect "-tcpip127.0.0.1:$board_tcp"

warning=$(wait_window '^(Avviso|Warning|Warnung)$')
[ "$(answered 23)" = 0 ] || fail "the board was reached before the warning was read"
focus "$warning"
xdotool key Return
monitor=$(wait_window '^PYLOX$')
wait_until "status requests" status_requests_above 3
focus "$monitor"
xdotool key alt+e
wait_program_end
grep -qF 'libOrvexLink: log "log.txt" refused (a FIFO, not a regular file): no log is written' \
    "$work/program.err" || fail "the refusal was not told on standard error"
if [ ! -p log.txt ] || [ "$(stat -c %a log.txt)" != 644 ]; then
    fail "log.txt is no longer the FIFO it was"
fi
echo "refused log: warned, connected without a log, the FIFO untouched"
