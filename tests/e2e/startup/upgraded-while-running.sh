#!/usr/bin/env bash
# A package upgrade replaces the program's file while it runs (the kernel then names
# the running file "... (deleted)"): About (the running version, not the new file's),
# the language list and the stored program path must not change.
#
#   upgraded-while-running.sh BINDIR
set -euo pipefail
bin=$1
if [ -z "${PYLOX_IN_XVFB:-}" ]; then
    exec env PYLOX_IN_XVFB=1 "$(dirname "$0")/../../../scripts/with-x-server" bash "$0" "$@"
fi

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# The program as installed by hand: its link library and catalogues beside it.
mkdir "$work/bin"
cp -r "$bin/pylox-service" "$bin/libOrvexLink.so" "$bin/locale" "$work/bin/"
program=$work/bin/pylox-service
export XDG_CONFIG_HOME=$work/config

window() {
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    fail "no window \"$1\""
}
# There is no window manager: the keyboard goes where it is sent, as after a click.
keys() {
    xdotool windowfocus --sync "$1"
    sleep 0.2
    shift
    for key in "$@"; do
        xdotool key "$key"
        sleep 0.2
    done
}
# Pictures of About and of the options window (with the language list), closed again.
pictures() {
    keys "$start" alt+v Right Return
    local about
    about=$(window '^About$')
    import -window "$about" "$work/about-$1.png"
    keys "$about" Return
    keys "$start" alt+v o
    local options
    options=$(window '^Opzioni$')
    import -window "$options" "$work/options-$1.png"
    keys "$options" alt+c
}
same() {
    [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = 0 ] || fail "$3 changed"
}

QT_QPA_PLATFORM=xcb "$program" -usrorvex -pwrfenla:47 2>"$work/stderr" &
pid=$!
start=$(window '^PYLOX Service$')
pictures before

# The upgrade: a new file of another version renamed over the old one, as dpkg does.
version=$("$program" --version | cut -d' ' -f2)
python3 - "$program" "$program.new" "$version" <<'PATCH'
import sys
old = open(sys.argv[1], "rb").read()
version = sys.argv[3].encode()
key = b"FileVersion" + bytes([len(version), 0])
assert key + version in old, "no version value in the program"
other = version.translate(bytes.maketrans(b"0123456789", b"1234567890"))
open(sys.argv[2], "wb").write(old.replace(key + version, key + other))
PATCH
chmod +x "$program.new"
mv -f "$program.new" "$program"
[[ "$(readlink "/proc/$pid/exe")" == *" (deleted)" ]] || fail "the running file was not replaced"

pictures after
same "$work/about-before.png" "$work/about-after.png" "About"
same "$work/options-before.png" "$work/options-after.png" "the options window"

keys "$start" alt+u
status=0
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program exited with $status"
grep -qxF "\"PYLOX_Little-Service\"=\"$program\"" "$XDG_CONFIG_HOME/Orvex/registry.reg" ||
    fail "stored program path: $(grep -i little "$XDG_CONFIG_HOME/Orvex/registry.reg")"
echo "upgraded while running: About, languages and the stored path unchanged"
