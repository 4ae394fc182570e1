// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray's context menu. Many trays show a menu on click and never deliver
// the activation the popover needs, so the menu carries the core controls too:
// processing on/off, the output device, the equaliser and its preset (the
// built-ins, then the user's), importing and exporting presets, a few boost
// settings, the applications processed or left alone, and quit, after the
// panel as the first entry. Every entry acts through the same
// AppState operations as the panel. Main thread.

#include <functional>
#include <memory>
#include <vector>

#include "platform/appkit/StatusBar.h"

namespace state {
class AppState;
}

namespace shell {

// The boost settings the menu offers, in percent.
inline constexpr double kTrayBoostPresets[] = {100, 150, 200, 300};

struct TrayMenuActions {
  std::function<void()> openPanel;
  std::function<void()> quit;
  // "Import…" and "Export…"; an entry without its action is disabled.
  std::function<void()> importPreset;
  std::function<void()> exportPreset;
};

// The menu for the model as it is now. The entries hold the model weakly.
std::vector<appkit::MenuItem> trayMenuItems(const std::shared_ptr<state::AppState>& state,
                                            const TrayMenuActions& actions);

}  // namespace shell
