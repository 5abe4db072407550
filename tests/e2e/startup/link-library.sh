#!/usr/bin/env bash
# Without a usable link library the program shows one error box naming the file,
# opens no other window, and ends with exit status 1 once the box is closed.
#
#   link-library.sh PROGRAM missing
#   link-library.sh PROGRAM damaged GOOD_LIBRARY LIBDIR
#
# missing: no library anywhere near the program. damaged: a file that is no library
# next to the program and a good copy in the installed library folder; the damaged
# one is reported with the loader's reason, never passed over for the good one.
set -euo pipefail
program=$1
case=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$program" "$work/bin/pylox-service"
export XDG_CONFIG_HOME="$work/config"
case "$case" in
missing)
    expected='pylox-service: libOrvexLink.so not found!' ;;  # no pattern characters
damaged)
    echo "not a library" >"$work/bin/libOrvexLink.so"
    mkdir -p "$work/$4"
    cp "$3" "$work/$4/libOrvexLink.so"
    # The loader's own reason follows.
    expected="pylox-service: libOrvexLink.so cannot be loaded: $work/bin/libOrvexLink.so: ?*" ;;
*)
    echo "unknown case $case"
    exit 1 ;;
esac

"$(dirname "$0")/../../../scripts/with-x-server" bash -s "$work" "$expected" <<'SCRIPT'
set -euo pipefail
work=$1
expected=$2
QT_QPA_PLATFORM=xcb "$work/bin/pylox-service" 2>"$work/stderr" &
pid=$!
box=""
for _ in $(seq 150); do
    box=$(xdotool search --onlyvisible --name '^pylox-service$' 2>/dev/null | head -n1 || true)
    [ -n "$box" ] && break
    sleep 0.1
done
[ -n "$box" ] || { echo "no error box appeared"; kill "$pid"; exit 1; }
windows=$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)
[ "$windows" -eq 1 ] || { echo "expected the error box alone, found $windows windows"; kill "$pid"; exit 1; }
xdotool windowfocus --sync "$box"
xdotool key Return
status=0
wait "$pid" || status=$?
[ "$status" -eq 1 ] || { echo "program exited with $status, not 1"; exit 1; }
message=$(grep '^pylox-service: ' "$work/stderr" || true)
# shellcheck disable=SC2053 # the expected text is a pattern
[[ "$message" == $expected ]] || { echo "unexpected message: $message"; exit 1; }
echo "error box shown: $message"
SCRIPT
