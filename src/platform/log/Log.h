// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Subsystem + category logging, with printf-style formats that
// also understand `%{public}s` (a text kept readable) and `%{bool}d` (a bool
// printed as true/false), checked against their arguments when compiling
// (platform/log/LogFormat.h).
//
// Sinks: the systemd journal (fields for subsystem and category, the level as
// the entry's priority), stderr (when stderr is a terminal or
// THRUMMER_LOG=stderr) and a capture sink for tests.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/LogFormat.h"

namespace logging {

// Routine lines are info; a failure the program works around (a settings file
// set aside, a lost connection it re-makes) is a warning; a failure that
// leaves something undone (processing not started, settings not saved) is an
// error. The journal priorities: info 6, warning 4, error 3.
enum class Level { info, warning, error };

// The syslog priority the journal records for `level`.
int journalPriority(Level level);

struct Record {
  std::string subsystem;
  std::string category;
  Level level = Level::info;
  std::string message;
};

// Any thread, but never the real-time one.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Renders a log format with its arguments, as a Logger would write it.
template <typename... Args>
std::string format(FormatFor<Args...> format, Args... args) {
  return render<Args...>(format, args...);
}

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  // Not real-time safe. Each format is checked against its arguments when
  // compiling (see LogFormat.h).
  template <typename... Args>
  void info(FormatFor<Args...> format, Args... args) {
    write(Level::info, render<Args...>(format, args...));
  }
  template <typename... Args>
  void warning(FormatFor<Args...> format, Args... args) {
    write(Level::warning, render<Args...>(format, args...));
  }
  template <typename... Args>
  void error(FormatFor<Args...> format, Args... args) {
    write(Level::error, render<Args...>(format, args...));
  }
  // For a line whose level depends on what it reports.
  template <typename... Args>
  void log(Level level, FormatFor<Args...> format, Args... args) {
    write(level, render<Args...>(format, args...));
  }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  void write(Level level, std::string message);

  std::string subsystem_;
  std::string category_;
};

// The process-wide sink every Logger writes to. By default it is chosen from
// the environment on first use (journal, plus stderr when wanted).
void setSink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> currentSink();

// The backends.
std::shared_ptr<Sink> makeJournalSink();
std::shared_ptr<Sink> makeStderrSink();
// Writes to every given sink in turn.
std::shared_ptr<Sink> makeTeeSink(std::vector<std::shared_ptr<Sink>> sinks);
// The default: the journal, mirrored to stderr when stderr is a terminal or
// THRUMMER_LOG=stderr; THRUMMER_LOG=none writes nothing.
std::shared_ptr<Sink> makeDefaultSink();

// Keeps records in memory for assertions.
class CaptureSink : public Sink {
 public:
  void write(const Record& record) override;
  std::vector<Record> records() const;
  std::vector<std::string> messages() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace logging
