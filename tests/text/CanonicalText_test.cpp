// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/Canonical.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds pairs of UTF-8 strings to the text library and checks that canonical equivalence, hash and
// decomposition agree with each other. The parameterised suite takes a pair with its expected
// verdict, while the plain tests below compare the decomposed bytes themselves. Nothing is shared
// between cases, so they can run in whatever order.
struct Pair {
  const char* what;
  std::string a;
  std::string b;
  bool equivalent;
};

class CanonicalEquivalence : public testing::TestWithParam<Pair> {};

TEST_P(CanonicalEquivalence, ComparesByDecompositionAndHashesAlike) {
  const Pair& pair = GetParam();
  EXPECT_EQ(text::canonicallyEquivalent(pair.a, pair.b), pair.equivalent);
  // The comparison must give the same verdict with its arguments swapped.
  EXPECT_EQ(text::canonicallyEquivalent(pair.b, pair.a), pair.equivalent);
  // Different texts may still collide in a hash, so equal hashes are required of equivalent pairs
  // and unequal ones are left unchecked.
  if (pair.equivalent) {
    EXPECT_EQ(text::canonicalHash(pair.a), text::canonicalHash(pair.b));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CanonicalEquivalence,
    testing::Values(
        Pair{"precomposed e acute vs e + combining acute", "Caf\u00E9", "Cafe\u0301", true},
        Pair{"Hangul LVT syllable vs its three jamo", "\uD55C", "\u1112\u1161\u11AB", true},
        Pair{"Hangul LV syllable vs its two jamo", "\uAC00", "\u1100\u1161", true},
        Pair{"two combining marks in either order", "a\u0323\u0301", "a\u0301\u0323", true},
        Pair{"marks of equal class keep their order", "a\u0301\u0300", "a\u0300\u0301", false},
        Pair{"precomposed letter with a mark vs fully decomposed", "\u1EC7", "e\u0323\u0302", true},
        Pair{"singleton decomposition (Angstrom sign)", "\u212B", "\u00C5", true},
        Pair{"different letters", "e", "\u00E9", false},
        Pair{"compatibility forms are not canonical", "\uFB01", "fi", false},
        Pair{"identical invalid bytes", "USB \xFF", "USB \xFF", true},
        Pair{"different invalid bytes", "\xFF", "\xFE", false},
        Pair{"truncated sequence vs the full character", "\xC3", "\u00E9", false},
        Pair{"overlong encoding is not the character", "\xC0\xAF", "/", false},
        Pair{"an encoded surrogate compares by its bytes", "\xED\xA0\x80", "\xED\xA0\x80", true}),
    [](const testing::TestParamInfo<Pair>& info) { return "case" + std::to_string(info.index); });

TEST(CanonicalDecomposition, DecomposesAndOrdersToTheExpectedBytes) {
  EXPECT_EQ(text::canonicalDecomposition("\u00E9"), "e\u0301");
  EXPECT_EQ(text::canonicalDecomposition("\uD55C"), "\u1112\u1161\u11AB");
  // Dot below (class 220) sorts before acute (230), even without a starter.
  EXPECT_EQ(text::canonicalDecomposition("\u0301\u0323"), "\u0323\u0301");
  // Plain ASCII has nothing to decompose and comes back as it was.
  EXPECT_EQ(text::canonicalDecomposition("Built-in Output"), "Built-in Output");
}

TEST(CanonicalDecomposition, ReturnsInvalidUtf8Unchanged) {
  // The literal is split after \xE9 because a hex escape takes in as many hex digits as follow,
  // and the "a" of "aker" is one.
  const std::string bytes =
      "Sp\xE9"
      "aker\xF5\x80\x80\x80";
  EXPECT_EQ(text::canonicalDecomposition(bytes), bytes);
  // The explicit length of 3 carries the NUL and the "b" into the string; built from the bare
  // literal it would end after "a".
  EXPECT_EQ(text::canonicalDecomposition(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
