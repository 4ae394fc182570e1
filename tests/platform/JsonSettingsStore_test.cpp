// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: kinds kept, reads as user defaults read, unknown keys
// kept, writes coalesced and atomic, unreadable files set aside.

#include "platform/defaults/JsonSettingsStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/defaults/AtomicFile.h"
#include "platform/log/Log.h"
#include "support/ManualMainQueue.h"
#include "support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using defaults::Array;
using defaults::JsonSettingsStore;
using defaults::Value;
using nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using testsupport::readFile;
using testsupport::writeFile;

// The capture sink replaces the log output for each test, and the main queue runs jobs when a test
// tells it to. A change therefore reaches the disk at a known moment: when the queue runs, on
// flush, or when the store is destroyed.
class JsonSettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::setSink(log); }
  void TearDown() override { logging::setSink(nullptr); }

  // The "thrummer" directory does not exist at the start, so a test that only opens a store also
  // covers creating it.
  fs::path file() const { return dir / "thrummer" / "settings.json"; }
  // With no delay a change posts a job that runPending runs; with a delay it is scheduled and
  // advance has to reach it.
  std::unique_ptr<JsonSettingsStore> open(
      std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    return std::make_unique<JsonSettingsStore>(queue, file(), delay);
  }
  // Directory order is unspecified, hence the sort. The settings directory must exist, or the
  // iterator throws.
  std::vector<fs::path> setAsideFiles() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
      if (entry.path().filename().string().starts_with("settings.json.corrupt-"))
        found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  testsupport::TempDirectory dir;
  sim::ManualMainQueue queue;
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
};

// {"key": [[[…]]]} (or {"key": {"k": {"k": …}}}) with `levels` levels below
// the top object.
std::string nested(const std::string& key, char open, int levels) {
  std::string text = "{\"" + key + "\": ";
  for (int i = 0; i < levels; ++i) text += open == '[' ? "[" : "{\"k\": ";
  text += "1";
  text += std::string(std::size_t(levels), open == '[' ? ']' : '}');
  return text + "}";
}

TEST_F(JsonSettingsStoreTest, ValuesKeepTheirJsonKindsAcrossARestart) {
  {
    // The end of this scope destroys the store, which writes the pending changes; the second store
    // below then has nothing but the file to read from.
    auto store = open();
    store->setBool(true, "flag");
    store->setDouble(150.5, "number");
    store->setObject(Value{std::string("pinned")}, "text");
    store->setObject(Value{Array{Value{1.0}, Value{-2.5}, Value{std::string("x")}, Value{false}}},
                     "list");
  }
  // Parsed independently of the store, so a matching mistake in its writer and reader cannot hide,
  // such as a boolean saved as a number.
  const auto json = ordered_json::parse(readFile(file()));
  EXPECT_TRUE(json["flag"].is_boolean());
  EXPECT_TRUE(json["number"].is_number());
  EXPECT_TRUE(json["text"].is_string());
  EXPECT_TRUE(json["list"].is_array());

  auto store = open();
  EXPECT_EQ(store->objectForKey("flag"), Value{true});
  EXPECT_EQ(store->doubleForKey("number"), 150.5);
  EXPECT_EQ(store->stringForKey("text"), "pinned");
  EXPECT_EQ(store->arrayForKey("list"),
            (Array{Value{1.0}, Value{-2.5}, Value{std::string("x")}, Value{false}}));
}

TEST_F(JsonSettingsStoreTest, FileIsPrivateAndItsDirectoryIsCreatedPrivate) {
  auto store = open();
  store->setBool(false, "enabled");
  ASSERT_TRUE(store->flush());
  // Read and write for the owner alone; the directory adds the execute bit that entering it needs.
  EXPECT_EQ(testsupport::fileMode(file()), 0600u);
  EXPECT_EQ(testsupport::fileMode(file().parent_path()), 0700u);
}

// What the typed reads give for each stored JSON value.
struct ReadCase {
  const char* json;
  bool present;      // objectForKey gives something
  double number;     // doubleForKey
  bool flag;         // boolForKey
  bool array;        // arrayForKey gives something
  const char* text;  // stringForKey, null for none
};

