// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The model's problems (state/Problem.h) in the user's language: the panel's
// error line and name dialog, and the bus's refusals. Without a translation
// each reads as its English text. Names, devices' and services' texts inside
// stay as they are. Main thread (the installed translators).

#include <QString>

#include "state/Problem.h"

namespace ui {

QString problemText(const state::Problem& problem);

}  // namespace ui
