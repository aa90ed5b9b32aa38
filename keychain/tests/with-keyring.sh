#!/bin/sh
# with-keyring.sh PROGRAM [ARGUMENTS...]: runs PROGRAM in a D-Bus session of its own, with
# gnome-keyring's Secret Service unlocked on a keyring folder of its own; the daemon is ended and
# the folder removed afterwards. The user's own keyring is never touched.
set -eu
if [ -z "${NORVO_KEYRING_SESSION:-}" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/norvo-keyring-XXXXXX")
  status=0
  NORVO_KEYRING_SESSION="$dir" dbus-run-session -- "$0" "$@" || status=$?
  rm -rf "$dir"
  exit "$status"
fi
export XDG_DATA_HOME="$NORVO_KEYRING_SESSION/data" XDG_RUNTIME_DIR="$NORVO_KEYRING_SESSION/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The daemon is started here and ended here. A login keyring made with a password is unlocked at
# once; nothing may call the Secret Service before the daemon owns its name, or the bus would
# start a second daemon (activation) without the unlocked keyring.
printf 'norvo-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
stop_daemon() {
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}
trap 'stop_daemon; exit 1' INT TERM

ask() {
  dbus-send --session --print-reply "$@" 2>/dev/null
}
tries=0
until ask --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets | grep -q 'boolean true' &&
      ask --dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
        string:default | grep -q 'collection/'; do
  tries=$((tries + 1))
  if [ "$tries" -ge 400 ] || ! kill -0 "$daemon" 2>/dev/null; then
    echo "with-keyring.sh: gnome-keyring did not come up with an unlocked login keyring" >&2
    stop_daemon
    exit 1
  fi
  sleep 0.05
done

status=0
"$@" || status=$?
stop_daemon
exit "$status"
