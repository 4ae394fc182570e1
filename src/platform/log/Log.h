// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Subsystem + category logging, with printf-style formats that
// also understand `%{public}s` (a text kept readable) and `%{bool}d` (an int
// printed as true/false).
//
// Sinks: the systemd journal (fields for subsystem and category, the level as
// the entry's priority), stderr (when stderr is a terminal or
// THRUMMER_LOG=stderr) and a capture sink for tests.

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Renders a log format with its arguments. Understands the conversions
// %d %i %u %ld %lu %lld %llu %zu %x %f %g %e %s %c %p %% with flags, width and
// precision, plus the annotations {public} and {private} (ignored) and
// {bool} (the int argument printed as "true" or "false").
std::string formatV(const char* format, va_list arguments);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  // Not real-time safe. `format` is a log format as described above; the
  // compiler cannot check the annotated conversions, so it is not marked printf.
  void info(const char* format, ...);
  void warning(const char* format, ...);
  void error(const char* format, ...);
  // For a line whose level depends on what it reports.
  void log(Level level, const char* format, ...);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  void write(Level level, const char* format, va_list arguments);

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
