// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/TrayMenu.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "coreaudio/OutputDeviceManager.h"
#include "state/AppState.h"
#include "ui/PanelText.h"

namespace shell {

namespace {

using appkit::MenuItem;

// The literals are marked with QT_TRANSLATE_NOOP for the catalogue.
std::string translated(const char* text) {
  // The context must equal the one in the QT_TRANSLATE_NOOP marks below; with another one the
  // lookup finds nothing and the English text is shown.
  return QCoreApplication::translate("TrayMenu", text).toStdString();
}

MenuItem action(std::string title, std::function<void()> callback) {
  MenuItem item;
  item.title = std::move(title);
  item.action = std::move(callback);
  return item;
}

// The mark only pictures the state at build time. What a click does is up to `callback`, which is
// why this serves both for switches that flip and for one-of-several choices.
MenuItem toggle(std::string title, bool on, std::function<void()> callback) {
  MenuItem item = action(std::move(title), std::move(callback));
  item.mark = on ? MenuItem::Mark::checked : MenuItem::Mark::unchecked;
  return item;
}

MenuItem submenu(std::string title, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = MenuItem::Kind::submenu;
  item.title = std::move(title);
  item.items = std::move(items);
  return item;
}

// Runs `body` on the model while it exists.
template <class F>
std::function<void()> onState(const std::shared_ptr<state::AppState>& state, F body) {
  // A weak pointer, so a menu that is still held somewhere does not keep the model alive. The lock
  // keeps it alive while `body` runs; once the model is gone a click does nothing.
  return [weak = std::weak_ptr<state::AppState>(state), body] {
    if (auto strong = weak.lock()) body(*strong);
  };
}

// Case folded for sorting; identifiers are mostly ASCII file names.
std::string folded(std::string text) {
  // Only the bytes A to Z change, so multi-byte UTF-8 sequences stay intact. The result is a sort
  // key; the menu shows the name as it was.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The mode switch, then the applications that play now and the listed ones,
// each checked while it is processed. A click on one flips whether it is
// listed, which is what flips its check mark in either mode.
std::vector<MenuItem> applicationItems(const std::shared_ptr<state::AppState>& state) {
  const state::AppState& s = *state;
  using state::AppListMode;
  std::vector<MenuItem> items;
  // The two mode entries set their mode outright instead of flipping it, so a click on the one
  // already checked keeps the mode.
  items.push_back(
      toggle(translated(QT_TRANSLATE_NOOP("TrayMenu", "Process all but the unchecked")),
             s.appListMode() == AppListMode::exclude,
             onState(state, [](state::AppState& st) { st.setAppListMode(AppListMode::exclude); })));
  items.push_back(
      toggle(translated(QT_TRANSLATE_NOOP("TrayMenu", "Process only the checked")),
             s.appListMode() == AppListMode::only,
             onState(state, [](state::AppState& st) { st.setAppListMode(AppListMode::only); })));
  items.push_back(MenuItem::separator());

  const std::vector<std::string>& listed = s.appList();
  // Starts from a copy of the playing applications and adds the listed ones not yet in it. An
  // application that is listed but silent thus stays in the menu and can be unlisted.
  std::vector<std::string> names = s.playingApplications();
  for (const std::string& name : listed)
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  // In a stable order, so an application that starts playing does not move
  // the others about.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Names that differ only in ASCII case compare equal and keep the order they had in `names`.
    return folded(a) < folded(b);
  });
  // Reached only when nothing plays and nothing is listed either. The placeholder is disabled and
  // has no action.
  if (names.empty()) {
    MenuItem none;
    none.title = translated(QT_TRANSLATE_NOOP("TrayMenu", "No application plays now"));
    none.enabled = false;
    items.push_back(std::move(none));
  }
  for (const std::string& name : names) {
    const bool isListed = std::find(listed.begin(), listed.end(), name) != listed.end();
    // In `only` mode a listed application is processed (true == true) and an unlisted one is not.
    // In `exclude` mode the right side is false, so it turns round: listed gives unchecked,
    // unlisted gives checked.
    const bool processed = isListed == (s.appListMode() == AppListMode::only);
    // The list is searched again at the click, since it may have changed after the menu was built.
    // The name is captured by value because `names` ends with this function.
    items.push_back(toggle(name, processed, onState(state, [name](state::AppState& st) {
                             const auto& now = st.appList();
                             if (std::find(now.begin(), now.end(), name) != now.end())
                               st.removeFromAppList(name);
                             else
                               st.addToAppList(name);
                           })));
  }
  return items;
}

}  // namespace

