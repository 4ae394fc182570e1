// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/RenderOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using render::parseRenderOptions;
using Args = std::vector<std::string>;
using Gains = std::vector<double>;

// Ten zeros are expected wherever a command line names neither a preset nor its own gains. The
// vectors are compared whole, so a result with nine or eleven bands fails as surely as one with a
// wrong value.
const Gains kFlat(10, 0.0);
const Gains kRock{5, 4, 3, 1, -1, -1, 1, 3, 4, 4};

// A row is parsed once and compared field by field, so it also pins the defaults of the options it
// leaves out: boost 100, equalizer off, gains Flat, blocks of 512 frames.
TEST(RenderOptions, ParsesValidCommandLines) {
  struct Case {
    Args args;
    double boostPercent;
    // Choosing a preset or giving gains turns the equalizer on by itself, and an explicit --eq
    // overrules that. Rock with --eq off keeps Rock's gains but yields false; --eq on alone yields
    // true with flat gains.
    bool eqEnabled;
    Gains gains;
    // Holds the preset's name, or "custom" when the gains came from --gains.
    std::string label;
    std::int64_t blockFrames;
  };
  // The rows mix "--name value" with "--name=value" and put options before the files as well as
  // after. Number forms are lenient: "250%" gives 250, "1e2" gives 100, and in a gain list " -1.5,
  // +2" gives -1.5 and 2. Boosts 0 and 1000 and the gain -24 sit on their limits and pass. After
  // "--", words with leading dashes are file names.
  const Case cases[] = {
      {{"in.wav", "out.wav"}, 100, false, kFlat, "Flat", 512},
      {{"in.wav", "out.wav", "--preset", "Rock"}, 100, true, kRock, "Rock", 512},
      {{"--preset=Rock", "in.wav", "out.wav", "--eq", "off"}, 100, false, kRock, "Rock", 512},
      {{"in.wav", "out.wav", "--eq", "on"}, 100, true, kFlat, "Flat", 512},
      {{"in.wav", "out.wav", "--boost", "150"}, 150, false, kFlat, "Flat", 512},
      {{"in.wav", "out.wav", "--boost=250%"}, 250, false, kFlat, "Flat", 512},
      {{"in.wav", "out.wav", "--boost", "0"}, 0, false, kFlat, "Flat", 512},
      {{"in.wav", "out.wav", "--boost", "1000"}, 1000, false, kFlat, "Flat", 512},
      {{"in.wav", "out.wav", "--boost", "1e2"}, 100, false, kFlat, "Flat", 512},
      {{"in.wav", "out.wav", "--gains", "1,2,3,4,5,6,7,8,9,10"},
       100,
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "custom",
       512},
      {{"in.wav", "out.wav", "--gains", " -1.5, +2,0,0,0,0,0,0,0,-24 "},
       100,
       true,
       {-1.5, 2, 0, 0, 0, 0, 0, 0, 0, -24},
       "custom",
       512},
      {{"in.wav", "out.wav", "--preset", "Bass Boost", "--block", "1"},
       100,
       true,
       {7, 6, 5, 3, 1, 0, 0, 0, 0, 0},
       "Bass Boost",
       1},
      {{"in.wav", "out.wav", "--block=4096"}, 100, false, kFlat, "Flat", 4096},
      {{"--", "-in.wav", "--out.wav"}, 100, false, kFlat, "Flat", 512},
  };
  for (const Case& c : cases) {
    const auto result = parseRenderOptions(c.args);
    // Has to be an ASSERT because the next line dereferences the optional. Printing args[0] relies
    // on the rows having at least one argument.
    ASSERT_TRUE(result.options) << c.args[0] << " ...: " << result.error;
    const auto& o = *result.options;
    EXPECT_FALSE(o.showHelp);
    EXPECT_EQ(o.boostPercent, c.boostPercent);
    EXPECT_EQ(o.eqEnabled, c.eqEnabled);
    EXPECT_EQ(o.gainsDB, c.gains);
    EXPECT_EQ(o.gainsLabel, c.label);
    EXPECT_EQ(o.blockFrames, c.blockFrames);
  }
  // The table has no column for the paths, so their order, input first and output second, is
  // checked here, together with names that begin with dashes.
  const auto plain = parseRenderOptions({"a.flac", "b.wav"});
  EXPECT_EQ(plain.options->inputPath, "a.flac");
  EXPECT_EQ(plain.options->outputPath, "b.wav");
  const auto dashed = parseRenderOptions({"--", "-in.wav", "--out.wav"});
  EXPECT_EQ(dashed.options->inputPath, "-in.wav");
  EXPECT_EQ(dashed.options->outputPath, "--out.wav");
}

