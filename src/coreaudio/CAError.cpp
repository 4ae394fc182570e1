// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/CAError.h"

#include <cstdint>
#include <utility>

namespace CA {

// Renders a platform status as readable text and builds the error message around it.
std::string fourCC(hal::OSStatus status) {
  const auto bits = static_cast<std::uint32_t>(status);
  std::string code;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>(bits >> shift);
    // One unprintable byte rejects the whole code: -50 is 0xFFFFFFCE, so its first byte 0xFF
    // yields "-50".
    if (byte < 0x20 || byte > 0x7E) return std::to_string(status);
    code.push_back(static_cast<char>(byte));
  }
  return code;
}

// The parameter is already moved from when description_ is built, hence this->context.
Error::Error(hal::OSStatus status, std::string context)
    : status(status),
      context(std::move(context)),
      description_("CoreAudio error " + std::to_string(status) + " (" + fourCC(status) +
                   ") during " + this->context) {}

}  // namespace CA