// One stored value per case, read through each of the typed getters.
class JsonReadTest : public JsonSettingsStoreTest,
                     public ::testing::WithParamInterface<ReadCase> {};

TEST_P(JsonReadTest, TypedReadsFollowUserDefaults) {
  const ReadCase c = GetParam();
  writeFile(file(), std::string("{\"k\": ") + c.json + "}");
  auto store = open();
  EXPECT_EQ(store->objectForKey("k").has_value(), c.present);
  EXPECT_EQ(store->doubleForKey("k"), c.number);
  EXPECT_EQ(store->boolForKey("k"), c.flag);
  EXPECT_EQ(store->arrayForKey("k").has_value(), c.array);
  // A null text means that no string is expected; it must not reach the comparison as a C string.
  if (c.text)
    EXPECT_EQ(store->stringForKey("k"), c.text);
  else
    EXPECT_EQ(store->stringForKey("k"), std::nullopt);
  // A missing key reads as nothing, 0.0 or false, without an error. Callers that must tell a
  // stored 0 from no value have to use objectForKey.
  EXPECT_FALSE(store->objectForKey("absent").has_value());
  EXPECT_EQ(store->doubleForKey("absent"), 0.0);
  EXPECT_FALSE(store->boolForKey("absent"));
}

// Numbers and booleans convert both ways, and -0.5 is true, so the test is against zero and not
// after truncation. Text converts to a number with surrounding spaces ignored, yet stays false as
// a flag even when it reads as 12.5. "inf" and "1e999" give 0, which keeps infinity away from
// callers. One null anywhere inside an array or object makes the whole value absent.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JsonReadTest,
    ::testing::Values(ReadCase{"250", true, 250, true, false, nullptr},
                      ReadCase{"0", true, 0, false, false, nullptr},
                      ReadCase{"-0.5", true, -0.5, true, false, nullptr},
                      ReadCase{"true", true, 1, true, false, nullptr},
                      ReadCase{"false", true, 0, false, false, nullptr},
                      ReadCase{"\" 12.5 \"", true, 12.5, false, false, " 12.5 "},
                      ReadCase{"\"loud\"", true, 0, false, false, "loud"},
                      ReadCase{"\"inf\"", true, 0, false, false, "inf"},
                      ReadCase{"\"1e999\"", true, 0, false, false, "1e999"},
                      ReadCase{"[1, \"a\"]", true, 0, false, true, nullptr},
                      ReadCase{"{\"a\": 1}", true, 0, false, false, nullptr},
                      // No Value kind: null, and what holds one.
                      ReadCase{"null", false, 0, false, false, nullptr},
                      ReadCase{"{\"a\": null}", false, 0, false, false, nullptr},
                      ReadCase{"[1, null]", false, 0, false, false, nullptr}));

TEST_F(JsonSettingsStoreTest, UnknownKeysSurviveInTheirPlace) {
  writeFile(
      file(),
      R"({"zeta": {"nested": [1, {"deep": null}]}, "boostPercent": 100, "alpha": "keep me"})");
  {
    auto store = open();
    // Changing a known key must leave it between "zeta" and "alpha"; the new key below goes to the
    // end.
    store->setDouble(250, "boostPercent");
    store->setBool(true, "eqEnabled");
  }
  // ordered_json keeps the order of the file. The plain json type sorts its keys and would hide a
  // change of place.
  const auto json = ordered_json::parse(readFile(file()));
  EXPECT_EQ(
      json.dump(),
      R"({"zeta":{"nested":[1,{"deep":null}]},"boostPercent":250.0,"alpha":"keep me","eqEnabled":true})");
}

// The accepted side of the depth limit; the corrupt file cases hold the refused side.
TEST_F(JsonSettingsStoreTest, AValueNestedUpToTheLimitIsKept) {
  const std::string text = nested("other", '[', 63);  // 64 levels with the top object
  writeFile(file(), text);
  {
    auto store = open();
    store->setBool(true, "eqEnabled");
  }
  // A silent log means the file was read and not set aside.
  EXPECT_TRUE(log->messages().empty());
  auto json = ordered_json::parse(readFile(file()));
  // Takes out the one key this test added, so the rest must equal the original exactly.
  json.erase("eqEnabled");
  EXPECT_EQ(json, ordered_json::parse(text));
}

