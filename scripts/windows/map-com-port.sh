#!/bin/sh
# map-com-port.sh PREFIX COMn DEVICE     maps a Unix serial device (a pty) as COMn
# map-com-port.sh PREFIX COMn --remove   takes the mapping away again
# In the Wine prefix PREFIX: the dosdevices link that opens the device, and the port's value
# in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where Windows programs find the machine's ports.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 PREFIX COMn DEVICE|--remove" >&2; exit 2; }
prefix=$1
port=$(echo "$2" | tr '[:lower:]' '[:upper:]')
case $port in
  COM[1-9] | COM[1-9][0-9] | COM[1-2][0-9][0-9]) ;;
  *) echo "$0: not a COM port name: $2" >&2; exit 2 ;;
esac
link="$prefix/dosdevices/$(echo "$port" | tr '[:upper:]' '[:lower:]')"
run=$(dirname "$0")/wine-run.sh
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
export WINEPREFIX="$prefix"
if [ "$3" = --remove ]; then
  rm -f "$link"
  "$run" reg delete "$key" /v "Vornel$port" /f >/dev/null 2>&1 || true
  exit 0
fi
[ -c "$3" ] || { echo "$0: not a character device: $3" >&2; exit 2; }
mkdir -p "$prefix/dosdevices"
ln -sfn "$3" "$link"
"$run" reg add "$key" /v "Vornel$port" /t REG_SZ /d "$port" /f >/dev/null
