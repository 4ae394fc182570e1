// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unicode canonical equivalence for the texts the platform hands us (device
// UIDs and names): two texts that differ only in how accents or Hangul
// syllables are composed are the same text.
//
// Standard C++ only; pure functions, safe on any thread (not real-time: they
// allocate).

#include <string>
#include <string_view>

namespace text {

// Canonical decomposition (NFD) of UTF-8 text: every character fully
// decomposed, Hangul syllables included, and runs of combining marks put in
// canonical order. Text that is not valid UTF-8 is returned byte for byte, so
// such texts compare by their bytes.
std::string canonicalDecomposition(std::string_view utf8);

// True when both texts have the same canonical decomposition.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// Hash consistent with canonicallyEquivalent.
std::size_t canonicalHash(std::string_view utf8);

}  // namespace text
