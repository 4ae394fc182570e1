// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/Uuid.h"

#include <random>

namespace coreaudio {

// Makes random UUIDs and writes them as text. Each thread keeps its own generator, so calls share
// no state and need no lock; two 64-bit draws fill the 16 bytes.
Uuid Uuid::random() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  Uuid uuid;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = generator();
    for (int i = 0; i < 8; ++i, bits >>= 8)
      uuid.bytes[half * 8 + i] = static_cast<std::uint8_t>(bits);
  }
  // The masks keep the random low bits and set the fixed high ones: 0xB7 becomes 0x47 here, and
  // 0xFF becomes 0xBF in byte 8.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // variant 1
  return uuid;
}

std::string Uuid::text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each byte gives two digits, so the hyphens follow digits 8, 12, 16 and 20.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace coreaudio
