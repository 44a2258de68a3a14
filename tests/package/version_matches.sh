#!/usr/bin/env bash
# A program's --version prints its name and the project's version.
# Usage: version_matches.sh PROGRAM VERSION
set -euo pipefail
program=$1 version=$2
expected="$(basename "$program") $version"
got=$("$program" --version)
if [ "$got" != "$expected" ]; then
  echo "$(basename "$program") --version says '$got', not '$expected'" >&2
  exit 1
fi
echo "$got"
