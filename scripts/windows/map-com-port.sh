#!/bin/sh
# map-com-port.sh PREFIX COMn DEVICE     maps a tty (a pty's /dev/pts/N) as COMn
# map-com-port.sh PREFIX COMn --remove   takes the mapping away again
# In the Wine prefix PREFIX: the dosdevices link through which Wine 8 opens \\.\COMn (no
# HKLM\Software\Wine\Ports entry is needed), and the port's value in
# HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where Windows programs find the machine's ports.
# What Wine 8 does with a pty behind the port: overlapped reads and writes, DCB settings and
# read timeouts work, bytes pass unchanged; but a WaitCommEvent that has to wait ends at once
# with ERROR_OPERATION_ABORTED, a read with ReadIntervalTimeout and ReadTotalTimeoutMultiplier
# both MAXDWORD does not complete, and a second program may open the port.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 PREFIX COMn DEVICE|--remove" >&2; exit 2; }
prefix=$1
n=${2#[Cc][Oo][Mm]}
case $n in
  '' | *[!0-9]* | 0*) echo "$0: not a COM port name: $2" >&2; exit 2 ;;
esac
[ "$n" -le 256 ] || { echo "$0: not a COM port name: $2" >&2; exit 2; }
[ -d "$prefix/dosdevices" ] || { echo "$0: not a Wine prefix: $prefix" >&2; exit 2; }
link="$prefix/dosdevices/com$n"
run=$(dirname "$0")/wine-run.sh
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
export WINEPREFIX="$prefix"
if [ "$3" = --remove ]; then
  rm -f "$link"
  "$run" reg delete "$key" /v "VornelCOM$n" /f >/dev/null 2>&1 || true
  exit 0
fi
[ -c "$3" ] || { echo "$0: not a character device: $3" >&2; exit 2; }
ln -sfn "$3" "$link"
"$run" reg add "$key" /v "VornelCOM$n" /t REG_SZ /d "COM$n" /f >/dev/null
