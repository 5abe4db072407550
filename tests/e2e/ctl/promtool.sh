#!/usr/bin/env bash
# The shipped Prometheus examples pass Prometheus's own checker, and the alert rules
# fire as their unit test says.
#   promtool.sh SOURCE_DIR
set -euo pipefail
command -v promtool >/dev/null || {
    echo "promtool is not installed (Debian package prometheus, installed by scripts/install-deps)"
    exit 77
}
examples="$1/packaging/fleet"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples"/prometheus.yml "$examples"/pylox-alerts.yml "$examples"/pylox-targets.yml \
    "$1/tests/e2e/ctl/alerts-test.yml" "$work/"
promtool check config "$work/prometheus.yml"
promtool check rules "$work/pylox-alerts.yml"
promtool test rules "$work/alerts-test.yml"
