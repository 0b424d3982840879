#!/bin/sh
# dnssd_daemons.sh start|stop STATE_FOLDER: starts a system D-Bus and avahi-daemon for a DNS-SD test, each
# only when it is not running already, and stops again exactly what it started (recorded in the folder).
set -u
state=$2
mkdir -p "$state"
case "$1" in
start)
  if [ ! -S /run/dbus/system_bus_socket ] || ! dbus-send --system --dest=org.freedesktop.DBus --print-reply \
      /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    mkdir -p /run/dbus
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
    dbus-daemon --system --fork --print-pid >"$state/dbus.pid" || exit 1
  fi
  if ! avahi-daemon --check 2>/dev/null; then
    avahi-daemon -D --no-rlimits >/dev/null 2>&1 || exit 1
    touch "$state/avahi.started"
  fi
  # Registrations fail until the daemon has announced its own host name ("running" in its title).
  i=0
  until avahi-daemon --check 2>/dev/null &&
      tr '\0' ' ' <"/proc/$(cat /run/avahi-daemon/pid 2>/dev/null)/cmdline" 2>/dev/null | grep -q running; do
    i=$((i + 1)); [ $i -gt 100 ] && exit 1; sleep 0.1
  done
  ;;
stop)
  if [ -f "$state/avahi.started" ]; then
    avahi-daemon --kill 2>/dev/null
    i=0
    while avahi-daemon --check 2>/dev/null && [ $i -lt 50 ]; do i=$((i + 1)); sleep 0.1; done
    rm -f "$state/avahi.started"
  fi
  if [ -s "$state/dbus.pid" ]; then
    kill "$(head -n1 "$state/dbus.pid")" 2>/dev/null
    rm -f "$state/dbus.pid" /run/dbus/pid /run/dbus/system_bus_socket
  fi
  ;;
esac
exit 0
