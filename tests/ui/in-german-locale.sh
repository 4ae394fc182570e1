#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with the system's German locale really in force (the C
# library's too, which writes 1,5 for 1.5), as a German user's session has
# it: the locale is made privately with localedef when the system has none.
# The environment's LANG, LC_* and LANGUAGE are the caller's to set.
#
#   in-german-locale.sh COMMAND [ARGUMENT...]
set -euo pipefail
locale=de_DE.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ $(LC_ALL=$locale locale decimal_point 2>/dev/null) != , ]]; then
  mkdir -p "$work/locale"
  localedef -i de_DE -f UTF-8 "$work/locale/$locale" >/dev/null 2>&1 ||
    [[ -d $work/locale/$locale ]] || { echo "in-german-locale: localedef could not make $locale" >&2; exit 1; }
  export LOCPATH=$work/locale
fi
[[ $(LC_ALL=$locale locale decimal_point 2>/dev/null) == , ]] ||
  { echo "in-german-locale: $locale does not write a decimal comma" >&2; exit 1; }
"$@"
