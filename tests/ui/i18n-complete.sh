#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every translatable text of the panel and the shell has a translation in
# each catalogue: lupdate over the sources, into a copy of the catalogue,
# finds nothing new, nothing unfinished and nothing that vanished.
#
#   i18n-complete.sh LUPDATE CATALOGUE.ts SOURCE...
set -uo pipefail
lupdate=$1
catalogue=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$catalogue" "$work/copy.ts"
"$lupdate" -silent -no-obsolete -locations none "$@" -ts "$work/copy.ts" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; exit 1; }
unfinished=$(grep -c 'type="unfinished"' "$work/copy.ts")
if ((unfinished > 0)) || ! cmp -s "$catalogue" "$work/copy.ts"; then
  echo "i18n-complete: $(basename "$catalogue") is not complete ($unfinished unfinished):" >&2
  diff -u "$catalogue" "$work/copy.ts" | grep '^[+-] ' | head -40 >&2
  echo "Run 'cmake --build build --target update_translations' and translate the new texts." >&2
  exit 1
fi
echo "i18n-complete: $(basename "$catalogue"): $(grep -c '<message>' "$catalogue") texts, all translated"
