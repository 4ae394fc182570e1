// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/Canonical.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

namespace text {
namespace {

// Brings UTF-8 text to one canonical form, so that equivalence and hashing come down to its bytes.
// canonicalDecomposition decodes to code points, replaces each with its decomposition, sorts the
// combining marks and encodes the result; all-ASCII and malformed text comes back unchanged. The
// lookups are binary searches in constant tables, which must stay sorted by code point, with runs
// that do not overlap.
struct CombiningRun {
  char32_t first;
  char32_t last;
  std::uint8_t combiningClass;
};

// A slice of kDecompositionPool: the `length` code points from `offset` on replace `code`. They
// are not looked up again, so they have to be the full decomposition.
struct DecompositionEntry {
  char32_t code;
  std::uint16_t offset;
  std::uint8_t length;
};

#include "text/UnicodeTables.inc"

// Hangul syllables decompose by arithmetic rather than by table.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// That makes 588 syllables for each leading consonant and 11172 in all.
constexpr char32_t kTCount = 28, kNCount = 21 * kTCount, kSCount = 19 * kNCount;

std::uint8_t combiningClass(char32_t code) {
  // Finds the first run that starts after the code, then steps back to the one run that could hold
  // it; a code in a gap gets class 0.
  auto run = std::upper_bound(std::begin(kCombiningRuns), std::end(kCombiningRuns), code,
                              [](char32_t c, const CombiningRun& r) { return c < r.first; });
  if (run == std::begin(kCombiningRuns)) return 0;
  --run;
  return code <= run->last ? run->combiningClass : 0;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::vector<char32_t>> decode(std::string_view utf8) {
  std::vector<char32_t> codes;
  codes.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      codes.push_back(lead);
      ++i;
      continue;
    }
    int length = 0;
    // E0 and F0 raise the lower bound against overlong forms; ED lowers the upper one against
    // surrogates, F4 against values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return std::nullopt;
    }
    if (utf8.size() - i < std::size_t(length)) return std::nullopt;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    codes.push_back(code);
    i += length;
  }
  return codes;
}

// Does no checking of its own, so the code must be a valid one; U+00E9, for example, becomes C3
// A9.
void encode(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(char(code));
  } else if (code < 0x800) {
    out.push_back(char(0xC0 | (code >> 6)));
    out.push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(char(0xE0 | (code >> 12)));
    out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(char(0x80 | (code & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (code >> 18)));
    out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(char(0x80 | (code & 0x3F)));
  }
}

void appendDecomposition(char32_t code, std::vector<char32_t>& out) {
  if (code >= kSBase && code < kSBase + kSCount) {
    // U+D55C has index 10588: leading 18, vowel 0, trailing 4, giving U+1112, U+1161, U+11AB.
    // Trailing 0 means the syllable has no final consonant.
    const char32_t index = code - kSBase;
    out.push_back(kLBase + index / kNCount);
    out.push_back(kVBase + (index % kNCount) / kTCount);
    if (index % kTCount != 0) out.push_back(kTBase + index % kTCount);
    return;
  }
  auto entry = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), code,
                                [](const DecompositionEntry& e, char32_t c) { return e.code < c; });
  if (entry == std::end(kDecompositions) || entry->code != code) {
    out.push_back(code);
    return;
  }
  out.insert(out.end(), kDecompositionPool + entry->offset,
             kDecompositionPool + entry->offset + entry->length);
}

// Canonical ordering: within each run of combining marks (class > 0), a stable
// sort by class; a starter (class 0) ends a run.
void reorder(std::vector<char32_t>& codes) {
  std::size_t i = 0;
  while (i < codes.size()) {
    if (combiningClass(codes[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < codes.size() && combiningClass(codes[end]) != 0) ++end;
    // Stable because the order of marks within one class carries meaning. U+0301 (class 230)
    // followed by U+0323 (class 220) is swapped.
    std::stable_sort(codes.begin() + i, codes.begin() + end,
                     [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
    i = end;
  }
}

}  // namespace

std::string canonicalDecomposition(std::string_view utf8) {
  // ASCII has neither decompositions nor combining marks, so such text is its own result.
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(utf8);
  const auto codes = decode(utf8);
  if (!codes) return std::string(utf8);
  std::vector<char32_t> decomposed;
  decomposed.reserve(codes->size() * 2);
  for (char32_t code : *codes) appendDecomposition(code, decomposed);
  // Runs after the whole text is decomposed, since marks split off one character may have to swap
  // with marks that follow it.
  reorder(decomposed);
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2);
  for (char32_t code : decomposed) encode(code, out);
  return out;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  // Equal bytes decompose equally, which spares two conversions.
  if (a == b) return true;
  return canonicalDecomposition(a) == canonicalDecomposition(b);
}

// Hashes the decomposed form, so texts that canonicallyEquivalent accepts get the same hash.
std::size_t canonicalHash(std::string_view utf8) {
  return std::hash<std::string>{}(canonicalDecomposition(utf8));
}

}  // namespace text
