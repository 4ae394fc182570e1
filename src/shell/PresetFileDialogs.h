// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Import…" and "Export…" of the tray menu: the file dialogs around the
// preset file format and the fit of correction curves (state/PresetImport.h).
// Main thread; the dialogs are modal.

#include <memory>
#include <string>

#include "state/CurveFit.h"

namespace state {
class AppState;
}

namespace shell {

// Asks for a file: a .thrummer-preset.json is added as a user preset and
// applied; a GraphicEQ curve is fitted at the engine's current rate, the fit
// shown for confirmation (with its RMS error), then added and applied with
// its preamp folded into the boost. Errors are shown, nothing changes.
void importPresetInteractively(const std::shared_ptr<state::AppState>& state);
// Asks where to save the current bands as a .thrummer-preset.json named
// after the current preset.
void exportPresetInteractively(const std::shared_ptr<state::AppState>& state);

// The confirmation's text for a fitted curve (translated).
std::string fitConfirmationText(const std::string& name, const state::BandFit& fit,
                                double boostBefore, double boostAfter);

}  // namespace shell
