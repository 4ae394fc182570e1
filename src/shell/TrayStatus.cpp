// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/TrayStatus.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "coreaudio/OutputDeviceManager.h"
#include "state/AppState.h"
#include "ui/PanelText.h"

namespace shell {

namespace {
// The literals are marked with QT_TRANSLATE_NOOP for the catalogue.
std::string translated(const char* text) {
  return QCoreApplication::translate("TrayToolTip", text).toStdString();
}
}  // namespace

std::string trayToolTipDetail(const state::AppState& state) {
  // While processing is off the other settings have no effect to report, so the detail ends here.
  if (!state.enabled()) return translated(QT_TRANSLATE_NOOP("TrayToolTip", "Off"));
  const std::string separator(ui::text::kCaptionSeparator);
  std::string detail = translated(QT_TRANSLATE_NOOP("TrayToolTip", "On"));
  const double boost = state.boostPercent();
  // A NaN or infinite boost is left out, as converting it to an integer is undefined. Decimals are
  // cut, not rounded: 149.9 shows as 149.
  if (std::isfinite(boost))
    detail += separator + QCoreApplication::translate("TrayToolTip", "Boost %1 %")
                              .arg(static_cast<long long>(std::trunc(boost)))
                              .toStdString();
  if (state.eqEnabled()) detail += separator + state.presetName();
  detail += separator + ui::text::deviceName(state.resolvedOutputUID(), state.devices().devices());
  return detail;
}

double boostAfterWheel(double current, int notches, ui::ClosedRange range) {
  // clamp would let NaN through, so a non-finite boost starts from 100.
  if (!std::isfinite(current)) current = 100;
  double value = std::clamp(current, range.lowerBound, range.upperBound);
  for (int i = 0; i < std::abs(notches); ++i) {
    // From 152, 152 / 5 is 30.4: up gives 31 * 5 = 155, down 30 * 5 = 150. The 1e-9 makes a
    // quotient a hair off 30 count as 30, so a notch is not lost to rounding.
    const double onGrid = value / kBoostWheelStep;
    // From off the grid, a notch goes to the next multiple in its direction.
    value = notches > 0 ? (std::floor(onGrid + 1e-9) + 1) * kBoostWheelStep
                        : (std::ceil(onGrid - 1e-9) - 1) * kBoostWheelStep;
    // Clamped after each notch: up from 300 gives 305, then 300 again.
    value = std::clamp(value, range.lowerBound, range.upperBound);
  }
  return value;
}

}  // namespace shell
