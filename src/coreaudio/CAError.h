// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one error type of the audio path: a failed platform creation or start
// call, with the name of the operation. Immutable; may cross threads.

#include <exception>
#include <string>

#include "platform/hal/HalTypes.h"

namespace CA {

// The status as its four characters when all four bytes (most significant
// first) are printable ASCII, space included; otherwise its signed decimal form.
std::string fourCC(hal::OSStatus status);

struct Error : std::exception {
  Error(hal::OSStatus status, std::string context);

  const hal::OSStatus status;  // never 0
  const std::string context;   // the failed platform operation

  // "CoreAudio error <status> (<fourCC>) during <context>": the text shown to the user.
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

}  // namespace CA
