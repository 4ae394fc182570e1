// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Log formats checked against their arguments when compiling.
//
// A log format is a printf format that may also carry annotations in braces
// right after the '%': `%{public}s` (a text kept readable; `private` is
// accepted and means the same here) and `%{bool}d` (a bool printed as
// "true" or "false"). `LogFormat<Args...>` can only be made from a string
// literal at compile time, and only when every conversion fits its argument
// exactly as printf would read it: a mismatch, a missing or surplus argument
// or a conversion we do not allow is a compile error naming what is wrong.
// At run time the annotations are dropped and the C library renders the
// line, always with the C locale's numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace logging {

// Why a format does not fit its arguments; `none` when it does.
enum class FormatError {
  none,
  tooFewArguments,
  tooManyArguments,
  integerArgumentDoesNotFit,
  floatingArgumentDoesNotFit,
  textArgumentIsNotACString,
  pointerArgumentIsNotAPointer,
  boolArgumentNeedsTheBoolAnnotation,
  boolAnnotationNeedsABoolArgument,
  unsupportedConversion,
  formatEndsInsideAConversion,
  unknownAnnotation,
};

namespace detail {

// What printf reads for one argument, after the default argument promotions.
enum class ArgClass : std::uint8_t {
  unsupported,
  boolean,
  signedInt,
  unsignedInt,
  signedLong,
  unsignedLong,
  signedLongLong,
  unsignedLongLong,
  floating,    // double, and float which promotes to it
  longDouble,  // long double
  cString,     // char* or const char*
  pointer,     // any other object pointer
};

template <typename T>
consteval ArgClass classify() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return ArgClass::boolean;
  } else if constexpr (std::is_integral_v<U>) {
    // Integral promotion turns every type narrower than int into int.
    using P = decltype(+U{});
    if constexpr (std::is_same_v<P, int>) return ArgClass::signedInt;
    if constexpr (std::is_same_v<P, unsigned int>) return ArgClass::unsignedInt;
    if constexpr (std::is_same_v<P, long>) return ArgClass::signedLong;
    if constexpr (std::is_same_v<P, unsigned long>) return ArgClass::unsignedLong;
    if constexpr (std::is_same_v<P, long long>) return ArgClass::signedLongLong;
    if constexpr (std::is_same_v<P, unsigned long long>) return ArgClass::unsignedLongLong;
    return ArgClass::unsupported;
  } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
    return ArgClass::floating;
  } else if constexpr (std::is_same_v<U, long double>) {
    return ArgClass::longDouble;
  } else if constexpr (std::is_pointer_v<U>) {
    if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char>)
      return ArgClass::cString;
    return ArgClass::pointer;
  } else {
    return ArgClass::unsupported;
  }
}

// The integer width a length modifier names, as the unsigned and signed
// classes of the type it stands for on this platform.
template <typename T>
consteval ArgClass unsignedClassOf() {
  return classify<std::make_unsigned_t<T>>();
}

constexpr bool isFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The signed class of an unsigned one (and back), for matching an integer
// conversion whichever signedness its argument has, as printf allows.
constexpr ArgClass unsignedOf(ArgClass c) {
  switch (c) {
    case ArgClass::signedInt:
      return ArgClass::unsignedInt;
    case ArgClass::signedLong:
      return ArgClass::unsignedLong;
    case ArgClass::signedLongLong:
      return ArgClass::unsignedLongLong;
    default:
      return c;
  }
}

// Checks `format` against the argument classes `args[0..count)`.
constexpr FormatError check(const char* format, const ArgClass* args, std::size_t count) {
  std::size_t next = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    bool asBool = false;
    if (*p == '{') {
      const char* word = ++p;
      while (*p != '}' && *p != '\0') ++p;
      if (*p == '\0') return FormatError::formatEndsInsideAConversion;
      const std::string_view annotation(word, std::size_t(p - word));
      if (annotation == "bool") {
        asBool = true;
      } else if (annotation != "public" && annotation != "private") {
        return FormatError::unknownAnnotation;
      }
      ++p;
    }
    while (isFlag(*p)) ++p;
    // Widths and precisions given as arguments ('*') are not allowed: every
    // log line so far fits a fixed layout, and refusing them keeps one
    // argument per conversion.
    while (isDigit(*p)) ++p;
    bool precision = false;
    if (*p == '.') {
      precision = true;
      ++p;
      while (isDigit(*p)) ++p;
    }
    ArgClass integer = ArgClass::unsignedInt;
    bool longDouble = false;
    switch (*p) {
      case 'h':
        p += p[1] == 'h' ? 2 : 1;  // promoted to int anyway
        break;
      case 'l':
        if (p[1] == 'l') {
          integer = ArgClass::unsignedLongLong;
          p += 2;
        } else {
          integer = ArgClass::unsignedLong;
          ++p;
        }
        break;
      case 'z':
        integer = unsignedClassOf<std::size_t>();
        ++p;
        break;
      case 'j':
        integer = unsignedClassOf<std::intmax_t>();
        ++p;
        break;
      case 't':
        integer = unsignedClassOf<std::ptrdiff_t>();
        ++p;
        break;
      case 'L':
        longDouble = true;
        ++p;
        break;
      default:
        break;
    }
    const char conversion = *p;
    if (conversion == '\0') return FormatError::formatEndsInsideAConversion;
    if (next == count) return FormatError::tooFewArguments;
    const ArgClass arg = args[next++];
    if (asBool) {
      if (conversion != 'd' || arg != ArgClass::boolean || precision)
        return FormatError::boolAnnotationNeedsABoolArgument;
      continue;
    }
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (arg == ArgClass::boolean) return FormatError::boolArgumentNeedsTheBoolAnnotation;
        if (longDouble || unsignedOf(arg) != integer) return FormatError::integerArgumentDoesNotFit;
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (integer != ArgClass::unsignedInt ||
            arg != (longDouble ? ArgClass::longDouble : ArgClass::floating))
          return FormatError::floatingArgumentDoesNotFit;
        break;
      case 'c':
        if (arg != ArgClass::signedInt) return FormatError::integerArgumentDoesNotFit;
        break;
      case 's':
        if (arg != ArgClass::cString) return FormatError::textArgumentIsNotACString;
        break;
      case 'p':
        if (arg != ArgClass::pointer && arg != ArgClass::cString)
          return FormatError::pointerArgumentIsNotAPointer;
        break;
      default:
        // Among them %n, which would write through its argument.
        return FormatError::unsupportedConversion;
    }
  }
  return next == count ? FormatError::none : FormatError::tooManyArguments;
}

