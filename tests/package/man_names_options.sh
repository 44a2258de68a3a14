#!/usr/bin/env bash
# Every long option a program's --help prints must be named in its manual page.
# Usage: man_names_options.sh PROGRAM MANPAGE
set -euo pipefail
source "$(dirname "$0")/help_options.sh"
program=$1 page=$2
options=$(help_options "$program")
[ -n "$options" ] || { echo "$program --help names no long option" >&2; exit 1; }
# The page as words: troff's \- is a plain hyphen, font changes go.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' "$page")
missing=()
for option in $options; do
  grep -qE -- "(^|[^a-z0-9-])${option}([^a-z0-9-]|$)" <<<"$text" || missing+=("$option")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "$(basename "$page") does not name: ${missing[*]} (from $(basename "$program") --help)" >&2
  exit 1
fi
echo "$(basename "$page"): all $(wc -w <<<"$options") options of --help"