TEST_F(JsonSettingsStoreTest, SettingNothingRemovesTheKey) {
  auto store = open();
  store->setObject(Value{std::string("uid")}, "pinnedDeviceUID");
  // An empty optional erases the entry: the file ends up as an empty object, not with a null under
  // the key.
  store->setObject(std::nullopt, "pinnedDeviceUID");
  ASSERT_TRUE(store->flush());
  EXPECT_FALSE(store->objectForKey("pinnedDeviceUID"));
  EXPECT_EQ(ordered_json::parse(readFile(file())), ordered_json::object());
}

TEST_F(JsonSettingsStoreTest, NonFiniteNumbersAreWrittenAsNullAndReadBackAbsent) {
  auto store = open();
  // JSON cannot express NaN or infinity, so both become null in the file. The key already reads as
  // absent before the flush, so a running program and a restarted one see the same.
  store->setDouble(std::nan(""), "boostPercent");
  store->setObject(Value{Array{Value{std::numeric_limits<double>::infinity()}}}, "bandGains");
  EXPECT_FALSE(store->objectForKey("boostPercent"));
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(ordered_json::parse(readFile(file())).dump(),
            R"({"boostPercent":null,"bandGains":[null]})");
}

TEST_F(JsonSettingsStoreTest, ABurstOfWritesBecomesOneFileWrite) {
  auto store = open();
  // The first change posts the flush job and the other six find it already waiting, so seven
  // changes cost one job.
  for (int i = 0; i < 7; ++i) store->setDouble(i, "key" + std::to_string(i));
  EXPECT_EQ(queue.pendingCount(), 1u);
  EXPECT_FALSE(fs::exists(file())) << "nothing is written before the main loop runs";
  EXPECT_TRUE(store->hasPendingChanges());

  EXPECT_EQ(queue.runPending(), 1u);
  EXPECT_FALSE(store->hasPendingChanges());
  EXPECT_EQ(ordered_json::parse(readFile(file())).size(), 7u);

  store->setBool(true, "again");
  // Running the job must also clear the mark that one is waiting, or later changes would stay
  // unsaved until the store is destroyed.
  EXPECT_EQ(queue.pendingCount(), 1u) << "the next burst posts its own flush";
}

TEST_F(JsonSettingsStoreTest, DelayedFlushWaitsAndTheDestructorFlushesWhatIsLeft) {
  auto store = open(std::chrono::milliseconds(250));
  store->setDouble(1, "a");
  // A second change within the delay joins the job already scheduled, which writes the latest
  // value when it fires.
  store->setDouble(2, "a");
  EXPECT_EQ(queue.scheduledCount(), 1u);
  // One millisecond short of the delay nothing may be written; the next step reaches 250 exactly
  // and the file appears.
  queue.advance(std::chrono::milliseconds(249));
  EXPECT_FALSE(fs::exists(file()));
  queue.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ordered_json::parse(readFile(file()))["a"], 2.0);

  store->setDouble(3, "a");
  store.reset();  // the pending job outlives the store and must do nothing
  EXPECT_EQ(ordered_json::parse(readFile(file()))["a"], 3.0);
  // Lets the job left over from the third change fire after its store is gone. It must notice that
  // and not touch the destroyed object.
  queue.advance(std::chrono::seconds(1));
}

TEST_F(JsonSettingsStoreTest, AFailedWriteIsLoggedOnceAndRetriedWithTheNextFlush) {
  auto store = open();
  store->setBool(true, "first");
  ASSERT_TRUE(store->flush());
  // The directory turns into a regular file: every write fails (also as root).
  fs::remove_all(file().parent_path());
  // A file where the directory should be makes each open below it fail with "Not a directory".
  // Permissions would not stop root.
  writeFile(dir / "thrummer", "in the way");

  store->setBool(true, "second");
  EXPECT_FALSE(store->flush());
  EXPECT_FALSE(store->flush());
  // Two failed flushes give one message, so a disk that stays full or blocked does not fill the
  // log.
  ASSERT_THAT(log->messages(), SizeIs(1));
  EXPECT_EQ(log->messages()[0],
            "Could not save settings to " + file().string() + ": Not a directory");
  EXPECT_EQ(log->records()[0].category, "settings");
  EXPECT_EQ(log->records()[0].level, logging::Level::error) << "a lost write is an error";
  // The change stays pending after the failure, which is what lets a later flush try again.
  EXPECT_TRUE(store->hasPendingChanges());

  fs::remove(dir / "thrummer");
  EXPECT_TRUE(store->flush());
  // "first" was already saved once and its file deleted since, yet it is back: a flush writes the
  // whole document and not just the latest changes.
  EXPECT_EQ(ordered_json::parse(readFile(file())).dump(), R"({"first":true,"second":true})");
}

