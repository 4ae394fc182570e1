// SPDX-License-Identifier: GPL-3.0-or-later
// The login item as an XDG autostart entry in a real (temporary) configuration
// directory, and the capture authorisation of a PipeWire desktop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/services/DesktopEntry.h"
#include "platform/services/NativeCaptureAuthorization.h"
#include "platform/services/XdgAutostartLoginItemService.h"
#include "support/TempDirectory.h"
#include "thrummer/BuildConfig.h"

namespace {

namespace fs = std::filesystem;
using services::XdgAutostartLoginItemService;
using testsupport::readFile;
using testsupport::writeFile;

// Reads an Exec value back the way a desktop does: first the file format's
// string escapes, then the quoting of arguments, then the %% field code.
// Fails the test on anything an unambiguous writer would not produce.
std::vector<std::string> parseExec(const std::string& written) {
  // First pass, undoing the file's string escapes. Written as "/opt/\\$HOME/x" in the file, the
  // value becomes "/opt/\$HOME/x" here, and the second pass turns \$ into a plain $.
  std::string value;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] != '\\') {
      value += written[i];
      continue;
    }
    EXPECT_LT(i + 1, written.size()) << "dangling backslash in " << written;
    // Steps onto the character after the backslash, so the loop's own increment then moves past
    // the pair.
    switch (written[++i]) {
      case 's':
        value += ' ';
        break;
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case '\\':
        value += '\\';
        break;
      default:
        ADD_FAILURE() << "unknown string escape in " << written;
    }
  }

  // Characters that may appear only inside double quotes. The percent sign is not among them,
  // because it is doubled instead of quoted.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> arguments;
  std::string current;
  // inArgument is kept apart from current being empty, so that a quoted empty string still counts
  // as an argument.
  bool inArgument = false, quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        // A backslash at the very end yields a null character, which the check below then reports.
        const char next = i + 1 < value.size() ? value[i + 1] : '\0';
        // Within quotes only these four characters may follow a backslash.
        EXPECT_NE(std::string_view("\"`$\\").find(next), std::string_view::npos)
            << "bad quoting in " << value;
        current += next;
        ++i;
      } else if (c == '%') {
        // at() throws when the percent sign is the last character, so a lone one fails the test
        // too.
        EXPECT_EQ(value.at(i + 1), '%') << "field code in " << value;
        current += '%';
        ++i;
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ') {
      // A run of several spaces adds no empty arguments, since inArgument is already false after
      // the first.
      if (inArgument) arguments.push_back(std::move(current)), current.clear();
      inArgument = false;
    } else if (c == '"') {
      // The quote does not finish the argument: quoted and unquoted pieces that touch form one.
      quoted = inArgument = true;
    } else if (c == '%') {
      EXPECT_EQ(value.at(i + 1), '%') << "field code in " << value;
      current += '%';
      ++i;
      inArgument = true;
    } else {
      // A reserved character outside quotes means the writer forgot to quote, even if a lenient
      // reader would accept it.
      EXPECT_EQ(kReserved.find(c), std::string_view::npos)
          << "unquoted reserved character in " << value;
      current += c;
      inArgument = true;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quote in " << value;
  // The last argument has no space after it to push it onto the list.
  if (inArgument) arguments.push_back(current);
  return arguments;
}

// A program path paired with its exact written form, so that a change of quoting style is noticed
// even when it would still read back correctly.
struct ExecCase {
  std::string path;
  std::string written;  // as it stands after Exec=
};

