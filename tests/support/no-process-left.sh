#!/usr/bin/env bash
# Runs after every other test: no emulator and no program started by the tests of
# this build may still be running. Those found are named, ended, and fail the check.
#
#   no-process-left.sh BUILDDIR
set -uo pipefail
build=$1
pattern="^$build/[^ ]*pylox-(board|service|ctl)( |$)|^[^ ]*prometheus .*--storage\.tsdb\.path=$build/"
left=$(pgrep -a -f "$pattern" || true)
[ -z "$left" ] && { echo "no process left behind"; exit 0; }
echo "left behind by the tests:" >&2
echo "$left" >&2
pkill -KILL -f "$pattern" || true
exit 1
