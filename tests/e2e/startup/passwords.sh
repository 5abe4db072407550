#!/usr/bin/env bash
# The passwords of the real program: those given on the command line leave the
# process list once read, and the board password may come from the environment.
#
#   passwords.sh BINDIR CASE
#
# CASE: process-list (while the program runs, /proc/PID/cmdline, which every local
# user can read, shows the switches but no password), environment
# (PYLOX_BOARD_PASSWORD instead of -brdpsw logs on to the board without a prompt).
set -euo pipefail
bin=$1
case=$2
if [ -z "${PYLOX_IN_XVFB:-}" ]; then
    exec env PYLOX_IN_XVFB=1 "$(dirname "$0")/../../../scripts/with-x-server" bash "$0" "$@"
fi
source "$(dirname "$0")/session.sh"

# The program's arguments as the process list shows them, zero bytes made spaces.
process_list() { tr '\0' ' ' <"/proc/$program_pid/cmdline"; }

no_password_listed() {
    local listed
    listed=$(process_list)
    case "$listed" in
    *fenla:47* | *480917*) fail "a password in the process list: $listed" ;;
    esac
    case "$listed" in
    *" -usrorvex -pwr "*" -brdpsw "*" -connect -tcpip127.0.0.1:$board_tcp "*) ;;
    *) fail "the other arguments changed: $listed" ;;
    esac
}

start_board --tcp 0
case "$case" in
process-list)
    run_program -usrorvex -pwrfenla:47 -brdpsw480917 -connect "-tcpip127.0.0.1:$board_tcp"
    wait_until "the program's first window" \
        bash -c "xdotool search --onlyvisible --name . >/dev/null 2>&1"
    no_password_listed
    monitor=$(wait_window '^PYLOX$')
    wait_until "status requests" status_requests_above 3
    no_password_listed ;;
environment)
    PYLOX_BOARD_PASSWORD=480917 run_program -usrorvex -pwrfenla:47 -connect \
        "-tcpip127.0.0.1:$board_tcp"
    # No password box: the monitoring window comes next, logged on with that password.
    monitor=$(wait_window '^(PYLOX|Password)$')
    [ "$(xdotool getwindowname "$monitor")" = PYLOX ] || fail "the board password was asked for"
    wait_until "status requests" status_requests_above 3
    [ "$(answered 23)" = 1 ] || fail "expected one login: $(board stats)" ;;
*)
    fail "unknown case $case" ;;
esac
focus "$monitor"
xdotool key alt+e
wait_program_end
echo "$case: no password in the process list, the board reached"
