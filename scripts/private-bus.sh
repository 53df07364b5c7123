#!/usr/bin/env bash
# Starts a private D-Bus system bus for the stand-in service, examples and
# tests: a dbus-daemon of type system with an allow-all policy, its config and
# socket in a fresh directory (mode 0700) under ${TMPDIR:-/tmp}. Prints shell
# assignments to eval, then how to stop it:
#
#   bus=$(scripts/private-bus.sh) && eval "$bus"
#
# sets and exports DBUS_SYSTEM_BUS_ADDRESS, and sets VORX_BUS_PID and
# VORX_BUS_DIR. The daemon runs until killed; the directory stays until removed.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: private-bus.sh [-h | --help]
Starts a private system bus (dbus-daemon, <type>system</type>, allow-all
policy) with its socket in a new directory under ${TMPDIR:-/tmp}, and prints:
  DBUS_SYSTEM_BUS_ADDRESS='unix:path=DIR/socket,guid=...'; export DBUS_SYSTEM_BUS_ADDRESS
  VORX_BUS_PID=PID
  VORX_BUS_DIR='DIR'
  # stop it: kill PID && rm -rf 'DIR'
Use it as:  bus=$(private-bus.sh) && eval "$bus"
Exit status: 0 with the bus running; 1 when it could not be started (the
reason on standard error, nothing left behind); 2 for a wrong argument.
USAGE
}

case ${1:-} in
  -h | --help) usage; exit 0 ;;
  "") ;;
  *) usage >&2; exit 2 ;;
esac

command -v dbus-daemon >/dev/null || { echo "private-bus.sh: dbus-daemon not found (scripts/setup.sh installs it)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/vorx-bus-XXXXXX")
# The directory goes into XML and into a D-Bus address unescaped.
case $dir in
  *[!A-Za-z0-9._/-]*)
    rmdir "$dir"
    echo "private-bus.sh: $dir: TMPDIR may hold only letters, digits, '.', '_', '-' and '/'" >&2
    exit 1 ;;
esac

cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

if ! out=$(dbus-daemon --fork --print-address=1 --print-pid=1 --config-file="$dir/bus.conf" 2>"$dir/daemon.err") ||
   ! { read -r address && read -r pid; } <<<"$out" || [ -z "$address" ] || [ -z "$pid" ]; then
  echo "private-bus.sh: dbus-daemon did not start:" >&2
  cat "$dir/daemon.err" >&2
  if [ -n "${pid:-}" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
  exit 1
fi
rm -f "$dir/daemon.err"

echo "DBUS_SYSTEM_BUS_ADDRESS='$address'; export DBUS_SYSTEM_BUS_ADDRESS"
echo "VORX_BUS_PID=$pid"
echo "VORX_BUS_DIR='$dir'"
echo "# stop it: kill $pid && rm -rf '$dir'"