template <typename... Args>
constexpr FormatError checkFor(const char* format) {
  constexpr ArgClass classes[] = {classify<Args>()..., ArgClass::unsupported};
  return check(format, classes, sizeof...(Args));
}

// Not constexpr on purpose: reaching one of these while a format is checked
// at compile time stops the build, and the compiler names the function.
void log_format_has_too_few_arguments();
void log_format_has_too_many_arguments();
void log_format_integer_conversion_does_not_fit_its_argument();
void log_format_floating_conversion_does_not_fit_its_argument();
void log_format_s_needs_a_c_string_argument();
void log_format_p_needs_a_pointer_argument();
void log_format_bool_argument_needs_the_bool_annotation();
void log_format_bool_annotation_needs_a_bool_argument_and_d();
void log_format_conversion_is_not_supported();
void log_format_ends_inside_a_conversion();
void log_format_annotation_is_unknown();

consteval void fail(FormatError error) {
  switch (error) {
    case FormatError::none:
      return;
    case FormatError::tooFewArguments:
      log_format_has_too_few_arguments();
      return;
    case FormatError::tooManyArguments:
      log_format_has_too_many_arguments();
      return;
    case FormatError::integerArgumentDoesNotFit:
      log_format_integer_conversion_does_not_fit_its_argument();
      return;
    case FormatError::floatingArgumentDoesNotFit:
      log_format_floating_conversion_does_not_fit_its_argument();
      return;
    case FormatError::textArgumentIsNotACString:
      log_format_s_needs_a_c_string_argument();
      return;
    case FormatError::pointerArgumentIsNotAPointer:
      log_format_p_needs_a_pointer_argument();
      return;
    case FormatError::boolArgumentNeedsTheBoolAnnotation:
      log_format_bool_argument_needs_the_bool_annotation();
      return;
    case FormatError::boolAnnotationNeedsABoolArgument:
      log_format_bool_annotation_needs_a_bool_argument_and_d();
      return;
    case FormatError::unsupportedConversion:
      log_format_conversion_is_not_supported();
      return;
    case FormatError::formatEndsInsideAConversion:
      log_format_ends_inside_a_conversion();
      return;
    case FormatError::unknownAnnotation:
      log_format_annotation_is_unknown();
      return;
  }
}

// The bool arguments reach printf as their words; everything else as it is.
template <typename T>
constexpr auto printfArgument(T value) {
  if constexpr (std::is_same_v<std::remove_cv_t<T>, bool>) {
    return value ? "true" : "false";
  } else {
    return value;
  }
}

// Renders a checked, annotation-free format through the C library in the C
// locale. Not marked printf: the format is made at run time from a literal
// that was checked when compiling.
std::string renderChecked(const char* printfFormat, ...);

// The printf format of an annotated one: annotations dropped, and the `d` of
// `%{bool}d` read as `s` (its argument arrives as a word).
std::string printfFormatOf(const char* annotated);

}  // namespace detail

template <typename... Args>
class LogFormat {
 public:
  // Implicit, so that a call reads logger.info("x=%d", x).
  template <std::size_t N>
  consteval LogFormat(const char (&text)[N]) : text_(text) {  // NOLINT(google-explicit-constructor)
    detail::fail(detail::checkFor<Args...>(text));
  }
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// For a format whose arguments are `Args`: the deduction comes from the
// arguments alone.
template <typename... Args>
using FormatFor = LogFormat<std::type_identity_t<Args>...>;

// Renders a checked format with its arguments.
template <typename... Args>
std::string render(FormatFor<Args...> format, Args... args) {
  return detail::renderChecked(detail::printfFormatOf(format.text()).c_str(),
                               detail::printfArgument(args)...);
}

}  // namespace logging
