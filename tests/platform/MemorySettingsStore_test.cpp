// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory store: the write log tests rely on, and the read rules that
// every backend shares.

#include "platform/defaults/MemorySettingsStore.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/defaults/ValueReads.h"

namespace {

using defaults::Array;
using defaults::MemorySettingsStore;
using defaults::Value;
using Op = MemorySettingsStore::Operation;

// Checks that the in-memory store logs each write with its operation, key and value, and that the
// shared read functions turn any kind of value into a number or flag. Setting an object to nullopt
// is logged like other writes and removes the key: one seeded key plus three new ones, less the
// removed one, leaves three.
TEST(MemorySettingsStore, LogsEveryWriteInOrderWithItsOperation) {
  MemorySettingsStore store({{"seeded", Value{1.0}}});
  EXPECT_TRUE(store.writes().empty()) << "seeding is not a write";

  store.setBool(true, "enabled");
  store.setDouble(250, "boostPercent");
  store.setObject(Value{std::string("Rock")}, "presetName");
  store.setObject(std::nullopt, "seeded");

  const std::vector<MemorySettingsStore::Write> expected{
      {Op::setBool, "enabled", Value{true}},
      {Op::setDouble, "boostPercent", Value{250.0}},
      {Op::setObject, "presetName", Value{std::string("Rock")}},
      {Op::setObject, "seeded", std::nullopt},
  };
  EXPECT_EQ(store.writes(), expected);
  EXPECT_EQ(store.contents().size(), 3u);
  EXPECT_FALSE(store.objectForKey("seeded"));
  EXPECT_EQ(store.doubleForKey("boostPercent"), 250.0);
}

TEST(ValueReads, NumbersFromEveryKind) {
  struct Case {
    Value value;
    std::optional<double> number;
    bool flag;
  };
  // Surrounding whitespace is ignored, so "  -12.5e1\t" reads as -12.5 x 10 = -125. Trailing
  // letters, inf, nan and a value beyond double's range (1e999) give no number. Strings read as
  // false here, even "+3" and "true", so a flag does not follow from the number reading.
  const Case cases[] = {
      {Value{2.5}, 2.5, true},
      {Value{0.0}, 0.0, false},
      {Value{true}, 1.0, true},
      {Value{false}, 0.0, false},
      {Value{std::string("  -12.5e1\t")}, -125.0, false},
      {Value{std::string("+3")}, 3.0, false},
      {Value{std::string("12abc")}, std::nullopt, false},
      {Value{std::string("inf")}, std::nullopt, false},
      {Value{std::string("nan")}, std::nullopt, false},
      {Value{std::string("1e999")}, std::nullopt, false},
      {Value{std::string("")}, std::nullopt, false},
      {Value{std::string("true")}, std::nullopt, false},
      {Value{Array{Value{1.0}}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The variant index in the message tells which kind of value failed.
    EXPECT_EQ(defaults::numberReading(c.value), c.number)
        << ::testing::PrintToString(c.value.data.index());
    EXPECT_EQ(defaults::boolReading(c.value), c.flag);
  }
}

}  // namespace
