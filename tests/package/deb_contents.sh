#!/usr/bin/env bash
# The unpacked .deb holds exactly what a bench PC needs, and its desktop entry, AppStream data
# and manual pages pass their validators. Usage: deb_contents.sh OUT_DIR PROGRAM...
set -euo pipefail
root=$1/root
shift
programs=("$@")

expected=(
  lib/systemd/system/vornel-cli@.service
  usr/share/doc/vornel/copyright
  usr/share/doc/vornel/changelog.gz
  usr/share/doc/vornel/examples/vornel-bench.env.example
  usr/share/doc/vornel/examples/prometheus-vornel.yml
  usr/share/doc/vornel/examples/prometheus-vornel-rules.yml
)
for program in "${programs[@]}"; do
  expected+=(usr/bin/$program usr/share/man/man1/$program.1.gz
             usr/share/bash-completion/completions/$program)
done
sizes=(16 22 24 32 48 64 128 256)
if [[ " ${programs[*]} " == *" vornel "* ]]; then
  expected+=(usr/share/applications/vornel.desktop
             usr/share/metainfo/org.vornel.Vornel.metainfo.xml
             usr/share/icons/hicolor/scalable/apps/vornel.svg)
  for size in "${sizes[@]}"; do
    expected+=(usr/share/icons/hicolor/${size}x${size}/apps/vornel.png)
  done
fi
diff -u --label expected --label packaged <(printf '%s\n' "${expected[@]}" | sort) \
  <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) || {
  echo "the package's files differ from the list above" >&2
  exit 1
}

failed=0
fail() {
  echo "$*" >&2
  failed=1
}

unit=$root/lib/systemd/system/vornel-cli@.service
grep -q '^ExecStart=/usr/bin/vornel-cli ' "$unit" || fail "the unit does not start /usr/bin/vornel-cli"
grep -q '^DynamicUser=yes' "$unit" || fail "the unit does not run as a dynamic user"
grep -q '^SupplementaryGroups=dialout' "$unit" || fail "the unit does not reach the group dialout"
! grep -qE '^(User|Group)=' "$unit" || fail "the unit names a user or group the package does not create"

for program in "${programs[@]}"; do
  page=$root/usr/share/man/man1/$program.1.gz
  # man prints groff's complaints (bad macros, lines it cannot fit) on standard error.
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man failed on $program.1"
  [ -z "$warnings" ] || fail "$program.1: $warnings"
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done

if [[ " ${programs[*]} " == *" vornel "* ]]; then
  desktop-file-validate "$root/usr/share/applications/vornel.desktop" || fail "desktop-file-validate"
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.vornel.Vornel.metainfo.xml" ||
    fail "appstreamcli validate"
  # Each PNG is as large as the folder it is in says (width and height from its header).
  for size in "${sizes[@]}"; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/vornel.png
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
      awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$width $height" = "$size $size" ] || fail "$png is ${width}x$height"
  done
fi
exit $failed
