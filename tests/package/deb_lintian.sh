#!/usr/bin/env bash
# lintian on the .deb: no error, and no warning but those the README explains.
# Usage: deb_lintian.sh OUT_DIR
set -euo pipefail
deb=$(ls "$1"/vornel_*.deb)
# Warnings that are explained in README ("Install on a bench PC").
explained=(
)
report=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
echo "$report"
unexplained=$(grep -E '^[EW]: ' <<<"$report" | grep -vFf <(printf '%s\n' "${explained[@]}" "\$never\$") || true)
if [ -n "$unexplained" ]; then
  echo "lintian found what is neither mended nor explained:" >&2
  echo "$unexplained" >&2
  exit 1
fi
