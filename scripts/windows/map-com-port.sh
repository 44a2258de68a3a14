#!/bin/sh
# map-com-port.sh PREFIX COMn DEVICE
# Makes COMn of the Wine prefix PREFIX open the tty DEVICE, e.g. a pty's /dev/pts/N, so that
# Windows programs under Wine can be tested against a real serial line. Wine 8 resolves
# \\.\COMn through the prefix's dosdevices/comN link when the port is opened, with the server
# running or not; no registry entry (HKLM\Software\Wine\Ports) is needed.
# What Wine 8 does with a pty behind the port: overlapped reads and writes, DCB settings and
# read timeouts work, bytes pass unchanged; but a WaitCommEvent that has to wait ends at once
# with ERROR_OPERATION_ABORTED, and a read with ReadIntervalTimeout and
# ReadTotalTimeoutMultiplier both MAXDWORD did not complete, bytes waiting or not.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 WINEPREFIX COMn DEVICE" >&2; exit 2; }
prefix=$1 port=$2 device=$3

n=${port#[Cc][Oo][Mm]}
case $n in
  '' | *[!0-9]* | 0*) echo "$0: not a COM port name: $port" >&2; exit 2 ;;
esac
[ "$n" -le 256 ] || { echo "$0: not a COM port name: $port" >&2; exit 2; }
[ -c "$device" ] || { echo "$0: not a character device: $device" >&2; exit 2; }
[ -d "$prefix/dosdevices" ] || { echo "$0: not a Wine prefix: $prefix" >&2; exit 2; }

ln -sfn "$device" "$prefix/dosdevices/com$n"
