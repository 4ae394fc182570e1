// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tray item says and does besides the panel: the tool tip's second
// line, and the boost the wheel over the icon sets. Main thread.

#include <string>

#include "ui/MenuContentView.h"

namespace state {
class AppState;
}

namespace shell {

// The boost slider's range, which the panel and the wheel share.
inline constexpr ui::ClosedRange kBoostRange{25, 300};
// One wheel notch over the icon moves the boost this far.
inline constexpr double kBoostWheelStep = 5;

// "Off", or "On · Boost 150 % · Rock · Speakers" (the preset only while the
// equaliser is on): the state at a glance, under the tool tip's title.
std::string trayToolTipDetail(const state::AppState& state);

// The boost after `notches` notches of the wheel from `current`: to the next
// multiple of the step in that direction per notch, within `range`.
double boostAfterWheel(double current, int notches, ui::ClosedRange range = kBoostRange);

}  // namespace shell
