// SPDX-License-Identifier: GPL-3.0-or-later
// The user's own presets: the name rules, save/rename/delete/apply, what the
// store holds afterwards and what a stored list loads as.

// GCC 12 reports the moved-from alternatives of a nested std::variant as
// maybe uninitialised when building the stored values below; a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <functional>

#include "state/AppStateHarness.h"
#include "state/UserPresets.h"

namespace {

using defaults::Array;
using defaults::Object;
using defaults::Value;
using state::AppState;
using state::EQPreset;
using testsupport::AppStateHarness;
using Gains = std::vector<double>;
using Names = std::vector<std::string>;

// The two sets differ in each band and have opposite signs, so a check against one cannot pass on
// the other's gains. A preset takes ten values; the load and parse tests below use nine to get a
// refusal.
const Gains kMine{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const Gains kOther{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}
// Must stay above kSteps, which copies this string while it is being initialised: globals within
// one source file are initialised from top to bottom. The length limit counts characters, so these
// 128 bytes are accepted while 65 plain letters are refused.
const std::string k64Accents = repeated("\xC3\xA9", 64);  // 64 characters, 128 bytes

Value gainsValue(const Gains& gains) {
  Array array;
  for (double g : gains) array.push_back(Value{g});
  return Value{array};
}
// Builds one entry in the form the store holds, for seeding a list as well as for comparing one.
// The object is sized up front and filled by index, so another key needs a larger size too.
Value stored(const std::string& name, const Gains& gains) {
  Object object(2);
  object[0].key = "name";
  object[0].value.data = name;
  object[1].key = "bandGains";
  object[1].value = gainsValue(gains);
  Value value;
  value.data = std::move(object);
  return value;
}
// Taking the vector by value means the move iterators empty this function's own copy and not a
// caller's.
Value list(std::vector<Value> entries) {
  return Value{
      Array(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()))};
}

// Keeps the order of userPresets(), so comparing the result checks the order of the list along
// with its contents.
Names names(const AppState& state) {
  Names out;
  for (const auto& preset : state.userPresets()) out.push_back(preset.name);
  return out;
}

// A row is not independent: it starts from the state the row before it left, and the two "after"
// fields describe the whole state, not the change. Inserting or moving a row therefore alters what
// the later ones must expect.
struct Step {
  const char* what;
  std::function<std::optional<state::Problem>(AppState&)> run;
  bool accepted;
  Names presetsAfter;
  std::string presetNameAfter;
};

// One scenario, step by step, from a model that saved "Mine" (kMine) and
// then moved its bands to kOther.
const Step kSteps[] = {
    {"save a second name, trimmed",
     [](AppState& s) { return s.saveUserPreset("  Desk  "); },
     true,
     {"Mine", "Desk"},
     "Desk"},
    {"save a duplicate",
     [](AppState& s) { return s.saveUserPreset("Desk"); },
     false,
     {"Mine", "Desk"},
     "Desk"},
    {"duplicates ignore case",
     [](AppState& s) { return s.saveUserPreset("desk"); },
     false,
     {"Mine", "Desk"},
     "Desk"},
    {"save a built-in name",
     [](AppState& s) { return s.saveUserPreset("Rock"); },
     false,
     {"Mine", "Desk"},
     "Desk"},
    {"built-in names ignore case",
     [](AppState& s) { return s.saveUserPreset("bass boost"); },
     false,
     {"Mine", "Desk"},
     "Desk"},
    {"save an empty name",
     [](AppState& s) { return s.saveUserPreset(" \t"); },
     false,
     {"Mine", "Desk"},
     "Desk"},
    {"save 65 characters",
     [](AppState& s) { return s.saveUserPreset(std::string(65, 'x')); },
     false,
     {"Mine", "Desk"},
     "Desk"},
    {"save a control character",
     [](AppState& s) { return s.saveUserPreset("a\nb"); },
     false,
     {"Mine", "Desk"},
     "Desk"},
    {"save 64 two-byte characters",
     [](AppState& s) { return s.saveUserPreset(k64Accents); },
     true,
     {"Mine", "Desk", k64Accents},
     k64Accents},
    {"apply a user preset",
     [](AppState& s) {
       // This puts the bands back to kMine, and no later step sets other gains. That is why
       // "Couch", saved in the last step, holds kMine while "Desk", saved earlier, holds kOther.
       s.applyPreset(s.presetNamed("Mine"));
       // Applying reports no problem of its own, so an empty one is returned to fit the signature
       // of run.
       return std::optional<state::Problem>();
     },
     true,
     {"Mine", "Desk", k64Accents},
     "Mine"},
    {"rename to itself",
     [](AppState& s) { return s.renameUserPreset("Desk", "Desk"); },
     true,
     {"Mine", "Desk", k64Accents},
     "Mine"},
    {"rename to another's name",
     [](AppState& s) { return s.renameUserPreset("Desk", "MINE"); },
     false,
     {"Mine", "Desk", k64Accents},
     "Mine"},
    {"rename to a built-in",
     [](AppState& s) { return s.renameUserPreset("Desk", "Vocal"); },
     false,
     {"Mine", "Desk", k64Accents},
     "Mine"},
    {"rename a built-in",
     [](AppState& s) { return s.renameUserPreset("Rock", "Stone"); },
     false,
     {"Mine", "Desk", k64Accents},
     "Mine"},
    {"rename a missing one",
     [](AppState& s) { return s.renameUserPreset("Gone", "X"); },
     false,
     {"Mine", "Desk", k64Accents},
     "Mine"},
    {"rename the current one",
     [](AppState& s) { return s.renameUserPreset("Mine", "Couch"); },
     true,
     {"Couch", "Desk", k64Accents},
     "Couch"},
    {"rename another one",
     [](AppState& s) { return s.renameUserPreset("Desk", "Office"); },
     true,
     {"Couch", "Office", k64Accents},
     "Couch"},
    {"delete a missing one",
     [](AppState& s) { return s.deleteUserPreset("Desk"); },
     false,
     {"Couch", "Office", k64Accents},
     "Couch"},
    {"delete a built-in",
     [](AppState& s) { return s.deleteUserPreset("Flat"); },
     false,
     {"Couch", "Office", k64Accents},
     "Couch"},
    {"delete the current one keeps its label",
     [](AppState& s) { return s.deleteUserPreset("Couch"); },
     true,
     {"Office", k64Accents},
     "Couch"},
    {"its name is free again",
     [](AppState& s) { return s.saveUserPreset("Couch"); },
     true,
     {"Office", k64Accents, "Couch"},
     "Couch"},
};

TEST(UserPresets, SaveRenameDeleteAndApplyFollowTheNameRules) {
  AppStateHarness h;
  AppState& state = h.make();
  state.setBandGains(kMine);
  // An assertion and not an expectation, because the rows of kSteps all count on "Mine" being in
  // the list.
  ASSERT_EQ(state.saveUserPreset("Mine"), std::nullopt);
  EXPECT_EQ(state.presetName(), "Mine");
  // Moves the bands after saving, so that the presets saved by the first steps can be told apart
  // from "Mine" by their gains.
  state.setBandGains(kOther);

  for (const Step& step : kSteps) {
    const auto error = step.run(state);
    // No problem means the step was accepted. The text is fetched only if there is a problem,
    // since a wrongly accepted step has none to dereference.
    EXPECT_EQ(!error.has_value(), step.accepted)
        << step.what << ": " << (error ? state::englishText(*error) : "");
    // Checked after refused steps as well, which shows that a refusal changes neither the list nor
    // the current name.
    EXPECT_EQ(names(state), step.presetsAfter) << step.what;
    EXPECT_EQ(state.presetName(), step.presetNameAfter) << step.what;
  }
  // Applying "Mine" brought its gains back; every preset kept its own.
  EXPECT_EQ(state.bandGains(), kMine);
  // "Office" is the renamed "Desk", so this also shows that renaming carries the gains over.
  EXPECT_EQ(state.presetNamed("Office").gains, kOther);
  EXPECT_EQ(state.presetNamed("Couch").gains, kMine);
  // A deleted name resolves like any unknown one.
  EXPECT_EQ(state.presetNamed("Mine"), EQPreset::flat);

  // What the store holds: the same list, in order.
  const auto held = h.memory.objectForKey("userPresets");
  ASSERT_TRUE(held);
  EXPECT_EQ(*held,
            list({stored("Office", kOther), stored(k64Accents, kOther), stored("Couch", kMine)}));
}

TEST(UserPresets, ApplyingOneWorksLikeABuiltInAndEditingABandKeepsTheName) {
  AppStateHarness h;
  AppState& state = h.make();
  state.setBandGains(kMine);
  ASSERT_EQ(state.saveUserPreset("Mine"), std::nullopt);
  // Rock and the disabled equaliser move the name, the gains and the switch away from what is
  // expected below, so those checks can pass only through the second applyPreset. Clearing the
  // writes leaves just that call in the count.
  state.applyPreset(EQPreset::rock);
  state.setEqEnabled(false);
  h.memory.clearWrites();

  state.applyPreset(state.presetNamed("Mine"));
  EXPECT_EQ(state.presetName(), "Mine");
  EXPECT_EQ(state.bandGains(), kMine);
  EXPECT_TRUE(state.eqEnabled());
  // Index 9 is the last band, 10 in kMine; this reads it from the signal processor to show that
  // the gains got past the state's own copy.
  EXPECT_EQ(state.engine().dsp->bandGainsDB()[9], 10.0);
  EXPECT_EQ(h.memory.writes().size(), 3u * 8u) << "three persists of eight keys";

  // Works on a copy, so kMine still holds the saved gains when the preset is compared with it.
  Gains edited = kMine;
  edited[0] = -3;
  state.setBandGains(edited);
  EXPECT_EQ(state.presetName(), "Mine");
  EXPECT_EQ(state.presetNamed("Mine").gains, kMine) << "the preset itself is not changed";
}

struct LoadCase {
  const char* name;
  // Empty means the key is absent from the store, which is a different case from a key whose value
  // is not a list.
  std::optional<Value> userPresets;
  std::string presetName;
  Names expected;
  std::size_t keptAside;  // entries written back untouched
};

// In "BadEntriesAreKeptAside" only the fifth of seven entries loads. The others are a bare text,
// an "A" with nine gains, an empty name, a built-in name, an "a" that duplicates "A" but for case,
// and a name of 65 characters. The nine-gain "A" comes first but is unusable, so it does not claim
// the name. One loaded and six kept aside make up the seven.
const LoadCase kLoads[] = {
    {"NoKey", std::nullopt, "Flat", {}, 0},
    {"TwoPresets", list({stored("A", kMine), stored("B", kOther)}), "B", {"A", "B"}, 0},
    {"APresetNameNamingADeletedPreset", list({stored("A", kMine)}), "Gone", {"A"}, 0},
    {"BadEntriesAreKeptAside",
     list({Value{"text"}, stored("A", Gains(9, 1.0)), stored("", kMine), stored("Rock", kMine),
           stored("A", kMine), stored("a", kOther), stored(std::string(65, 'y'), kMine)}),
     "A",
     {"A"},
     6},
    {"NotAList", Value{"A"}, "Flat", {}, 0},
};

TEST(UserPresets, LoadTakesTheUsableEntriesAndWritesTheRestBack) {
  for (const LoadCase& c : kLoads) {
    AppStateHarness h;
    // The store has to be filled before make(), because the presets are expected to be loaded as
    // soon as the state exists.
    if (c.userPresets) h.memory.setObject(*c.userPresets, "userPresets");
    h.memory.setObject(Value{c.presetName}, "presetName");
    h.memory.clearWrites();
    AppState& state = h.make();
    EXPECT_EQ(names(state), c.expected) << c.name;
    EXPECT_EQ(state.presetName(), c.presetName) << c.name << ": the name is a label";
    // The writes were cleared before make(), so this shows that loading alone writes nothing back,
    // even when entries were unusable.
    EXPECT_TRUE(h.memory.writes().empty()) << c.name;

    // Changing an unrelated setting makes the state persist, which is the moment at which entries
    // kept aside could get lost.
    state.setBoostPercent(150);
    // From here to the end of the loop body this variable hides the list() helper.
    const auto list = h.memory.objectForKey("userPresets");
    if (!c.userPresets) {
      EXPECT_FALSE(list) << c.name;
      EXPECT_EQ(h.memory.writes().size(), 7u) << c.name << ": exactly the seven keys";
      continue;
    }
    ASSERT_TRUE(list) << c.name;
    if (!std::holds_alternative<Array>(c.userPresets->data)) {
      EXPECT_EQ(*list, *c.userPresets) << c.name << ": left alone";
      continue;
    }
    const auto& entries = std::get<Array>(list->data);
    // The count and the search below work together: the entries of a case all differ, so finding
    // each one in a list of the same length rules out both losses and additions. The order is left
    // open.
    ASSERT_EQ(entries.size(), c.expected.size() + c.keptAside) << c.name;
    for (const auto& entry : std::get<Array>(c.userPresets->data)) {
      EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end())
          << c.name << ": an entry was lost";
    }
  }
}

