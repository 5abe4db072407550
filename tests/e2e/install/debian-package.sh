#!/usr/bin/env bash
# Builds the .deb in a scratch folder exactly as the README's "Installing" section
# says, checks it with the ecosystem's own checkers, unpacks it into a scratch root
# and starts the installed programs from there: the tool must find its link library
# and catalogues in the installed layout and show its start window.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
board_pid=""
cleanup() {
    [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The README's commands; a warning fails the test although it does not stop a
# user's build, so a new compiler complaint in a Release build is seen here first.
build="$work/build"
run() { # log command...
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log"; exit 1; }
}
run "$work/configure.log" cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
run "$work/build.log" cmake --build "$build"
(cd "$build" && run "$work/cpack.log" cpack -G DEB)
if grep -E "warning:|CMake Warning" "$work"/*.log; then
    echo "the README's build warns"
    exit 1
fi
deb=$(ls "$build"/pylox-service_*.deb)

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
    grep -q "$library" <<<"$depends" || { echo "missing dependency on $library"; exit 1; }
done
if dpkg-deb -f "$deb" Description | grep -q ';'; then
    echo "stray list separators in the description:"; dpkg-deb -f "$deb" Description; exit 1
fi

# Every error and warning fails; hardening remarks are only "info" to lintian, but
# the package promises hardened binaries.
lintian --tag-display-limit 0 --info --fail-on error,warning "$deb" | tee "$work/lintian.log"
if grep -E '^[EWI]: .*hardening-' "$work/lintian.log"; then
    echo "binaries without hardening"
    exit 1
fi

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
private_library="usr/lib/$multiarch/pylox-service/libOrvexLink.so"
root="$work/root"
dpkg-deb -x "$deb" "$root"
for elf in usr/bin/pylox-service usr/bin/pylox-board usr/bin/pylox-ctl "$private_library"; do
    header=$(readelf -h "$root/$elf")
    grep -q 'Type: *DYN' <<<"$header" || { echo "$elf is not position-independent"; exit 1; }
    symbols=$(readelf --dyn-syms -W "$root/$elf")
    grep -q __stack_chk_fail <<<"$symbols" || { echo "$elf has no stack protector"; exit 1; }
done
doc=usr/share/doc/pylox-service
for file in usr/bin/pylox-service usr/bin/pylox-board "$private_library" \
    usr/share/applications/pylox-service.desktop \
    usr/share/metainfo/io.github.pylox.service.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/pylox-service.svg usr/share/man/man1/pylox-service.1.gz \
    usr/share/man/man1/pylox-board.1.gz usr/share/pylox-service/locale/en/LC_MESSAGES/default.mo \
    usr/share/pylox-service/locale/de/LC_MESSAGES/quil.mo "$doc/copyright" "$doc/changelog.gz" \
    "$doc/README.md" "$doc/board-emulator.md" "$doc/link-protocol.md" usr/bin/pylox-ctl \
    usr/share/man/man1/pylox-ctl.1.gz "$doc/fleet.md" "$doc/examples/pylox-ctl-exporter.service" \
    "$doc/examples/prometheus.yml" "$doc/examples/pylox-alerts.yml"; do
    [ -e "$root/$file" ] || { echo "missing $file"; exit 1; }
done
# The link library is the tool's alone: nothing in a public library folder.
libraries=$(cd "$root" && find usr/lib -name '*.so*')
[ "$libraries" = "$private_library" ] || { echo "libraries in the package: $libraries"; exit 1; }
if find "$root" -path '*test*' | grep -q .; then
    echo "test files in the package:"; find "$root" -path '*test*'; exit 1
fi
desktop-file-validate "$root/usr/share/applications/pylox-service.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.pylox.service.metainfo.xml"
# The copyright file carries the licence's terms word for word.
sed -n '/^Permission/,$p' "$source_dir/LICENSE" >"$work/terms"
sed -n '/^License: Expat$/,$p' "$root/$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' |
    sed -n '/^Permission/,$p' | diff -u "$work/terms" -

"$root/usr/bin/pylox-service" --version | grep -qx "pylox-service 1.0.4.1"
help=$("$root/usr/bin/pylox-board" --help)
grep -q -- "--tcp PORT" <<<"$help"
# The document the emulator's help points to is installed where it says.
document=$(grep -o '/usr/share/doc/[^ ]*\.md' <<<"$help")
[ -f "$root$document" ] || { echo "pylox-board --help names $document, not in the package"; exit 1; }

# The installed program against the installed emulator, under a real X server.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
coproc BOARD { exec "$root/usr/bin/pylox-board" --tcp 0 --no-stdin; }
board_pid=$BOARD_PID
port=""
while read -r -t 10 line <&"${BOARD[0]}"; do
    case $line in tcp\ *) port=${line#tcp } ;; ready) break ;; esac
done
[ -n "$port" ] || { echo "the emulator did not start"; exit 1; }

# The installed command line finds the installed link library and reads the board.
PYLOX_USER=orvex PYLOX_PASSWORD=fenla:47 PYLOX_BOARD_PASSWORD=480917 \
    "$root/usr/bin/pylox-ctl" status --json "tcp://127.0.0.1:$port" >"$work/status.json"
grep -q '"answered": true' "$work/status.json" || { cat "$work/status.json"; exit 1; }

"$source_dir/scripts/with-x-server" bash -s "$root" "$port" "$work" <<'SCRIPT'
set -euo pipefail
root=$1 port=$2 work=$3
# The third default user of a fresh installation logs on from the command line.
QT_QPA_PLATFORM=xcb LANG=C "$root/usr/bin/pylox-service" -usrorvex -pwrfenla:47 \
    "-tcpip127.0.0.1:$port" 2>"$work/stderr" &
pid=$!
window=""
for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name '^PYLOX Service$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ -n "$window" ] || { echo "no start window"; cat "$work/stderr"; exit 1; }
echo "start window shown by the installed program"
SCRIPT
