// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/EngineLog.h"

#include "thrummer/BuildConfig.h"

namespace audio {

logging::Logger& engineLog() {
  // Initialisation of a local static is thread-safe, so racing first calls share one logger.
  static logging::Logger logger(thrummer::build::kAppId, "engine");
  return logger;
}

}  // namespace audio