// Renaming a new file over the settings path would replace the link itself, so the write has to go
// to the file the link points to.
TEST_F(JsonSettingsStoreTest, ALinkedSettingsFileStaysLinked) {
  writeFile(dir / "dotfiles" / "settings.json", R"({"kept": 1})");
  fs::create_directories(file().parent_path());
  fs::create_symlink(dir / "dotfiles" / "settings.json", file());
  {
    auto store = open();
    store->setBool(true, "eqEnabled");
  }
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(ordered_json::parse(readFile(dir / "dotfiles" / "settings.json")).dump(),
            R"({"kept":1,"eqEnabled":true})");
}

// What goes is a name with the settings file's prefix and a suffix of six letters and digits. The
// second file shares the prefix, but its suffix is longer and has a hyphen, so it is someone
// else's and stays.
TEST_F(JsonSettingsStoreTest, OpeningRemovesTemporariesOfAnInterruptedWrite) {
  writeFile(file(), "{}");
  writeFile(file().parent_path() / ".settings.json.Ab12Cd", "{\"half\":");
  writeFile(file().parent_path() / ".settings.json.notours-long", "x");
  auto store = open();
  EXPECT_FALSE(fs::exists(file().parent_path() / ".settings.json.Ab12Cd"));
  EXPECT_TRUE(fs::exists(file().parent_path() / ".settings.json.notours-long"));
}

// Files the store cannot use: each is set aside byte for byte and the store
// starts empty.
struct CorruptCase {
  const char* name;
  std::string contents;
  const char* reason;  // part of the log line
};

class CorruptFileTest : public JsonSettingsStoreTest,
                        public ::testing::WithParamInterface<CorruptCase> {};

// Checks the whole path of an unusable file: moved away unchanged, reported in one line that names
// both places, and then replaced at the old path by the first save.
TEST_P(CorruptFileTest, IsSetAsideLoggedAndReplacedByAnEmptyStore) {
  const CorruptCase c = GetParam();
  writeFile(file(), c.contents);
  auto store = open();

  const auto aside = setAsideFiles();
  ASSERT_THAT(aside, SizeIs(1));
  EXPECT_EQ(store->setAsidePath(), aside[0]);
  EXPECT_EQ(readFile(aside[0]), c.contents);
  // The file was moved, not copied. The settings path stays empty until something is set.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(store->objectForKey("boostPercent"));
  ASSERT_THAT(log->messages(), SizeIs(1));
  EXPECT_THAT(log->messages()[0],
              HasSubstr("Settings file " + file().string() + " is unreadable ("));
  EXPECT_THAT(log->messages()[0], HasSubstr(c.reason));
  EXPECT_THAT(log->messages()[0],
              HasSubstr("kept it as " + aside[0].string() + " and started with defaults"));
  EXPECT_EQ(log->records()[0].level, logging::Level::warning) << "set aside, nothing lost";

  store->setBool(true, "eqEnabled");
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(ordered_json::parse(readFile(file())).dump(), R"({"eqEnabled":true})");
}

