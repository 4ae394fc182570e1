// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Random (version 4) UUIDs for the platform objects we create.

#include <array>
#include <cstdint>
#include <string>

namespace coreaudio {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Any thread. A fresh version 4, variant 1 UUID from a generator seeded
  // once per thread by std::random_device.
  static Uuid random();

  // The standard text form: 32 upper-case hexadecimal digits in groups of
  // 8-4-4-4-12 joined by hyphens (36 characters).
  std::string text() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace coreaudio
