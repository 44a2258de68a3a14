#!/usr/bin/env bash
# bash completion offers every long option a program's --help prints, and the program's own
# rates after --baud.
# Usage: completion_offers_options.sh PROGRAM COMPLETION_FILE
set -euo pipefail
source "$(dirname "$0")/help_options.sh"
program=$1 completion=$2
bash_completion=/usr/share/bash-completion/bash_completion
if [ ! -r "$bash_completion" ]; then
  echo "SKIP: bash-completion is not installed" >&2
  exit 77
fi

# What completing the last word offers, as bash would ask for it.
offers() {
  bash -c '
    source "$1"
    source "$2"
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _vornel "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$bash_completion" "$completion" "$@"
}

offered=$(offers "$program" --)
if [[ $program == *vornel-history ]]; then
  # The commands complete first, then each command's own options.
  commands=$(offers "$program" "")
  for command in sessions export events report prune check; do
    grep -qx "$command" <<<"$commands" || { echo "no command $command offered" >&2; exit 1; }
    offered+=$'\n'$(offers "$program" "$command" --)
  done
fi

# --baud completes to the rates the program itself lists.
if help_options "$program" | grep -qx -- --baud; then
  rates=$("$program" --list-rates)
  if [ -z "$rates" ] || [ "$(offers "$program" --baud "")" != "$rates" ]; then
    echo "completion of $(basename "$program") --baud does not offer: ${rates//$'\n'/ }" >&2
    exit 1
  fi
fi

missing=()
for option in $(help_options "$program"); do
  grep -qx -- "$option" <<<"$offered" || missing+=("$option")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "completion of $(basename "$program") does not offer: ${missing[*]}" >&2
  exit 1
fi
echo "$(basename "$program"): completion offers every option of --help"