// Each reason is a part of the message that tells the checks apart. The binary text is built with
// an explicit length, because its leading NUL would otherwise end it at once. 65 levels plus the
// top object is just past the limit, while 50000 would break a recursive walk. The padding of 2 <<
// 20 characters is twice the permitted size. The lambda turns the case names into test names, so
// they must be letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFileTest,
    ::testing::Values(
        CorruptCase{"TruncatedJson", R"({"boostPercent": 150, "eqEn)", "parse error"},
        CorruptCase{"TopLevelArray", "[1, 2, 3]", "the top level is not a JSON object"},
        CorruptCase{"TopLevelNumber", "42", "the top level is not a JSON object"},
        CorruptCase{"Empty", "", "parse error"},
        CorruptCase{"NotUtf8", "{\"presetName\": \"\xff\xfe\"}", "UTF-8"},
        // JSON has no infinity; a number too large for a double
        // cannot be read back faithfully.
        CorruptCase{"NumberOverflow", R"({"boostPercent": 1e999})", "overflow"},
        CorruptCase{"Binary", std::string("\0\x01\x02", 3), "parse error"},
        CorruptCase{"NulInsideAText", std::string("{\"presetName\": \"a") + '\0' + "b\"}",
                    "parse error"},
        // Deep enough to overflow the stack of a recursive walk,
        // under a key that is read and under one that is only kept.
        CorruptCase{"DeepArraysUnderAKnownKey", nested("bandGains", '[', 50000),
                    "nested deeper than 64 levels"},
        CorruptCase{"DeepObjectsUnderAKnownKey", nested("boostPercent", '{', 50000),
                    "nested deeper than 64 levels"},
        CorruptCase{"DeepArraysUnderAnUnknownKey", nested("other", '[', 50000),
                    "nested deeper than 64 levels"},
        CorruptCase{"DeepObjectsUnderAnUnknownKey", nested("other", '{', 65),
                    "nested deeper than 64 levels"},
        CorruptCase{"TwoMegabytes", "{\"padding\": \"" + std::string(2 << 20, 'x') + "\"}",
                    "larger than 1024 KiB"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list of numbers pretty-printed takes a line each; the store never writes a
// file that its next start would refuse as too large.
TEST_F(JsonSettingsStoreTest, WritesOnlyWhatLoadsAgain) {
  const std::size_t limit = JsonSettingsStore::kMaxFileBytes;
  const auto numbers = [](std::size_t count) { return Value{Array(count, Value{0.5})}; };
  // 4 bytes a number compact ("0.5,"), 4 + 4 of indent and line end pretty.
  const std::size_t compactFits = limit / 4 - 64, nothingFits = limit / 4 + 64;
  auto store = open();
  store->setObject(numbers(16), "small");
  ASSERT_TRUE(store->flush());
  EXPECT_THAT(readFile(file()), HasSubstr("\n  \"small\": [\n")) << "small: pretty-printed";

  // Pretty-printed, this list would pass the limit, so the store has to fall back to the compact
  // form.
  store->setObject(numbers(compactFits), "list");
  ASSERT_TRUE(store->flush());
  const std::string compact = readFile(file());
  EXPECT_LE(compact.size(), limit);
  EXPECT_EQ(ordered_json::parse(compact)["list"].size(), compactFits);
  // A second store on the same file, gone at the end of the statement. It changes nothing, so it
  // does not write over the first store's file.
  EXPECT_TRUE(open()->objectForKey("list")) << "it loads again";

  // Even the compact form is too large now, so the flush fails before the file on disk is touched.
  store->setObject(numbers(nothingFits), "list");
  EXPECT_FALSE(store->flush());
  EXPECT_TRUE(store->hasPendingChanges());
  EXPECT_EQ(readFile(file()), compact) << "the last file that loads stays";
  ASSERT_FALSE(log->messages().empty());
  EXPECT_THAT(log->messages().back(), HasSubstr("more than the 1024 KiB a settings file may have"));
  EXPECT_EQ(log->records().back().level, logging::Level::error);

  // The refusal does not stick: the size is judged again at each flush, and a smaller value gets
  // the pending changes saved.
  store->setObject(numbers(16), "list");  // back within the limit: written again
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(ordered_json::parse(readFile(file()))["list"].size(), 16u);
}

TEST_F(JsonSettingsStoreTest, ASecondSetAsideNeverReplacesTheFirst) {
  writeFile(file(), "first broken");
  // Opening is what sets the file aside; the returned store is dropped at once and has no changes
  // to write.
  open();
  writeFile(file(), "second broken");
  open();
  const auto aside = setAsideFiles();
  ASSERT_THAT(aside, SizeIs(2));
  // The names need not sort in the order the files were made, so the contents are compared as a
  // set.
  std::vector<std::string> contents{readFile(aside[0]), readFile(aside[1])};
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first broken", "second broken"}));
}

// Things at the settings path that are not a regular file: none is read,
// moved or replaced, and the store starts empty and stays in memory. A FIFO
// would block an open, /dev/zero would never end, and setting aside or
// replacing a device node would destroy it (as root, /dev/null itself).
TEST_F(JsonSettingsStoreTest, AnythingButARegularFileIsLeftUntouchedAndNeverWritten) {
  const fs::path directory = file().parent_path();
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  // Creating device nodes needs root, so those cases are added for root alone.
  const bool root = ::geteuid() == 0;
  const fs::path device = dir / "null-device";
  // The reasons for links describe what lies at the end of the link. The loop is a link that names
  // itself, which the system gives up resolving.
  std::vector<Case> cases = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "it is a FIFO"},
      {"directory", [&] { writeFile(file() / "inside", "data"); }, "it is a directory"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); },
       "(a link to /dev/zero) is not a file that can be used (it is a character device)"},
      {"link loop", [&] { fs::create_symlink("settings.json", file()); },
       "Too many levels of symbolic links"},
      {"dangling link into a missing directory",
       [&] { fs::create_symlink(dir / "gone" / "settings.json", file()); },
       "whose directory does not exist"},
  };
  if (root) {
    // A device node of our own making stands in for /dev/null: as root the
    // old code renamed and replaced such a node.
    cases.push_back(
        {"character device",
         [&] { ASSERT_EQ(::mknod(file().c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0); },
         "it is a character device"});
    cases.push_back({"link to a character device",
                     [&] {
                       ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
                       fs::create_symlink(device, file());
                     },
                     "it is a character device"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, without following links, so the creation calls do not
    // meet an existing entry.
    fs::remove_all(directory);
    fs::remove(device);
    fs::create_directories(directory);
    // Needed for the count below, which expects exactly one message per case.
    log->clear();
    c.make();
    struct stat before {};
    // A failed ASSERT inside make leaves just the lambda, so this check is what stops the test
    // when nothing was created. lstat looks at a link itself and not at its target.
    ASSERT_EQ(::lstat(file().c_str(), &before), 0);
    const auto linkBefore = fs::is_symlink(file()) ? fs::read_symlink(file()) : fs::path();

    auto store = open();
    EXPECT_FALSE(store->objectForKey("boostPercent"));
    store->setDouble(150, "boostPercent");
    EXPECT_FALSE(store->flush());
    // Destroyed before the second lstat, so that the final flush of the destructor is covered by
    // the comparison too.
    store.reset();

    struct stat after {};
    ASSERT_EQ(::lstat(file().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    if (!linkBefore.empty()) {
      EXPECT_EQ(fs::read_symlink(file()), linkBefore);
    }
    EXPECT_THAT(setAsideFiles(), SizeIs(0));
    // One message for the whole life of the store: neither the failed flush nor the destructor
    // adds another.
    ASSERT_THAT(log->messages(), SizeIs(1));
    EXPECT_THAT(log->messages()[0], HasSubstr(c.reason));
    EXPECT_THAT(log->messages()[0], HasSubstr("left it untouched and started with defaults"));
    EXPECT_EQ(log->records()[0].level, logging::Level::error) << "nothing will be saved";
  }
  // The store must not create the missing directory behind the dangling link either.
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

// A link whose target does not exist yet, in a directory that does (a
// dotfile manager's link made before the first run): the first save creates
// the target and the link stays a link.
TEST_F(JsonSettingsStoreTest, ADanglingLinkIsWrittenThroughToItsTarget) {
  fs::create_directories(dir / "dotfiles");
  fs::create_directories(file().parent_path());
  // The relative target counts from the directory of the link, so "../dotfiles" leads out of
  // "thrummer" to the directory made above.
  fs::create_symlink("../dotfiles/settings.json", file());
  {
    auto store = open();
    // path gives the resolved target, not the link the store was opened with.
    EXPECT_EQ(store->path(), dir / "dotfiles" / "settings.json");
    store->setBool(true, "eqEnabled");
    EXPECT_TRUE(store->flush());
  }
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(ordered_json::parse(readFile(file())).dump(), R"({"eqEnabled":true})");
}

// When the broken file cannot be moved away, it is the user's sole copy, so the store gives up
// saving for good rather than write over it.
TEST_F(JsonSettingsStoreTest, AFileThatCannotBeSetAsideIsNeverOverwritten) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root may rename in a read-only directory; the check needs a normal user";
  writeFile(file(), "not json");
  // Without the write permission the directory can still be listed and its files read, but a
  // rename in it fails.
  fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto store = open();
  EXPECT_THAT(log->messages().at(0), HasSubstr("could not be set aside (Permission denied)"));
  EXPECT_EQ(log->records().at(0).level, logging::Level::error);
  // Writing would work again from here on. The flush below still has to fail, since the decision
  // was made at opening. It also lets the temporary directory be cleaned up.
  fs::permissions(file().parent_path(), fs::perms::owner_all);
  store->setBool(true, "eqEnabled");
  EXPECT_FALSE(store->flush());
  EXPECT_EQ(readFile(file()), "not json");
}

// An empty optional leaves the variable unset, which is a different case from one set to an empty
// text.
struct ConfigHomeCase {
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string expected;
};

// An absolute XDG_CONFIG_HOME wins. A relative, empty or unset one is ignored in favour of
// ".config" below HOME.
TEST(ConfigHome, FollowsTheBaseDirectoryRules) {
  for (const auto& c : {ConfigHomeCase{"/x/conf", "/home/u", "/x/conf"},
                        ConfigHomeCase{"relative/conf", "/home/u", "/home/u/.config"},
                        ConfigHomeCase{"", "/home/u", "/home/u/.config"},
                        ConfigHomeCase{std::nullopt, "/home/u", "/home/u/.config"}}) {
    // Each variable holds for one pass of the loop, so no case sees the values of the one before.
    testsupport::ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdg);
    testsupport::ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(defaults::configHome(), c.expected) << c.xdg.value_or("(unset)");
    EXPECT_EQ(JsonSettingsStore::standardPath(),
              fs::path(c.expected) / "thrummer" / "settings.json");
  }
}

}  // namespace

namespace {

// A file the user names (an import, a renderer's --preset-file): links are
// followed, and what is not a regular file is refused without being opened,
// so a FIFO there returns at once instead of waiting for a writer.
TEST(ReadNamedFile, FollowsLinksAndRefusesWhatIsNoRegularFileUnopened) {
  testsupport::TempDirectory dir;
  const fs::path root = dir.path();
  writeFile(root / "preset.json", "{}");
  // Twice the limit of 1024 bytes that the loop passes.
  writeFile(root / "big", std::string(2048, 'x'));
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root / "preset.json", root / "link");
  // The kind is judged after following the link, so a link cannot hide a FIFO and make the read
  // wait.
  fs::create_symlink(root / "fifo", root / "link-to-fifo");
  fs::create_directory(root / "folder");
  struct Case {
    fs::path path;
    defaults::ReadResult result;
    std::string problem;
  };
  using defaults::ReadResult;
  const Case cases[] = {
      {root / "preset.json", ReadResult::ok, ""},
      {root / "link", ReadResult::ok, ""},
      {root / "fifo", ReadResult::refused, "it is a FIFO"},
      {root / "link-to-fifo", ReadResult::refused, "it is a FIFO"},
      {"/dev/zero", ReadResult::refused, "it is a character device"},
      {root / "folder", ReadResult::refused, "it is a directory"},
      {root / "missing", ReadResult::missing, "No such file or directory"},
      {root / "big", ReadResult::failed, "larger than 1 KiB"},
  };
  for (const Case& c : cases) {
    // Fresh strings for each case, so a problem text left from the case before cannot pass for
    // this one.
    std::string contents, problem;
    EXPECT_EQ(defaults::readNamedFile(c.path, 1024, contents, problem), c.result) << c.path;
    // On success the problem must stay empty.
    EXPECT_EQ(problem, c.problem) << c.path;
    if (c.result == ReadResult::ok) {
      EXPECT_EQ(contents, "{}") << c.path;
    }
  }
}

}  // namespace