// Help is answered even when an earlier argument is bad: "--preset bogus --help" returns options,
// not the unknown-preset error.
TEST(RenderOptions, HelpWinsOverEverythingElse) {
  for (const Args& args :
       {Args{"--help"}, Args{"-h"}, Args{"in.wav", "--preset", "bogus", "--help"}}) {
    const auto result = parseRenderOptions(args);
    ASSERT_TRUE(result.options);
    EXPECT_TRUE(result.options->showHelp);
  }
  // Behind "--" the word "--help" is the input file, so two files are present and no help is asked
  // for.
  EXPECT_FALSE(parseRenderOptions({"--", "--help", "out.wav"}).options->showHelp);
  const std::string usage = render::renderUsage("thrummer-render");
  for (const char* text :
       {"--boost PERCENT", "--preset NAME", "--gains", "--eq on|off", "--block FRAMES",
        "Bass Boost", "Podcast.", "Exit status", "--version"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
  // Measures the text line by line without the newline, in bytes rather than characters. Stepping
  // one past each '\n' brings start to the size at the end, which relies on the last line being
  // terminated too.
  std::size_t start = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

// Fixes the precedence: help first, then version, then errors. "--boost x -v" therefore reports
// the version although x is no percentage.
TEST(RenderOptions, VersionComesAfterHelpAndBeforeEverythingElse) {
  for (const Args& args : {Args{"--version"}, Args{"-v"}, Args{"in.wav", "--boost", "x", "-v"}}) {
    const auto result = parseRenderOptions(args);
    ASSERT_TRUE(result.options);
    EXPECT_TRUE(result.options->showVersion);
  }
  // Help wins even when it stands after --version, so the order of the two words does not matter.
  EXPECT_TRUE(parseRenderOptions({"--version", "--help"}).options->showHelp);
  EXPECT_FALSE(parseRenderOptions({"--", "--version", "out.wav"}).options->showVersion);
  EXPECT_EQ(render::renderVersion("thrummer-render"), "thrummer-render 0.1.0\n");
}

// A refusal leaves options empty and puts the reason in error. The rows check fragments of that
// text, so wording around them may change freely.
TEST(RenderOptions, RefusesBadCommandLinesWithAClearMessage) {
  struct Case {
    Args args;
    // Substrings that must all occur in the message; their order is not checked.
    std::vector<std::string> messageParts;
  };
  // Some rows depend on how text is split. An empty gain list counts as one value, hence "got 1",
  // and a trailing comma makes an empty tenth value, so the message points at value 10 instead of
  // the count. In "--boost -5" the -5 is taken as the value, not as an option. A lone "-" is
  // refused even behind "--".
  const Case cases[] = {
      {{}, {"expected an input file and an output file, got 0"}},
      {{"in.wav"}, {"got 1"}},
      {{"a", "b", "c"}, {"got 3"}},
      {{"in.wav", "out.wav", "--preset", "rock"},
       {"unknown preset \"rock\"", "did you mean \"Rock\"?",
        "valid presets: Flat, Bass Boost, Treble Boost, Vocal, Loudness, Rock, Electronic, "
        "Classical, Podcast"}},
      {{"in.wav", "out.wav", "--preset", "Disco"},
       {"unknown preset \"Disco\"; valid presets: Flat"}},
      {{"in.wav", "out.wav", "--preset", ""}, {"unknown preset \"\""}},
      {{"in.wav", "out.wav", "--gains", "1,2,3"}, {"exactly 10", "got 3"}},
      {{"in.wav", "out.wav", "--gains", "0,0,0,0,0,0,0,0,0,0,0"}, {"exactly 10", "got 11"}},
      {{"in.wav", "out.wav", "--gains", ""}, {"exactly 10", "got 1"}},
      {{"in.wav", "out.wav", "--gains", "0,0,0,x,0,0,0,0,0,0"}, {"value 4 (250 Hz)", "\"x\""}},
      {{"in.wav", "out.wav", "--gains", "0,0,0,0,0,0,0,0,0,"}, {"value 10 (16000 Hz)"}},
      {{"in.wav", "out.wav", "--gains", "nan,0,0,0,0,0,0,0,0,0"}, {"value 1 (31 Hz)"}},
      {{"in.wav", "out.wav", "--gains", "0,0,0,0,0,0,0,0,0,25"}, {"from -24 to 24"}},
      {{"in.wav", "out.wav", "--preset", "Rock", "--gains", "0,0,0,0,0,0,0,0,0,0"},
       {"cannot be used together"}},
      {{"in.wav", "out.wav", "--preset", "Rock", "--preset-file", "p.json"},
       {"cannot be used together"}},
      {{"in.wav", "out.wav", "--preset-file="}, {"--preset-file needs a file name"}},
      {{"in.wav", "out.wav", "--boost", "abc"}, {"--boost takes a percentage", "\"abc\""}},
      {{"in.wav", "out.wav", "--boost", "inf"}, {"--boost takes a percentage"}},
      {{"in.wav", "out.wav", "--boost", "0x20"}, {"--boost takes a percentage"}},
      {{"in.wav", "out.wav", "--boost", "-5"}, {"--boost takes a percentage"}},
      {{"in.wav", "out.wav", "--boost", "1001"}, {"from 0 to 1000"}},
      {{"in.wav", "out.wav", "--boost"}, {"--boost needs a value"}},
      {{"in.wav", "out.wav", "--eq", "yes"}, {"--eq takes on or off, not \"yes\""}},
      {{"in.wav", "out.wav", "--block", "0"}, {"--block takes a whole number"}},
      {{"in.wav", "out.wav", "--block", "12.5"}, {"--block takes a whole number"}},
      {{"in.wav", "out.wav", "--block", "2000000"}, {"from 1 to 1048576"}},
      {{"in.wav", "out.wav", "--volume", "3"}, {"unknown option --volume"}},
      {{"in.wav", "out.wav", "-x"}, {"unknown option -x"}},
      {{"-", "out.wav"}, {"standard input and output are not supported"}},
      {{"--", "in.wav", "-"}, {"standard input and output are not supported"}},
      {{"in.wav", ""}, {"must not be empty"}},
  };
  for (const Case& c : cases) {
    const auto result = parseRenderOptions(c.args);
    // Brackets keep empty arguments visible in a failure: {"in.wav", ""} prints as [in.wav][].
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    ASSERT_FALSE(result.options) << joined;
    for (const auto& part : c.messageParts) {
      EXPECT_NE(result.error.find(part), std::string::npos)
          << joined << ": \"" << result.error << "\" lacks \"" << part << "\"";
    }
  }
}

}  // namespace
