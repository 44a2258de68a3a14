#!/usr/bin/env bash
# Installs the .deb with apt-get, runs the installed programs from their installed paths, purges
# the package and checks that it left no file behind. Needs root or sudo without a password;
# never touches a vornel the machine already has. Usage: deb_install.sh OUT_DIR
set -euo pipefail
out=$1
skip() {
  echo "SKIP: $*" >&2
  exit 77
}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null && sudo -n true 2>/dev/null ||
    skip "installing needs root or sudo without a password"
  sudo=(sudo -n)
fi
if dpkg-query -W -f='${Status}' vornel 2>/dev/null | grep -q 'installed'; then
  skip "a vornel package is installed already; this check does not replace it"
fi
for program in vornel vornel-cli vornel-sim vornel-history; do
  [ ! -e /usr/bin/$program ] || skip "/usr/bin/$program exists already (installed by hand?)"
done

deb=$(ls "$out"/vornel_*.deb)
# apt-get reads the file as its own unprivileged user: hand it a copy that user can read.
work=$(mktemp -d)
chmod 755 "$work"
cp "$deb" "$work/"
deb=$work/$(basename "$deb")
chmod 644 "$deb"

# apt-get must install the package alone, or the comparison below would count the
# dependencies it pulled in: each of them (one of its alternatives) is installed already.
missing=()
while read -r alternatives; do
  found=0
  for package in $(sed -E 's/\([^)]*\)//g; s/\|/ /g' <<<"$alternatives"); do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$' && found=1
  done
  [ $found -eq 1 ] || missing+=("$alternatives")
done < <(dpkg-deb -f "$deb" Depends | tr ',' '\n')
[ ${#missing[@]} -eq 0 ] || skip "apt-get would also install: ${missing[*]} (install them first)"

# The file lists where a package may put anything; apt's own caches and logs change anyway.
snapshot() {
  "${sudo[@]}" find /usr /etc /lib /opt /var/lib -xdev \
    -path /var/lib/apt -prune -o -path /var/lib/dpkg -prune -o -print 2>/dev/null | sort
}
before=$work/before.txt
snapshot >"$before"

installed=0
cleanup() {
  if [ $installed -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq vornel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  [ -z "${sim_pid:-}" ] || kill "$sim_pid" 2>/dev/null || true
}
trap cleanup EXIT

installed=1
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$deb" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }

/usr/bin/vornel-cli --version | grep -qx "vornel-cli [0-9][0-9.]*" ||
  { echo "vornel-cli --version: $(/usr/bin/vornel-cli --version 2>&1)" >&2; exit 1; }
[ -f /lib/systemd/system/vornel-cli@.service ] || { echo "no service unit" >&2; exit 1; }

# A short session: the installed simulator on a pseudo-terminal, two records from the
# installed monitor, read through the device path the simulator prints.
sim_log=$work/sim.log
/usr/bin/vornel-sim --no-announce --state 0x41 >"$sim_log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '/dev/pts/' "$sim_log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$sim_log" >&2; exit 1; }
  sleep 0.05
done
pty=$(grep -oE '/dev/pts/[0-9]+' "$sim_log" | head -1)
[ -n "$pty" ] || { echo "the simulator printed no device: $(cat "$sim_log")" >&2; exit 1; }
records=$(timeout 10 /usr/bin/vornel-cli --port "$pty" --count 2 --format csv)
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
echo "$records"
[ "$(wc -l <<<"$records")" -eq 3 ] && grep -q '^time,id,voltage' <<<"$records" &&
  [ "$(awk -F, '$2 == "60" && $8 == "65"' <<<"$records" | wc -l)" -eq 2 ] ||
  { echo "expected a header and two records of pack 60 with state 65" >&2; exit 1; }

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq vornel >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; exit 1; }
installed=0
after=$work/after.txt
snapshot >"$after"
diff -u --label "before install" --label "after purge" "$before" "$after" ||
  { echo "the purge left the file list changed" >&2; exit 1; }
echo "installed, ran and purged without a trace"
