// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/log/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <syslog.h>
#include <unistd.h>

namespace logging {

namespace {

// Appends one printf conversion rendered by the C library. `directive` is the
// conversion without annotations, e.g. "%-8.3ld".
template <typename T>
void appendConversion(std::string& out, const std::string& directive, T value) {
  char small[128];
  int needed = std::snprintf(small, sizeof small, directive.c_str(), value);
  if (needed < 0) return;
  if (std::size_t(needed) < sizeof small) {
    out.append(small, std::size_t(needed));
    return;
  }
  std::string big(std::size_t(needed) + 1, '\0');
  std::snprintf(big.data(), big.size(), directive.c_str(), value);
  out.append(big.data(), std::size_t(needed));
}

bool isFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

enum class Length { none, hh, h, l, ll, j, z, t, L };

// Reads an integer argument of the given length, widened to long long.
long long signedArgument(Length length, va_list& ap) {
  switch (length) {
    case Length::l:
      return va_arg(ap, long);
    case Length::ll:
      return va_arg(ap, long long);
    case Length::j:
      return va_arg(ap, intmax_t);
    case Length::z:
      return static_cast<long long>(va_arg(ap, size_t));
    case Length::t:
      return va_arg(ap, ptrdiff_t);
    case Length::hh:
      return static_cast<signed char>(va_arg(ap, int));
    case Length::h:
      return static_cast<short>(va_arg(ap, int));
    default:
      return va_arg(ap, int);
  }
}

unsigned long long unsignedArgument(Length length, va_list& ap) {
  switch (length) {
    case Length::l:
      return va_arg(ap, unsigned long);
    case Length::ll:
      return va_arg(ap, unsigned long long);
    case Length::j:
      return va_arg(ap, uintmax_t);
    case Length::z:
      return va_arg(ap, size_t);
    case Length::t:
      return static_cast<unsigned long long>(va_arg(ap, ptrdiff_t));
    case Length::hh:
      return static_cast<unsigned char>(va_arg(ap, unsigned int));
    case Length::h:
      return static_cast<unsigned short>(va_arg(ap, unsigned int));
    default:
      return va_arg(ap, unsigned int);
  }
}

// Renders the conversion that starts at format[i] == '%'. Returns the index just
// past it, or std::string_view::npos when the format ends inside it (the rest
// is then copied as it stands and no argument is read).
std::size_t renderConversion(std::string& out, std::string_view format, std::size_t i,
                             va_list& ap) {
  const std::size_t start = i;
  ++i;  // the '%'
  bool asBool = false;
  if (i < format.size() && format[i] == '{') {
    std::size_t close = format.find('}', i);
    if (close == std::string_view::npos) return std::string_view::npos;
    // Annotations are comma-separated words; only "bool" changes the output.
    std::string_view words = format.substr(i + 1, close - i - 1);
    while (!words.empty()) {
      std::size_t comma = words.find(',');
      std::string_view word = words.substr(0, comma);
      while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
      while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
      if (word == "bool") asBool = true;
      words = comma == std::string_view::npos ? std::string_view{} : words.substr(comma + 1);
    }
    i = close + 1;
  }

  std::string directive = "%";
  while (i < format.size() && isFlag(format[i])) directive += format[i++];
  // Width: digits or '*' (a negative '*' width means left-justified, which
  // "%-N" renders the same way).
  if (i < format.size() && format[i] == '*') {
    directive += std::to_string(va_arg(ap, int));
    ++i;
  } else {
    while (i < format.size() && isDigit(format[i])) directive += format[i++];
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    if (i < format.size() && format[i] == '*') {
      // A negative '*' precision counts as no precision at all.
      if (int precision = va_arg(ap, int); precision >= 0)
        directive += "." + std::to_string(precision);
      ++i;
    } else {
      directive += '.';
      while (i < format.size() && isDigit(format[i])) directive += format[i++];
    }
  }

  Length length = Length::none;
  if (i < format.size()) {
    switch (format[i]) {
      case 'h':
        if (i + 1 < format.size() && format[i + 1] == 'h') {
          length = Length::hh, i += 2;
        } else {
          length = Length::h, ++i;
        }
        break;
      case 'l':
        if (i + 1 < format.size() && format[i + 1] == 'l') {
          length = Length::ll, i += 2;
        } else {
          length = Length::l, ++i;
        }
        break;
      case 'j':
        length = Length::j, ++i;
        break;
      case 'z':
        length = Length::z, ++i;
        break;
      case 't':
        length = Length::t, ++i;
        break;
      case 'L':
        length = Length::L, ++i;
        break;
      default:
        break;
    }
  }
  if (i >= format.size()) return std::string_view::npos;

  const char conversion = format[i++];
  switch (conversion) {
    case 'd':
    case 'i':
      if (asBool) {
        // Width and the '-' flag still apply; the word replaces the number.
        std::string boolDirective = directive;
        if (auto dot = boolDirective.find('.'); dot != std::string::npos) boolDirective.erase(dot);
        appendConversion(out, boolDirective + "s",
                         signedArgument(length, ap) != 0 ? "true" : "false");
      } else {
        appendConversion(out, directive + "lld", signedArgument(length, ap));
      }
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (asBool) {
        appendConversion(out, directive + "s",
                         unsignedArgument(length, ap) != 0 ? "true" : "false");
      } else {
        appendConversion(out, directive + "ll" + conversion, unsignedArgument(length, ap));
      }
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (length == Length::L) {
        appendConversion(out, directive + "L" + conversion, va_arg(ap, long double));
      } else {
        appendConversion(out, directive + conversion, va_arg(ap, double));
      }
      break;
    case 'c':
      appendConversion(out, directive + "c", va_arg(ap, int));
      break;
    case 's': {
      const char* text = va_arg(ap, const char*);
      appendConversion(out, directive + "s", text != nullptr ? text : "(null)");
      break;
    }
    case 'p':
      appendConversion(out, directive + "p", va_arg(ap, void*));
      break;
    case '%':
      out += '%';
      break;
    default:
      // Unknown conversions (and %n, which would write through an argument)
      // are copied as they stand; no argument is consumed.
      out.append(format.substr(start, i - start));
      break;
  }
  return i;
}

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

std::string formatV(const char* format, va_list arguments) {
  std::string out;
  if (format == nullptr) return out;
  const std::string_view text(format);
  va_list ap;
  va_copy(ap, arguments);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t percent = text.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, percent - i));
    std::size_t next = renderConversion(out, text, percent, ap);
    if (next == std::string_view::npos) {
      out.append(text.substr(percent));
      break;
    }
    i = next;
  }
  va_end(ap);
  return out;
}

std::string format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = formatV(format, ap);
  va_end(ap);
  return out;
}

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

void Logger::write(Level level, const char* format, va_list arguments) {
  Record record{subsystem_, category_, level, formatV(format, arguments)};
  if (auto sink = currentSink()) sink->write(record);
}

void Logger::info(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  write(Level::info, format, ap);
  va_end(ap);
}

void Logger::warning(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  write(Level::warning, format, ap);
  va_end(ap);
}

void Logger::error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  write(Level::error, format, ap);
  va_end(ap);
}

void Logger::log(Level level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  write(level, format, ap);
  va_end(ap);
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
