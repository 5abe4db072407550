#!/usr/bin/env bash
# The real program ended by a signal, as a shutdown (SIGTERM), a closed terminal or
# a logout (SIGHUP) and Ctrl+C (SIGINT) end it: the connection ends as "Exit" ends
# it, the session file gets its end, the settings are saved, a modem call is hung up,
# and the program exits with 128 + the signal's number.
#
#   ending.sh BINDIR CASE
#
# CASE: term (TCP, connected), hup-modem (a modem call over the emulator's
# pseudo-terminal, a second signal while the program ends), int-dialling (Ctrl+C
# while the modem dials a call that would take a minute to come up).
set -euo pipefail
bin=$1
case=$2
if [ -z "${PYLOX_IN_XVFB:-}" ]; then
    exec env PYLOX_IN_XVFB=1 "$(dirname "$0")/../../../scripts/with-x-server" bash "$0" "$@"
fi
source "$(dirname "$0")/session.sh"
# Job control: a job put in the background keeps SIGINT, as from a terminal.
set -m

settings="$XDG_CONFIG_HOME/Orvex/registry.reg"
credentials=(-usrorvex -pwrfenla:47 -brdpsw480917)

# The link events of the only session file, in order.
link_events() {
    local session
    session=$(ls "$XDG_STATE_HOME"/pylox-service/sessions/*.csv 2>/dev/null || true)
    [ "$(echo "$session" | grep -c .)" = 1 ] || fail "expected one session file, found: $session"
    grep -o ',link,[a-z-]*,' "$session" | cut -d, -f3 | paste -sd' '
}

# The modem's call, once the program has ended: the library hangs up before.
call_down() {
    local modem
    modem=$(board get modem)
    case "$modem" in
    "modem command call=down "*) ;;
    *) fail "the call is not down: $modem" ;;
    esac
}

dial() {
    local box
    box=$(wait_window '^Numero Telefonico$')
    focus "$box"
    xdotool type --delay 20 "0212345"
    xdotool key Return
}

case "$case" in
term)
    start_board --tcp 0
    run_program "${credentials[@]}" -connect "-tcpip127.0.0.1:$board_tcp"
    wait_window '^PYLOX$' >/dev/null
    wait_until "status requests" status_requests_above 3
    # Saved again at the end, as when the program is closed.
    rm -f "$settings"
    kill -TERM "$program_pid"
    wait_program_end 143
    [ "$(link_events)" = "start up end" ] || fail "link events: $(link_events)"
    grep -q '"Comm Port"' "$settings" || fail "the settings were not saved"
    grep -q '^pylox-service: SIGTERM, ending$' "$work/program.err" ||
        fail "the end was not told on standard error" ;;
hup-modem)
    start_board --modem --pty-link "$XDG_CONFIG_HOME/Orvex/dosdevices/com1"
    run_program "${credentials[@]}" -connect -online
    dial
    wait_window '^PYLOX$' >/dev/null
    wait_until "status requests" status_requests_above 3
    case "$(board get modem)" in "modem online call=up "*) ;; *) fail "no call: $(board get modem)" ;; esac
    kill -HUP "$program_pid"
    sleep 0.2
    # A second signal while the program ends neither cuts the end short nor holds it.
    kill -TERM "$program_pid" 2>/dev/null || true
    wait_program_end 129
    call_down
    [ "$(link_events)" = "start up end" ] || fail "link events: $(link_events)" ;;
int-dialling)
    start_board --modem --dial-time 60000 --pty-link "$XDG_CONFIG_HOME/Orvex/dosdevices/com1"
    run_program "${credentials[@]}" -connect -online
    dial
    dialling() { case "$(board get modem)" in "modem dialing "*) return 0 ;; *) return 1 ;; esac; }
    wait_until "the modem dialling" dialling
    # Within wait_program_end's 20 s, far less than the minute the dial would take.
    kill -INT "$program_pid"
    wait_program_end 130
    call_down
    # The connection never ran: it leaves no session file.
    [ -z "$(ls "$XDG_STATE_HOME"/pylox-service/sessions/ 2>/dev/null)" ] ||
        fail "a session file was left: $(ls "$XDG_STATE_HOME"/pylox-service/sessions/)"
    grep -q '"Comm Port"' "$settings" || fail "the settings were not saved" ;;
*)
    fail "unknown case $case" ;;
esac
echo "$case: ended by the signal, the connection closed, status as documented"
