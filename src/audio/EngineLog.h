// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "platform/log/Log.h"

namespace audio {

// The process-wide engine logger: subsystem = the application's reverse-DNS
// identifier, category "engine". Created on first use.
logging::Logger& engineLog();

}  // namespace audio