TEST(DesktopEntryExec, QuotesAndEscapesPerTheDesktopEntryRules) {
  // Two layers apply in turn. A single backslash becomes two through argument quoting, and each of
  // those becomes two through the file's string escapes, giving four. A line break needs only the
  // file's \n escape, inside quotes. A percent sign is doubled but does not call for quotes by
  // itself, as "/opt/100%%/x" shows.
  const ExecCase cases[] = {
      {"/usr/bin/thrummer", "/usr/bin/thrummer"},
      {"/opt/My Apps/thrummer", R"("/opt/My Apps/thrummer")"},
      {R"(/opt/a "quoted" b/x)", R"("/opt/a \\"quoted\\" b/x")"},
      {R"(/opt/back\slash/x)", R"("/opt/back\\\\slash/x")"},
      {"/opt/$HOME/x", R"("/opt/\\$HOME/x")"},
      {"/opt/tick`x", R"("/opt/tick\\`x")"},
      {"/opt/it's/x", R"("/opt/it's/x")"},
      {"/opt/100%/x", "/opt/100%%/x"},
      {"/opt/100% sure/x", R"("/opt/100%% sure/x")"},
      {"/opt/new\nline/x", R"("/opt/new\nline/x")"},
      {"/opt/tab\there", R"("/opt/tab\there")"},
      {"/opt/\xc3\xbcnicode/x", "/opt/\xc3\xbcnicode/x"},
      {"/opt/(x);~|&*?#<>", R"("/opt/(x);~|&*?#<>")"},
  };
  for (const auto& c : cases) {
    const auto written = services::desktop_entry::execArgument(c.path);
    // The result is empty for a path that cannot be written, so this has to hold before it is
    // dereferenced.
    ASSERT_TRUE(written) << c.path;
    EXPECT_EQ(*written, c.written) << c.path;
    // The round trip has to give back exactly one argument; an unquoted space would split the path
    // in two.
    EXPECT_EQ(parseExec(*written), std::vector<std::string>{c.path}) << c.path;
  }
}

TEST(DesktopEntryString, EscapesOnlyWhatTheFileFormatNeeds) {
  namespace de = services::desktop_entry;
  // Plain string values have no argument quoting, so spaces stay as they are.
  EXPECT_EQ(de::stringValue("/opt/My Apps/thrummer"), "/opt/My Apps/thrummer");
  EXPECT_EQ(de::stringValue(R"(/opt/a\b)"), R"(/opt/a\\b)");
  EXPECT_EQ(de::stringValue("/opt/tab\there\nnew"), R"(/opt/tab\there\nnew)");
  // Blanks right after the equals sign are not part of a value, so a leading space survives only
  // as \s.
  EXPECT_EQ(de::stringValue(" lead"), R"(\slead)");
  // Quotes, dollar and percent signs carry meaning only in Exec, so here they are left alone.
  EXPECT_EQ(de::stringValue("100% $sure \"x\""), "100% $sure \"x\"");
  EXPECT_FALSE(de::stringValue("/opt/bell\x07/x"));
  // The byte 0xe9 followed by a slash is not valid UTF-8, so the value is refused rather than
  // written.
  EXPECT_FALSE(de::stringValue("/opt/latin1-\xe9/x"));
}

TEST(DesktopEntryExec, RefusesWhatAnEntryCannotHold) {
  EXPECT_FALSE(services::desktop_entry::execArgument("/opt/bell\x07/x"));
  // DEL is a control character too, although it lies above the printable ASCII range.
  EXPECT_FALSE(services::desktop_entry::execArgument("/opt/del\x7f/x"));
  EXPECT_FALSE(services::desktop_entry::execArgument("/opt/latin1-\xe9/x"));
  // 0xc0 0xaf is an overlong encoding of a slash, which valid UTF-8 forbids.
  EXPECT_FALSE(services::desktop_entry::execArgument("/opt/overlong-\xc0\xaf"));
}

// Each test gets its own temporary directory as the configuration directory, so the user's real
// autostart entries are not touched.
class AutostartTest : public ::testing::Test {
 protected:
  // Builds the expected path independently of the service, so that the tests can check where it
  // writes.
  fs::path entry() const {
    return dir / "autostart" / (std::string(thrummer::build::kAppId) + ".desktop");
  }
  XdgAutostartLoginItemService service(fs::path executable = "/usr/bin/thrummer") const {
    return XdgAutostartLoginItemService(dir.path(), std::move(executable));
  }

  testsupport::TempDirectory dir;
};

TEST_F(AutostartTest, RegisteringWritesAnEntryThatStartsThisVeryProgram) {
  // Spaces, double quotes, a dollar sign and a backslash in one path bring both escaping layers
  // into play.
  const fs::path program = R"(/opt/Thrummer "Nightly" $1 \ build/bin/thrummer)";
  auto login = service(program);
  EXPECT_EQ(login.entryPath(), entry());
  EXPECT_EQ(login.status(), services::kLoginItemNotRegistered);

  ASSERT_EQ(login.registerService(), std::nullopt);
  EXPECT_EQ(login.status(), services::kLoginItemEnabled);
  EXPECT_EQ(testsupport::fileMode(entry()), 0644u);

  const std::string file = readFile(entry());
  EXPECT_TRUE(file.starts_with("[Desktop Entry]\n"));
  namespace de = services::desktop_entry;
  EXPECT_EQ(de::value(file, "Type"), "Application");
  EXPECT_EQ(de::value(file, "Name"), "Thrummer");
  EXPECT_EQ(de::value(file, "Icon"), thrummer::build::kAppId);
  EXPECT_EQ(de::value(file, "X-GNOME-Autostart-enabled"), "true");
  // The key has to be absent, not merely false.
  EXPECT_EQ(de::value(file, "Hidden"), std::nullopt);
  const auto exec = de::value(file, "Exec");
  ASSERT_TRUE(exec);
  // Compared after parsing, so what counts is the program a desktop would start, not the way it is
  // quoted.
  EXPECT_EQ(parseExec(*exec), std::vector<std::string>{program.string()});
  // A plain string: only the file format's escapes (here the backslash).
  EXPECT_EQ(de::value(file, "TryExec"), R"(/opt/Thrummer "Nightly" $1 \\ build/bin/thrummer)");

  // The desktop's own validator accepts it, where it is installed.
  if (::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    const std::string command = "desktop-file-validate '" + entry().string() + "' 2>&1";
    std::string remarks;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      for (int c; (c = std::fgetc(pipe)) != EOF;) remarks += char(c);
      // pclose hands back the validator's exit status, and reading the pipe to its end first lets
      // the validator finish writing.
      EXPECT_EQ(::pclose(pipe), 0) << remarks;
    }
    // Even a remark that leaves the exit status at zero counts as a failure.
    EXPECT_EQ(remarks, "");
  }
}

struct LaunchCase {
  const char* name;
  const char* executable;  // below the test directory
  std::string path;        // PATH, its directories below the test directory
  bool plainName;          // Exec=thrummer rather than the absolute path
};

TEST_F(AutostartTest, ExecIsThePlainCommandOnlyWhenPathFindsThisVeryProgram) {
  // Creates a small script below the test directory, executable by its owner unless another mode
  // is given.
  const auto program = [&](const fs::path& where, fs::perms mode = fs::perms::owner_all) {
    writeFile(dir / where, "#!/bin/sh\n");
    fs::permissions(dir / where, mode);
  };
  program("usr/bin/thrummer");
  program("build/bin/thrummer");
  program("shadow/thrummer");
  // Lacks the execute bit, so a PATH search has to pass over it.
  program("noexec/thrummer", fs::perms::owner_read | fs::perms::owner_write);
  program("My Apps/bin/thrummer");
  program("opt/thrummer/bin/thrummer");
  fs::create_directories(dir / "links");
  fs::create_symlink(dir / "opt/thrummer/bin/thrummer", dir / "links/thrummer");
  // Directories normally carry execute bits, so testing those alone would mistake this one for a
  // program.
  fs::create_directories(dir / "dirs/thrummer");
  // Joins the entries with colons after placing each below the test directory, which makes them
  // absolute.
  const auto path = [&](std::initializer_list<const char*> entries) {
    std::string value;
    for (const char* entry : entries) {
      if (!value.empty()) value += ':';
      value += *entry == '\0' ? std::string() : (dir / entry).string();
    }
    return value;
  };

  // The short name is right only if the first executable file of that name on PATH is the given
  // program. With "shadow" ahead of "usr/bin" it would start the other copy, so the absolute path
  // is kept. A link to the program counts as the program itself, while relative or empty entries
  // such as "bin::." never count.
  const LaunchCase cases[] = {
      {"installed, on PATH", "usr/bin/thrummer", path({"usr/bin"}), true},
      {"on PATH after a directory without it", "usr/bin/thrummer", path({"nothing", "usr/bin"}),
       true},
      {"a build tree outside PATH", "build/bin/thrummer", path({"usr/bin"}), false},
      {"shadowed by another copy earlier on PATH", "usr/bin/thrummer", path({"shadow", "usr/bin"}),
       false},
      {"a non-executable file ahead does not count", "usr/bin/thrummer",
       path({"noexec", "usr/bin"}), true},
      {"a directory of that name ahead does not count", "usr/bin/thrummer",
       path({"dirs", "usr/bin"}), true},
      {"reached through a link on PATH", "opt/thrummer/bin/thrummer", path({"links"}), true},
      {"spaces in the directory, on PATH", "My Apps/bin/thrummer", path({"My Apps/bin"}), true},
      {"spaces in the directory, outside PATH", "My Apps/bin/thrummer", path({"usr/bin"}), false},
      {"no PATH at all", "usr/bin/thrummer", "", false},
      {"relative and empty entries are skipped", "usr/bin/thrummer", "bin::.", false},
  };
  namespace de = services::desktop_entry;
  for (const auto& c : cases) {
    const fs::path executable = dir / c.executable;
    const std::string expected = c.plainName ? "thrummer" : executable.string();
    // Checks the choice on its own first; the registration below then shows that the same choice
    // reaches the file.
    EXPECT_EQ(XdgAutostartLoginItemService::launchCommand(executable, c.path), expected) << c.name;

    // Every row registers over the entry left by the row before it, so the checks also depend on
    // replacement working.
    ASSERT_EQ(XdgAutostartLoginItemService(dir.path(), executable, c.path).registerService(),
              std::nullopt)
        << c.name;
    const std::string file = readFile(entry());
    const auto exec = de::value(file, "Exec");
    ASSERT_TRUE(exec) << c.name;
    EXPECT_EQ(parseExec(*exec), std::vector<std::string>{expected}) << c.name;
    // TryExec has to name the same command as Exec, but as a plain string, so a path with spaces
    // appears without quotes.
    EXPECT_EQ(de::value(file, "TryExec"), expected) << c.name;
  }
}

TEST_F(AutostartTest, RunningExecutableIsThisTestProgram) {
  const fs::path program = XdgAutostartLoginItemService::runningExecutable();
  EXPECT_TRUE(program.is_absolute());
  // Compares the identity of the files rather than their names, so a link in either path makes no
  // difference.
  EXPECT_TRUE(fs::equivalent(program, "/proc/self/exe"));
}

// A complete entry file and the status that the service has to read from it.
struct StatusCase {
  const char* name;
  std::string contents;
  int status;
};

TEST_F(AutostartTest, StatusCountsOnlyAnEnabledEntry) {
  // An entry counts as enabled when it has a [Desktop Entry] group and that group does not switch
  // it off, through Hidden=true or X-GNOME-Autostart-enabled=false. The same key in another group
  // or in a comment has no effect, and spaces around the equals sign are ignored.
  const StatusCase cases[] = {
      {"ours", "[Desktop Entry]\nType=Application\nExec=/x\n", services::kLoginItemEnabled},
      {"hidden", "[Desktop Entry]\nExec=/x\nHidden=true\n", services::kLoginItemNotRegistered},
      {"hidden with spaces", "[Desktop Entry]\nExec=/x\nHidden = true\n",
       services::kLoginItemNotRegistered},
      {"not hidden", "[Desktop Entry]\nExec=/x\nHidden=false\n", services::kLoginItemEnabled},
      {"disabled", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n",
       services::kLoginItemNotRegistered},
      {"flag in another group", "[Desktop Entry]\nExec=/x\n[Desktop Action x]\nHidden=true\n",
       services::kLoginItemEnabled},
      {"comment", "# Hidden=true\n[Desktop Entry]\nExec=/x\n", services::kLoginItemEnabled},
      {"no main group", "[Something]\nExec=/x\n", services::kLoginItemNotRegistered},
      {"empty", "", services::kLoginItemNotRegistered},
  };
  for (const auto& c : cases) {
    writeFile(entry(), c.contents);
    // Asks a newly built service for each row, so the answer has to come from the file and not
    // from remembered state.
    EXPECT_EQ(service().status(), c.status) << c.name;
  }
}

TEST_F(AutostartTest, RegisteringReplacesAnEntryTheDesktopHid) {
  writeFile(entry(), "[Desktop Entry]\nExec=/old/path\nHidden=true\n");
  auto login = service();
  ASSERT_EQ(login.registerService(), std::nullopt);
  // Holds only if the old Hidden=true is gone, so registering has to drop the earlier contents and
  // not just update Exec.
  EXPECT_EQ(login.status(), services::kLoginItemEnabled);
  EXPECT_EQ(services::desktop_entry::value(readFile(entry()), "Exec"), "/usr/bin/thrummer");
}

TEST_F(AutostartTest, UnregisteringRemovesOnlyOurEntry) {
  // A neighbour in the same directory, which shows that removal goes by our file name and spares
  // the rest.
  writeFile(dir / "autostart" / "other.desktop", "[Desktop Entry]\nExec=/other\n");
  auto login = service();
  ASSERT_EQ(login.registerService(), std::nullopt);
  ASSERT_EQ(login.unregisterService(), std::nullopt);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(fs::exists(dir / "autostart" / "other.desktop"));
  EXPECT_EQ(login.status(), services::kLoginItemNotRegistered);
  EXPECT_EQ(login.unregisterService(), std::nullopt) << "nothing to remove is no failure";
}

TEST_F(AutostartTest, AFailedRegistrationDescribesTheFileAndTheSystemError) {
  // A regular file where the autostart directory belongs stops the write
  // for every user, root included.
  writeFile(dir / "autostart", "in the way");
  auto error = service().registerService();
  ASSERT_TRUE(error);
  // The text has to name the entry being written, not the path component that blocked it.
  EXPECT_EQ(error->localizedDescription,
            "Could not write " + entry().string() + ": Not a directory");
  // The obstacle is left as it was: a failed registration must not clear its own way.
  EXPECT_EQ(readFile(dir / "autostart"), "in the way");
}

TEST_F(AutostartTest, AReadOnlyConfigurationDirectoryFailsWithPermissionDenied) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only directories; covered by the Not a directory case";
  fs::create_directories(dir / "autostart");
  // Read and execute let the directory be listed and entered, but without write permission no file
  // can be created in it.
  fs::permissions(dir / "autostart", fs::perms::owner_read | fs::perms::owner_exec);
  auto error = service().registerService();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription,
            "Could not write " + entry().string() + ": Permission denied");
}

TEST_F(AutostartTest, AFailedUnregistrationDescribesTheFileAndTheSystemError) {
  // Writing a file below the entry's path turns that path into a non-empty directory, which
  // unlinking a file cannot remove.
  writeFile(entry() / "keep", "x");  // a directory where our entry belongs
  auto error = service().unregisterService();
  ASSERT_TRUE(error);
  // The removal error has its own wording but the same form as the write error: the path, then the
  // system's text.
  EXPECT_EQ(error->localizedDescription,
            "Could not remove " + entry().string() + ": Is a directory");
}

TEST_F(AutostartTest, AnUnwritableProgramPathIsAClearFailure) {
  // The bell character has no escape in the entry format, so this fails on the program path
  // itself, without any file system error.
  auto error = service("/opt/bell\x07/thrummer").registerService();
  ASSERT_TRUE(error);
  EXPECT_THAT(error->localizedDescription,
              ::testing::HasSubstr("cannot be written in an autostart entry"));
  // Nothing may be left behind, not even a partial entry that a desktop could pick up.
  EXPECT_FALSE(fs::exists(entry()));
}

TEST(NativeCaptureAuthorization, IsAuthorisedAndGrantsEveryRequestOnce) {
  services::NativeCaptureAuthorization authorization;
  EXPECT_EQ(authorization.authorizationStatus(), services::kCaptureAuthorized);
  std::vector<bool> answers;
  authorization.requestAccess([&](bool granted) { answers.push_back(granted); });
  // Checked straight after the request with no event loop in between, so the callback has to run
  // before requestAccess returns, and exactly once.
  EXPECT_EQ(answers, std::vector<bool>{true});
}

}  // namespace
