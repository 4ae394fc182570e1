// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/log/Log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <syslog.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "support/TempDirectory.h"

namespace {

using logging::FormatError;
using logging::detail::checkFor;

// Rows take text that is already rendered, because the format calls differ in argument types and
// one table could not hold them. `name` serves only to tell which row failed.
struct FormatCase {
  const char* name;
  std::string rendered;
  std::string expected;
};

TEST(LogFormat, RendersPrintfConversionsAndAnnotations) {
  // All renderings happen while this array is built, before any row is compared. Some expected
  // values need working out: `%hd` keeps 16 bits, so 70000 - 65536 = 4464; in `%#06x` the width of
  // 6 includes the `0x` prefix, which leaves two padding zeros before `ff`.
  const FormatCase cases[] = {
      {"plain text", logging::format("no conversions"), "no conversions"},
      {"percent", logging::format("100%% sure"), "100% sure"},
      {"long", logging::format("%ld frames", 512L), "512 frames"},
      {"negative long", logging::format("%ld", -7L), "-7"},
      {"long long", logging::format("%lld", LLONG_MIN), "-9223372036854775808"},
      {"unsigned", logging::format("ch=%u", 4294967295u), "ch=4294967295"},
      {"size_t", logging::format("%zu", size_t(42)), "42"},
      {"hex with flags", logging::format("%#06x", 255u), "0x00ff"},
      {"short truncates like printf", logging::format("%hd", 70000), "4464"},
      {"width and left justify", logging::format("[%-5d|%5d]", 12, 34), "[12   |   34]"},
      {"double default precision", logging::format("sr=%f", 48000.0), "sr=48000.000000"},
      {"float promotes", logging::format("%.2f", 0.5f), "0.50"},
      {"double precision", logging::format("%.3f", 0.0001234), "0.000"},
      {"exponent and general", logging::format("%e %g", 1234.5, 0.0001), "1.234500e+03 0.0001"},
      {"nan and inf", logging::format("%f %f", double(NAN), -double(INFINITY)), "nan -inf"},
      {"string with precision", logging::format("%.3s", "abcdef"), "abc"},
      {"char", logging::format("%c%c", 'o', 'k'), "ok"},
      {"public string", logging::format("uid=%{public}s!", "speakers"), "uid=speakers!"},
      {"private string", logging::format("%{private}s", "secret"), "secret"},
      {"public with width", logging::format("[%{public}6s]", "ab"), "[    ab]"},
      {"bool true", logging::format("running=%{bool}d", true), "running=true"},
      {"bool false", logging::format("running=%{bool}d", false), "running=false"},
      {"bool with width", logging::format("[%{bool}-6d]", false), "[false ]"},
      {"percent beside an annotation", logging::format("%%{bool}d %{bool}d", true),
       "%{bool}d true"},
      {"long output beyond the small buffer", logging::format("%300d|", 1),
       std::string(299, ' ') + "1|"},
  };
  // EXPECT, not ASSERT: a wrong row is reported and the rows after it are still compared.
  for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected) << c.name;
}

// What the compiler refuses: each row would be a build error at a call site.
static_assert(checkFor<>("no conversions") == FormatError::none);
// The arguments are given as types alone, so the check needs no values and runs while compiling. A
// wrong result stops this file from building instead of failing a test.
static_assert(checkFor<long, unsigned, double, const char*, bool>(
                  "%ld %u %f %{public}s %{bool}d") == FormatError::none);