// Marks, titles and enabled flags are worked out here once and do not follow the model; a later
// change shows only in a newly built menu. `state` must not be null. The callbacks in `actions`
// are copied into the entries.
std::vector<MenuItem> trayMenuItems(const std::shared_ptr<state::AppState>& state,
                                    const TrayMenuActions& actions) {
  const state::AppState& s = *state;
  std::vector<MenuItem> items;

  // First: GNOME's AppIndicator extension opens this menu on a click and
  // leaves the panel to a double click, so the panel is one entry away.
  items.push_back(
      action(translated(QT_TRANSLATE_NOOP("TrayMenu", "Open panel")), actions.openPanel));
  items.push_back(MenuItem::separator());

  // The flip starts from the value at the click, not from the mark shown, so a stale menu still
  // switches away from the current state.
  items.push_back(
      toggle(translated(QT_TRANSLATE_NOOP("TrayMenu", "Processing")), s.enabled(),
             onState(state, [](state::AppState& st) { st.setEnabled(!st.enabled()); })));
  items.push_back(MenuItem::separator());

  // devicePickerItems decides the order, the dividers and which entry is checked; the loop only
  // translates each kind into a menu item.
  std::vector<MenuItem> outputs;
  for (const auto& entry :
       ui::text::devicePickerItems(s.devices().devices(), s.deviceMode(), s.pinnedDeviceUID())) {
    using Kind = ui::text::DevicePickerItem::Kind;
    switch (entry.kind) {
      case Kind::divider:
        outputs.push_back(MenuItem::separator());
        break;
      case Kind::followDefault:
        outputs.push_back(toggle(
            translated(QT_TRANSLATE_NOOP("TrayMenu", "Follow system default")), entry.checked,
            onState(state, [](state::AppState& st) { st.followDefaultDevice(); })));
        break;
      case Kind::device:
        // The title is shown as it comes, untranslated. The UID is copied into the callback
        // because `entry` does not outlive the loop.
        outputs.push_back(
            toggle(entry.title, entry.checked,
                   onState(state, [uid = entry.uid](state::AppState& st) { st.pinDevice(uid); })));
        break;
    }
  }
  items.push_back(submenu(translated(QT_TRANSLATE_NOOP("TrayMenu", "Output")), std::move(outputs)));
  items.push_back(MenuItem::separator());

  items.push_back(
      toggle(translated(QT_TRANSLATE_NOOP("TrayMenu", "Equalizer")), s.eqEnabled(),
             onState(state, [](state::AppState& st) { st.setEqEnabled(!st.eqEnabled()); })));
  std::vector<MenuItem> presets;
  for (const auto& preset : state::EQPreset::all()) {
    // The callback keeps the name, not the preset, and looks it up at the click. A built-in is
    // found through the fixed set, a user preset below through the model, which gives its contents
    // as they are by then.
    presets.push_back(toggle(preset.name, preset.name == s.presetName(),
                             onState(state, [name = preset.name](state::AppState& st) {
                               st.applyPreset(state::EQPreset::named(name));
                             })));
  }
  // Added only when user presets follow, so the submenu does not end in a separator.
  if (!s.userPresets().empty()) presets.push_back(MenuItem::separator());
  for (const auto& preset : s.userPresets()) {
    presets.push_back(toggle(preset.name, preset.name == s.presetName(),
                             onState(state, [name = preset.name](state::AppState& st) {
                               st.applyPreset(st.presetNamed(name));
                             })));
  }
  MenuItem presetMenu =
      submenu(translated(QT_TRANSLATE_NOOP("TrayMenu", "Preset")), std::move(presets));
  // As in the panel: presets are picked while the equaliser is on.
  presetMenu.enabled = s.eqEnabled();
  items.push_back(std::move(presetMenu));

  items.push_back(toggle(translated(QT_TRANSLATE_NOOP("TrayMenu", "Remember per output device")),
                         s.rememberPerDevice(), onState(state, [](state::AppState& st) {
                           st.setRememberPerDevice(!st.rememberPerDevice());
                         })));
  MenuItem importItem =
      action(translated(QT_TRANSLATE_NOOP("TrayMenu", "Import\u2026")), actions.importPreset);
  // action() received a copy of the callback, so the original can still be tested here. Without
  // this an entry with an empty callback would look clickable.
  importItem.enabled = bool(actions.importPreset);
  items.push_back(std::move(importItem));
  MenuItem exportItem =
      action(translated(QT_TRANSLATE_NOOP("TrayMenu", "Export\u2026")), actions.exportPreset);
  exportItem.enabled = bool(actions.exportPreset);
  items.push_back(std::move(exportItem));

  std::vector<MenuItem> boosts;
  for (double percent : kTrayBoostPresets) {
    // Exact comparison is enough for whole percentages. A boost between the presets, such as 155,
    // leaves all the entries unchecked. The cast drops the decimals: 150.0 becomes "150%".
    boosts.push_back(
        toggle(std::to_string(int(percent)) + "%", s.boostPercent() == percent,
               onState(state, [percent](state::AppState& st) { st.setBoostPercent(percent); })));
  }
  items.push_back(submenu(translated(QT_TRANSLATE_NOOP("TrayMenu", "Boost")), std::move(boosts)));
  // Last but Quit: the ids of the entries after it move as applications
  // come and go.
  items.push_back(
      submenu(translated(QT_TRANSLATE_NOOP("TrayMenu", "Applications")), applicationItems(state)));
  items.push_back(MenuItem::separator());
  items.push_back(action(translated(QT_TRANSLATE_NOOP("TrayMenu", "Quit Thrummer")), actions.quit));
  return items;
}

}  // namespace shell
