#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a desktop test, and once more in a new session when it fails. GNOME's
# AppIndicator extension (46, Debian 12) now and then throws while it sets up
# an item that has just registered and drops it from the bar; a second
# session tells that apart from a fault of ours. A skip (77) is not retried.
"$@"
status=$?
if ((status != 0 && status != 77)); then
  echo "once-more: failed with status $status; once more in a new session" >&2
  "$@"
  status=$?
fi
exit $status