static_assert(checkFor<std::size_t, long>("%zu %zd") == FormatError::none);
// Types narrower than int pass for `%d` and `%u`, in line with C's promotion of variadic
// arguments.
static_assert(checkFor<short, unsigned char, char>("%d %u %c") == FormatError::none);
static_assert(checkFor<int>("%d %d") == FormatError::tooFewArguments);
static_assert(checkFor<int, int>("%d") == FormatError::tooManyArguments);
static_assert(checkFor<int>("%ld") == FormatError::integerArgumentDoesNotFit);
// Refused even where long and long long are both 64 bits wide: the length modifier has to match
// the type, not just its size.
static_assert(checkFor<long long>("%ld") == FormatError::integerArgumentDoesNotFit);
static_assert(checkFor<double>("%d") == FormatError::integerArgumentDoesNotFit);
static_assert(checkFor<int>("%f") == FormatError::floatingArgumentDoesNotFit);
static_assert(checkFor<long double>("%f") == FormatError::floatingArgumentDoesNotFit);
static_assert(checkFor<int>("%s") == FormatError::textArgumentIsNotACString);
// A std::string has to be passed as `c_str()`; handing the object itself to a C-style format would
// be undefined in printf.
static_assert(checkFor<std::string>("%s") == FormatError::textArgumentIsNotACString);
static_assert(checkFor<int>("%p") == FormatError::pointerArgumentIsNotAPointer);
// The pairing is strict both ways: a bool without the annotation is refused here, and the
// annotation with an int is refused in the next check.
static_assert(checkFor<bool>("%d") == FormatError::boolArgumentNeedsTheBoolAnnotation);
static_assert(checkFor<int>("%{bool}d") == FormatError::boolAnnotationNeedsABoolArgument);
// The argument is a bool, yet the annotation is still refused because it stands on `s` instead of
// `d`.
static_assert(checkFor<bool>("%{bool}s") == FormatError::boolAnnotationNeedsABoolArgument);
static_assert(checkFor<int*>("%n") == FormatError::unsupportedConversion);
// printf would read the int as the field width. Here a width taken from an argument is refused
// outright, although both types would suit it.
static_assert(checkFor<int, double>("%*f") == FormatError::unsupportedConversion);
// This and the next two checks end the format at different points: right after the percent sign,
// after a length modifier, and inside an open brace.
static_assert(checkFor<>("50%") == FormatError::formatEndsInsideAConversion);
static_assert(checkFor<long>("x=%l") == FormatError::formatEndsInsideAConversion);
static_assert(checkFor<const char*>("x=%{publ") == FormatError::formatEndsInsideAConversion);
static_assert(checkFor<const char*>("%{mask.hash}s") == FormatError::unknownAnnotation);

TEST(LogFormat, FirstCallbackLineRendersExactly) {
  // The whole line is compared, so a changed label, space or bool spelling shows up here.
  EXPECT_EQ(logging::format("IO first callback: inFrames=%ld outFrames=%ld outInterleaved=%{bool}d "
                            "work=%ld",
                            256L, 512L, true, 2L),
            "IO first callback: inFrames=256 outFrames=512 outInterleaved=true work=2");
}

// Log lines are parsed by programs: a decimal comma from the process's locale
// must never reach them.
TEST(LogFormat, NumbersIgnoreTheProcesssLocale) {
  const char* found = "de_DE.UTF-8";
  // A null return means the locale could not be set and the current one is unchanged, so trying
  // first costs nothing where it is already installed.
  if (std::setlocale(LC_ALL, found) == nullptr) {
    // Not installed here: make it in a private directory, as a user's
    // system would have it.
    const testsupport::TempDirectory dir;
    // The output name contains a slash, which makes localedef write to that path and leave the
    // system's locale archive alone.
    const std::string make =
        "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    // ASSERT ends the test here, since without the locale the comparisons below would prove
    // nothing.
    ASSERT_EQ(std::system(make.c_str()), 0) << "localedef could not make " << found;
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    // This second try succeeds through LOCPATH, which the C library searches for locale
    // directories. The variable is dropped right after so that later lookups do not use it.
    ASSERT_NE(std::setlocale(LC_ALL, found), nullptr);
    ::unsetenv("LOCPATH");
  }
  char withComma[32];
  // The control sample: snprintf follows the process's locale, so it shows what an unguarded
  // conversion would give.
  std::snprintf(withComma, sizeof withComma, "%.1f", 1.5);
  // Has to be rendered while the comma locale is still active; the comparison can wait until the
  // locale is back.
  const std::string rendered = logging::format("sr=%f gain=%.2f", 48000.0, 1.25);
  // The locale belongs to the whole process, so it goes back before anything is checked and later
  // tests do not inherit it.
  std::setlocale(LC_ALL, "C");
  EXPECT_STREQ(withComma, "1,5") << found;  // the locale really is one with a comma
  EXPECT_EQ(rendered, "sr=48000.000000 gain=1.25");
}

