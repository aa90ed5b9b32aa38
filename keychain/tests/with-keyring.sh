#!/bin/sh
# with-keyring.sh PROGRAM [ARGUMENTS...]: runs PROGRAM in a D-Bus session of its own, with
# gnome-keyring's Secret Service unlocked on a keyring folder of its own, which is removed
# afterwards. The user's own keyring is never touched.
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
# A login keyring made with a password is unlocked at once; without one the daemon would prompt.
printf 'norvo-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
