// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/EQPreset.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace {

using state::EQPreset;
using Gains = std::vector<double>;

TEST(EQPreset, AllListsTheNinePresetsInMenuOrderWithTheirGains) {
  // Written out as literals, so that a changed gain, name or position in the presets fails here
  // instead of changing both sides together.
  const std::vector<EQPreset> expected = {
      {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Bass Boost", {7, 6, 5, 3, 1, 0, 0, 0, 0, 0}},
      {"Treble Boost", {0, 0, 0, 0, 0, 1, 2, 4, 5, 6}},
      {"Vocal", {-2, -1, 0, 2, 4, 4, 3, 1, 0, -1}},
      {"Loudness", {6, 4, 2, 0, -1, 0, 1, 3, 5, 6}},
      {"Rock", {5, 4, 3, 1, -1, -1, 1, 3, 4, 4}},
      {"Electronic", {6, 5, 2, 0, -1, 0, 1, 2, 4, 5}},
      {"Classical", {4, 3, 2, 0, 0, 0, -1, -1, 2, 3}},
      {"Podcast", {-4, -3, -2, 1, 3, 4, 4, 3, 1, -2}},
  };
  const auto all = EQPreset::all();
  // Has to stop the test on a mismatch, because the loops below index `expected` and `members` up
  // to all.size().
  ASSERT_EQ(all.size(), expected.size());
  // A set drops duplicates, so nine ids at the end mean that no two presets share one.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i], expected[i]) << i;
    ids.insert(all[i].id());
  }
  EXPECT_EQ(ids.size(), 9u);

  // In the same order as the table above, so each named constant is checked against its entry in
  // the list.
  const EQPreset* members[] = {&EQPreset::flat,       &EQPreset::bassBoost, &EQPreset::trebleBoost,
                               &EQPreset::vocal,      &EQPreset::loudness,  &EQPreset::rock,
                               &EQPreset::electronic, &EQPreset::classical, &EQPreset::podcast};
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(*members[i], all[i]) << i;
}

TEST(EQPreset, NamedMatchesExactlyAndFallsBackToFlat) {
  struct Case {
    std::string name;
    std::string expectedName;
  };
  // The last name is built with an explicit length to keep its embedded zero byte. Without the
  // length it would end at that byte, become plain "Rock" and match.
  const Case cases[] = {
      {"Rock", "Rock"},       {"Bass Boost", "Bass Boost"},
      {"Podcast", "Podcast"}, {"Flat", "Flat"},
      {"rock", "Flat"},       {" Rock", "Flat"},
      {"Rock ", "Flat"},      {"", "Flat"},
      {"BassBoost", "Flat"},  {std::string("Rock\0x", 6), "Flat"},
  };
  for (const auto& c : cases) {
    const EQPreset got = EQPreset::named(c.name);
    EXPECT_EQ(got.name, c.expectedName) << '"' << c.name << '"';
    // Compares whole presets, so a fallback has to bring Flat's gains along with its name.
    EXPECT_EQ(got, EQPreset::named(c.expectedName)) << '"' << c.name << '"';
  }
  EXPECT_EQ(EQPreset::named("Rock").gains, (Gains{5, 4, 3, 1, -1, -1, 1, 3, 4, 4}));
  EXPECT_EQ(EQPreset::named("nothing"), EQPreset::flat);
  EXPECT_EQ(EQPreset::named("nothing").gains, Gains(10, 0.0));
}

TEST(EQPreset, EqualityAndHashingFollowNameThenGains) {
  const std::hash<EQPreset> hash;
  const EQPreset rock = EQPreset::rock;
  EQPreset rockEdited = rock;
  rockEdited.gains[9] = 3;
  EXPECT_NE(rock, rockEdited);
  // The first nine gains agree with Rock's; the different length alone has to make the presets
  // unequal.
  EXPECT_NE(rock, (EQPreset{"Rock", Gains(rock.gains.begin(), rock.gains.end() - 1)}));
  EXPECT_NE(rock, (EQPreset{"Classic Rock", rock.gains}));

  // 0.0 and -0.0 compare equal but differ in their bits. Equal presets must hash equally, so a
  // hash over the raw bits would break the unordered set.
  const EQPreset zero{"Z", {0.0, 0.0}};
  const EQPreset negativeZero{"Z", {-0.0, 0.0}};
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(hash(zero), hash(negativeZero));
  EXPECT_EQ(hash(EQPreset::named("Flat")), hash(EQPreset::named("unknown")));

  std::unordered_set<EQPreset> set(EQPreset::all().begin(), EQPreset::all().end());
  EXPECT_EQ(set.size(), 9u);
  EXPECT_TRUE(set.contains(EQPreset::named("Vocal")));
  // The name "Rock" is in the set, but the edited last gain makes this a different key.
  EXPECT_FALSE(set.contains(rockEdited));
}

}  // namespace