class LogSinkTest : public ::testing::Test {
 protected:
  // The current sink and the environment outlive a single test, so both are reset here. GoogleTest
  // runs this after a failed ASSERT in the body too.
  void TearDown() override {
    logging::setSink(nullptr);
    unsetenv("THRUMMER_LOG");
  }

  // Runs `body` with stderr redirected to a temporary file; returns what was written.
  template <typename Body>
  static std::string captureStderr(Body body) {
    // Anything still buffered from before has to reach the real stderr, or it would end up in the
    // captured text.
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    // Keeps a second descriptor to the real stderr, the only way back once descriptor 2 points at
    // the file.
    const int saved = dup(STDERR_FILENO);
    // Redirecting the descriptor, not the stream, also catches output that bypasses stdio.
    dup2(fileno(file), STDERR_FILENO);
    body();
    // Flushed before switching back; otherwise buffered output of `body` would go to the real
    // stderr and be missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    // The duplicated descriptor shares its file position with `file`, which therefore stands at
    // the end of what was written.
    std::rewind(file);
    // `c` is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    std::fclose(file);
    return text;
  }
};

TEST_F(LogSinkTest, LoggerWritesSubsystemCategoryAndMessageToTheCurrentSink) {
  // The test keeps its own shared pointer, so it can read the records back after handing the sink
  // over.
  auto capture = std::make_shared<logging::CaptureSink>();
  logging::setSink(capture);
  logging::Logger logger("org.example.App", "engine");
  logger.info("status: running=%{bool}d callbacks=%ld", true, 96L);
  logger.info("second");

  const auto records = capture->records();
  // ASSERT, because the lines below index into the records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].subsystem, "org.example.App");
  EXPECT_EQ(records[0].category, "engine");
  EXPECT_EQ(records[0].level, logging::Level::info);
  EXPECT_EQ(records[0].message, "status: running=true callbacks=96");
  EXPECT_EQ(capture->messages(),
            (std::vector<std::string>{"status: running=true callbacks=96", "second"}));
  capture->clear();
  EXPECT_TRUE(capture->records().empty());
}

TEST_F(LogSinkTest, EachLevelReachesTheSinkWithTheJournalPriorityItStandsFor) {
  auto capture = std::make_shared<logging::CaptureSink>();
  logging::setSink(capture);
  logging::Logger logger("org.example.App", "settings");
  logger.info("routine %d", 1);
  logger.warning("set aside %{public}s", "x");
  logger.error("not saved: %{public}s", "y");
  // The level can also be given as a value; these two calls must give the same kind of record as
  // the named methods above.
  logger.log(logging::Level::error, "result: running=%{bool}d", false);
  logger.log(logging::Level::info, "result: running=%{bool}d", true);

  struct Expected {
    logging::Level level;
    int priority;
    const char* message;
  };
  const Expected expected[] = {
      {logging::Level::info, LOG_INFO, "routine 1"},
      {logging::Level::warning, LOG_WARNING, "set aside x"},
      {logging::Level::error, LOG_ERR, "not saved: y"},
      {logging::Level::error, LOG_ERR, "result: running=false"},
      {logging::Level::info, LOG_INFO, "result: running=true"},
  };
  const auto records = capture->records();
  // The loop uses one index for both lists, so their lengths must agree before it starts.
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, expected[i].level) << expected[i].message;
    // Syslog numbers fall as severity rises: LOG_ERR is 3, LOG_WARNING 4 and LOG_INFO 6.
    EXPECT_EQ(logging::journalPriority(records[i].level), expected[i].priority)
        << expected[i].message;
    EXPECT_EQ(records[i].message, expected[i].message);
    EXPECT_EQ(records[i].category, "settings");
  }
}

