#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Brings the gettext catalogues of the files installed beside the programs up
# to date with their English sources (see i18n/README.md):
#   i18n/po/   the desktop entry and the AppStream metainfo (xgettext, with
#              AppStream's rules for what a metainfo file translates)
#   i18n/man/  the manual pages (po4a)
# Each template (.pot) is remade; a language's catalogue (.po) gains the new
# texts, untranslated, and loses the vanished ones. A template whose texts did
# not change is left as it is (not even its date moves).
#
#   i18n/update-catalogues.sh [--check]
# With --check, changes nothing and exits 1 when a template is out of date or
# a catalogue has an untranslated or fuzzy text (the test of completeness).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
its=${THRUMMER_METAINFO_ITS:-/usr/share/gettext/its/metainfo.its}
check=false
[[ ${1:-} == --check ]] && check=true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"
status=0

# The texts without the header's dates, for comparing templates.
texts() { grep -v -e '^"POT-Creation-Date:' -e '^"PO-Revision-Date:' "$1"; }

# Replaces (or checks) a committed template by a freshly made one.
settle_template() {
  local fresh=$1 committed=$2
  if [[ -f $committed ]] && cmp -s <(texts "$fresh") <(texts "$committed"); then return; fi
  if $check; then
    echo "update-catalogues: $committed is out of date" >&2
    status=1
  else
    cp "$fresh" "$committed"
  fi
}

# Merges (or checks) each language's catalogue against its template.
settle_languages() {
  local dir=$1 template=$2 language po stats
  for language in $(grep -v '^#' "$dir/LINGUAS"); do
    po=$dir/$language.po
    if $check; then
      msgmerge --quiet --no-fuzzy-matching -o "$work/merged.po" "$po" "$template"
      stats=$(msgfmt --check --statistics -o /dev/null "$work/merged.po" 2>&1)
      if grep -q -e untranslated -e fuzzy <<<"$stats"; then
        echo "update-catalogues: $po is not complete: $stats" >&2
        status=1
      else
        echo "update-catalogues: $po: $stats"
      fi
    else
      msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-wrap "$po" "$template"
    fi
  done
}

# The desktop entry and the metainfo. The program's name is no text to
# translate (Name=), its keywords and descriptions are.
xgettext --from-code=UTF-8 --package-name=thrummer --no-wrap \
  --keyword= --keyword=GenericName --keyword=Comment --keyword=Keywords \
  -o "$work/desktop.pot" src/shell/data/org.thrummer.Thrummer.desktop
xgettext --from-code=UTF-8 --package-name=thrummer --no-wrap --its="$its" \
  -o "$work/metainfo.pot" packaging/org.thrummer.Thrummer.metainfo.xml.in
msgcat --use-first --no-wrap -o "$work/thrummer.pot" "$work/desktop.pot" "$work/metainfo.pot"
settle_template "$work/thrummer.pot" i18n/po/thrummer.pot
settle_languages i18n/po "$work/thrummer.pot"

# The manual pages: po4a writes the template and merges the catalogues
# itself; in a copy of the tree when only checking.
if $check; then
  mkdir -p "$work/tree/i18n" "$work/tree/packaging"
  cp -r i18n/man "$work/tree/i18n/"
  cp packaging/*.1 "$work/tree/packaging/"
  po4a --no-translations --srcdir "$work/tree" --destdir "$work/tree" i18n/man/po4a.conf >/dev/null
  settle_template "$work/tree/i18n/man/thrummer-man.pot" i18n/man/thrummer-man.pot
  for po in "$work"/tree/i18n/man/*.po; do
    stats=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1)
    if grep -q -e untranslated -e fuzzy <<<"$stats"; then
      echo "update-catalogues: i18n/man/$(basename "$po") is not complete: $stats" >&2
      status=1
    else
      echo "update-catalogues: i18n/man/$(basename "$po"): $stats"
    fi
  done
else
  cp i18n/man/thrummer-man.pot "$work/man-before.pot" 2>/dev/null || true
  po4a --no-translations --srcdir . --destdir . i18n/man/po4a.conf >/dev/null
  # Keep the old template (and its date) when its texts did not change.
  if [[ -f $work/man-before.pot ]] && cmp -s <(texts "$work/man-before.pot") <(texts i18n/man/thrummer-man.pot); then
    cp "$work/man-before.pot" i18n/man/thrummer-man.pot
  fi
fi
exit $status
