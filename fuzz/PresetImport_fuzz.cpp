// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: a file handed to "Import…" (or --preset-file), on arbitrary
// contents. It is read as a preset file or as a GraphicEQ curve and, when it
// is one, fitted to the bands; a usable result must carry ten finite gains
// within the preset file's range, a finite preamp and a boost within the
// slider's. Crashes, hangs, sanitizer reports and a result outside those
// bounds are the findings.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "state/PresetImport.h"
#include "state/UserPresets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto imported = state::readPresetImport(text, "fuzz.txt", 48000.0);
  if (const auto* import = std::get_if<state::PresetImport>(&imported)) {
    if (import->preset.gains.size() != 10) std::abort();
    for (double gain : import->preset.gains)
      if (!std::isfinite(gain) || std::fabs(gain) > state::kMaxPresetFileGainDB) std::abort();
    if (import->fit) {
      if (!std::isfinite(import->fit->preampDB) || !std::isfinite(import->fit->rmsErrorDB))
        std::abort();
      const double boost = state::boostWithPreamp(100, import->fit->preampDB);
      if (!(boost >= state::kImportLowestBoost && boost <= state::kImportHighestBoost))
        std::abort();
    }
  }
  return 0;
}