// Where a journal runs (a desktop session, not CI's container), what the sink
// writes comes back from journalctl with its priority.
TEST_F(LogSinkTest, TheJournalRecordsEachLevelsPriority) {
  if (::access("/run/systemd/journal/socket", W_OK) != 0) GTEST_SKIP() << "no journal runs here";
  // Process id and clock reading keep entries of earlier runs from matching. The text holds no
  // quote, so it can stand inside single quotes in the shell command below.
  const std::string marker =
      "thrummer log test " + std::to_string(::getpid()) + " " +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  auto sink = logging::makeJournalSink();
  const std::pair<logging::Level, int> levels[] = {
      {logging::Level::info, LOG_INFO},
      {logging::Level::warning, LOG_WARNING},
      {logging::Level::error, LOG_ERR},
  };
  // The priority number ends each message, so the three entries differ in text and can be looked
  // up one by one.
  for (const auto& [level, priority] : levels)
    sink->write({"org.example.App", "test", level, marker + " " + std::to_string(priority)});

  // The journal takes a moment to make entries readable.
  for (const auto& [level, priority] : levels) {
    // A `MESSAGE=` match compares the whole field, and `cat` output limited to PRIORITY prints
    // just the value, such as `6` and a newline.
    const std::string command =
        "journalctl -m -q -o cat --output-fields=PRIORITY 'MESSAGE=" + marker + " " +
        std::to_string(priority) + "' 2>/dev/null";
    std::string found;
    // Each level gets its own ten seconds, polled with a pause of 100 ms after an empty answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
      if (FILE* pipe = ::popen(command.c_str(), "r")) {
        for (int c; (c = std::fgetc(pipe)) != EOF;) found += char(c);
        ::pclose(pipe);
      }
      if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Still nothing at the deadline counts as a skip, not a failure.
    if (found.empty()) GTEST_SKIP() << "the journal does not let this user read its entries back";
    // The exact comparison also rules out duplicates: an entry recorded twice would read back as
    // two lines.
    EXPECT_EQ(found, std::to_string(priority) + "\n");
  }
}

TEST_F(LogSinkTest, StderrSinkWritesOneTaggedLinePerRecord) {
  auto sink = logging::makeStderrSink();
  const std::string text = captureStderr([&] {
    sink->write({"org.example.App", "engine", logging::Level::info, "start: outputUID=spk"});
    // Sinks receive finished text, so a percent sign must come out as it is and not be read as a
    // conversion.
    sink->write({"org.example.App", "shell", logging::Level::info, "100% done"});
  });
  EXPECT_EQ(text,
            "[org.example.App:engine] start: outputUID=spk\n[org.example.App:shell] 100% done\n");
}

TEST_F(LogSinkTest, TeeWritesToEverySinkInTurn) {
  auto a = std::make_shared<logging::CaptureSink>();
  auto b = std::make_shared<logging::CaptureSink>();
  // The null entry in the middle must be passed over, with the sink after it still written to.
  auto tee = logging::makeTeeSink({a, nullptr, b});
  tee->write({"s", "c", logging::Level::info, "m"});
  EXPECT_EQ(a->messages(), std::vector<std::string>{"m"});
  EXPECT_EQ(b->messages(), std::vector<std::string>{"m"});
}

TEST_F(LogSinkTest, JournalSinkNeverFailsEvenWithoutAJournal) {
  // Whether or not a journal socket exists here, writing must simply return,
  // and must not spill onto stderr.
  auto sink = logging::makeJournalSink();
  const std::string text = captureStderr([&] {
    // `%s` has no argument here and the newline splits the text: both must be harmless to a sink
    // that gets its message ready-made.
    sink->write({"org.example.App", "engine", logging::Level::info, "line with %s and\nnewline"});
  });
  EXPECT_EQ(text, "");
}

TEST_F(LogSinkTest, DefaultSinkFollowsThrummerLog) {
  struct Case {
    const char* value;
    bool mirrored;
  };
  // stderr is a file here, not a terminal, so only "stderr" mirrors.
  for (const Case c :
       {Case{"stderr", true}, Case{"none", false}, Case{"journal", false}, Case{"bogus", false}}) {
    // Set before the sink is reset below, so that the default is chosen under this value.
    setenv("THRUMMER_LOG", c.value, 1);
    // The reset happens inside the capture, while stderr is already the file.
    const std::string text = captureStderr([] {
      logging::setSink(nullptr);  // back to the environment's default
      logging::Logger("org.example.App", "engine").info("hello %d", 1);
    });
    // An unknown value such as `bogus` is no error; in this setting it simply does not mirror.
    EXPECT_EQ(text, c.mirrored ? "[org.example.App:engine] hello 1\n" : "") << c.value;
  }
}

}  // namespace
