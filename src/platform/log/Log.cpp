// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/log/Log.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <locale.h>
#include <syslog.h>
#include <unistd.h>

namespace logging {

namespace {

class NullSink final : public Sink {
 public:
  void write(const Record&) override {}
};

class StderrSink final : public Sink {
 public:
  void write(const Record& record) override {
    // One write() per line so lines from several threads never interleave.
    std::string line;
    line.reserve(record.subsystem.size() + record.category.size() + record.message.size() + 5);
    line += '[';
    line += record.subsystem;
    line += ':';
    line += record.category;
    line += "] ";
    line += record.message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

class TeeSink final : public Sink {
 public:
  explicit TeeSink(std::vector<std::shared_ptr<Sink>> sinks) : sinks_(std::move(sinks)) {}
  void write(const Record& record) override {
    for (const auto& sink : sinks_) {
      if (sink) sink->write(record);
    }
  }

 private:
  std::vector<std::shared_ptr<Sink>> sinks_;
};

// The process-wide sink. Constant-initialised so that it outlives every
// function-local static that might still log while the process exits.
constinit std::mutex gSinkMutex;
constinit std::shared_ptr<Sink> gSink;

}  // namespace

namespace detail {

std::string printfFormatOf(const char* annotated) {
  std::string out;
  for (const char* p = annotated; *p != '\0'; ++p) {
    out += *p;
    if (*p != '%') continue;
    if (p[1] == '%') {
      out += *++p;
      continue;
    }
    if (p[1] != '{') continue;
    // The format was checked when compiling: the annotation is closed, and a
    // bool one is followed by flags, a width and its `d`.
    const char* close = std::strchr(p, '}');
    const bool asBool = std::string_view(p + 2, std::size_t(close - p - 2)) == "bool";
    p = close;
    if (!asBool) continue;
    while (p[1] != 'd') out += *++p;
    out += 's';
    ++p;
  }
  return out;
}

std::string renderChecked(const char* printfFormat, ...) {
  // Log lines are read by people and by programs alike: numbers are always
  // written the C locale's way (a point, no grouping), whatever locale the
  // application runs in. uselocale() changes only this thread, for this call.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  const locale_t previous = cLocale != locale_t{} ? ::uselocale(cLocale) : locale_t{};
  std::string out;
  va_list ap;
  va_start(ap, printfFormat);
  va_list again;
  va_copy(again, ap);
  char small[256];
  const int needed = std::vsnprintf(small, sizeof small, printfFormat, ap);
  if (needed > 0 && std::size_t(needed) < sizeof small) {
    out.assign(small, std::size_t(needed));
  } else if (needed > 0) {
    out.resize(std::size_t(needed));
    std::vsnprintf(out.data(), out.size() + 1, printfFormat, again);
  }
  va_end(again);
  va_end(ap);
  if (previous != locale_t{}) ::uselocale(previous);
  return out;
}

}  // namespace detail

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

int journalPriority(Level level) {
  switch (level) {
    case Level::error:
      return LOG_ERR;
    case Level::warning:
      return LOG_WARNING;
    case Level::info:
      break;
  }
  return LOG_INFO;
}

void Logger::write(Level level, std::string message) {
  Record record{subsystem_, category_, level, std::move(message)};
  if (auto sink = currentSink()) sink->write(record);
}

// A null sink puts the environment's default back in place at the next use.
void setSink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(gSinkMutex);
  gSink = std::move(sink);
}

std::shared_ptr<Sink> currentSink() {
  std::lock_guard lock(gSinkMutex);
  if (!gSink) gSink = makeDefaultSink();
  return gSink;
}

std::shared_ptr<Sink> makeStderrSink() {
  return std::make_shared<StderrSink>();
}

std::shared_ptr<Sink> makeTeeSink(std::vector<std::shared_ptr<Sink>> sinks) {
  return std::make_shared<TeeSink>(std::move(sinks));
}

void CaptureSink::write(const Record& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureSink::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& record : records_) out.push_back(record.message);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// THRUMMER_LOG: "none" silences everything, "stderr" mirrors to stderr even
// when it is not a terminal, "journal" keeps a terminal quiet; anything else
// (or unset) means the journal, mirrored to stderr when stderr is a terminal.
std::shared_ptr<Sink> makeDefaultSink() {
  const char* choice = std::getenv("THRUMMER_LOG");
  const std::string_view mode = choice != nullptr ? choice : "";
  if (mode == "none") return std::make_shared<NullSink>();
  const bool mirror = mode == "stderr" || (mode != "journal" && ::isatty(STDERR_FILENO) == 1);
  if (!mirror) return makeJournalSink();
  return makeTeeSink({makeJournalSink(), makeStderrSink()});
}

}  // namespace logging