// With no preset left the key disappears instead of holding an empty list. The later persist
// writes seven keys, so it does not bring the key back.
TEST(UserPresets, TheLastDeleteRemovesTheKey) {
  AppStateHarness h;
  AppState& state = h.make();
  ASSERT_EQ(state.saveUserPreset("Only"), std::nullopt);
  EXPECT_TRUE(h.memory.objectForKey("userPresets"));
  ASSERT_EQ(state.deleteUserPreset("Only"), std::nullopt);
  EXPECT_FALSE(h.memory.objectForKey("userPresets"));
  h.memory.clearWrites();
  state.setBoostPercent(120);
  EXPECT_EQ(h.memory.writes().size(), 7u);
}

TEST(UserPresets, AddedPresetsGetAFreeName) {
  AppStateHarness h;
  AppState& state = h.make();
  struct Case {
    std::string fileName;
    std::string expected;
  };
  // The rows share one state, so earlier names are taken for later rows. "studio" clashes with
  // "Studio" and gets a number; a blank name and one with a control character both fall back to
  // "Imported", the second time numbered. Seventy letters are cut to 64, and when that name is
  // taken only 62 are kept, since " 2" needs the last two places.
  const Case cases[] = {
      {"Studio", "Studio"},
      {"studio", "studio 2"},
      {"Rock", "Rock 2"},
      {"  ", "Imported"},
      {"a\x01", "Imported 2"},
      {std::string(70, 'z'), std::string(64, 'z')},
      {std::string(64, 'z'), std::string(62, 'z') + " 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state.addUserPreset(EQPreset{c.fileName, kOther}), c.expected) << c.fileName;
    EXPECT_EQ(state.presetName(), c.expected);
    EXPECT_EQ(state.bandGains(), kOther);
  }
}

TEST(PresetFile, RoundTripsAndRefusesWhatIsNoPreset) {
  // A two-byte character, a fraction and negative gains are included because a careless writer or
  // reader would change them.
  const EQPreset mine{"Mine \xC3\xA9", {1.5, -2, 3, 4, 5, 6, 7, 8, 9, -12}};
  const auto back = state::parsePresetFile(state::presetFileText(mine));
  // The streamed std::get runs only when the assertion fails, and then the variant holds the
  // message.
  ASSERT_TRUE(std::holds_alternative<EQPreset>(back)) << std::get<std::string>(back);
  EXPECT_EQ(std::get<EQPreset>(back), mine);

  // From the fourth text on, each has a single defect: a missing name, a name that is a number,
  // nine gains, a gain given as text, a gain of 25, which is out of range, and gains that are an
  // object.
  const char* const refused[] = {
      "",
      "{",
      "[1, 2]",
      R"({"bandGains": [0,0,0,0,0,0,0,0,0,0]})",
      R"({"name": 3, "bandGains": [0,0,0,0,0,0,0,0,0,0]})",
      R"({"name": "x", "bandGains": [0,0,0,0,0,0,0,0,0]})",
      R"({"name": "x", "bandGains": [0,0,0,0,0,0,0,0,0,"1"]})",
      R"({"name": "x", "bandGains": [0,0,0,0,0,0,0,0,0,25]})",
      R"({"name": "x", "bandGains": {"a": 1}})",
  };
  for (const char* text : refused) {
    const auto parsed = state::parsePresetFile(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_FALSE(std::get<std::string>(parsed).empty());
  }
}

}  // namespace

namespace {

TEST(PresetImport, APresetFileOrAFittedCurveBecomesAUserPresetAndThePreampLowersTheBoost) {
  AppStateHarness h;
  AppState& state = h.make();
  state.setBoostPercent(150);

  const auto file = state::readPresetImport(state::presetFileText(EQPreset{"Desk", kMine}),
                                            "desk.thrummer-preset.json", 48000);
  ASSERT_TRUE(std::holds_alternative<state::PresetImport>(file)) << std::get<std::string>(file);
  EXPECT_FALSE(std::get<state::PresetImport>(file).fit);
  // The name comes from the text of the preset, "Desk", and not from the file name "desk".
  EXPECT_EQ(state.importPreset(std::get<state::PresetImport>(file)), "Desk");
  EXPECT_EQ(state.bandGains(), kMine);
  EXPECT_EQ(state.boostPercent(), 150) << "a preset file leaves the boost alone";

  // +6 dB at 1 kHz on a flat line: the fit lifts band 6 and asks for about
  // -6 dB of preamp, so the boost halves (150 % -> 75 %, rounded down).
  const auto curve = state::readPresetImport("GraphicEQ: 20 0; 500 0; 1000 6; 2000 0; 20000 0",
                                             "HD 600 GraphicEQ.txt", 48000);
  ASSERT_TRUE(std::holds_alternative<state::PresetImport>(curve)) << std::get<std::string>(curve);
  const auto& import = std::get<state::PresetImport>(curve);
  ASSERT_TRUE(import.fit);
  // A curve carries no name, so the file name without its ".txt" is used.
  EXPECT_EQ(import.preset.name, "HD 600 GraphicEQ");
  // Index 5 is band 6. The bounds here and on the preamp are loose because a fit only approximates
  // the curve.
  EXPECT_GT(import.preset.gains[5], 3);
  EXPECT_LT(import.fit->preampDB, -4);
  EXPECT_EQ(state.importPreset(import), "HD 600 GraphicEQ");
  EXPECT_EQ(state.presetName(), "HD 600 GraphicEQ");
  EXPECT_TRUE(state.eqEnabled());
  // Uses the preamp the fit really gave; 150 is the boost before this import. At exactly -6 dB the
  // factor is 0.501, giving 75.2 and so 75.
  EXPECT_EQ(state.boostPercent(), state::boostWithPreamp(150, import.fit->preampDB));
  // Checks the result without boostWithPreamp: it may not exceed the unrounded product. The small
  // margin allows for equality and floating-point error.
  EXPECT_LT(state.boostPercent(), 150 * std::pow(10, (import.fit->preampDB) / 20) + 1e-9);

  const auto refused = state::readPresetImport("GraphicEQ: 20 x", "bad.txt", 48000);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message free.
  EXPECT_EQ(std::get<std::string>(refused).rfind("not a GraphicEQ curve: ", 0), 0u);
}

TEST(PresetImport, ThePreampMovesTheBoostWithinTheSlidersRangeAndNeverRaisesIt) {
  struct Case {
    double boost, preamp, expected;
  };
  // The factor is 10^(preamp/20), rounded down after multiplying: 100 at -3 dB is 70.8, so 70. At
  // -20 dB 100 would drop to 10 but stops at 25, whereas a boost of 10 stays at 10, because the
  // lower limit must not lift it. 400 is capped at 300. The half row needs 50 even if
  // floating-point error lands just below it.
  const Case cases[] = {
      {100, 0, 100},  {100, 20 * std::log10(0.5), 50},
      {100, -3, 70},  {300, -20, 30},
      {100, -20, 25}, {10, -6, 10},
      {400, 0, 300},  {100, 3, 141},
  };
  for (const Case& c : cases)
    EXPECT_EQ(state::boostWithPreamp(c.boost, c.preamp), c.expected) << c.boost << " " << c.preamp;
}

}  // namespace
