// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What went wrong, as a kind and its values, never as a finished sentence:
// the model reports a Problem, and whoever shows it words it in its own
// language (the panel and the bus through ui/ProblemText.h, the log and the
// self-test through englishText). Plain values; any thread.
//
// A kind's values, where it has any:
//   platformError   status (a platform call's status, never 0), subject: the
//                   failed operation. Our own refusals of a start are
//                   statuses too (hal::kRoutingGuardianMissingError,
//                   hal::kRoutingJournalUnwritableError), so the text names them.
//   engineFailed    subject: the failure's own text, empty when it had none
//   launchAtLogin   subject: the login-item service's description
//   presetName…, presetNameTaken, noSuchPreset, appName…: subject: the name
//   …TooLong, tooManyPresets, appListFull: limit

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace state {

struct Problem {
  enum class Kind : std::uint8_t {
    // Why processing is off: AppState::lastProblem.
    noOutputDevice,
    noSoundServer,
    foreignSoundServer,
    platformError,
    engineFailed,
    notResponding,
    launchAtLogin,
    // Why a preset name was refused (state/UserPresets.h).
    presetNameEmpty,
    presetNameControlCharacters,
    presetNameTooLong,
    presetNameBuiltIn,
    presetNameTaken,
    tooManyPresets,
    noSuchPreset,
    // Why an application name cannot be listed (state/AppList.h).
    appNameEmpty,
    appNameTooLong,
    appNameControlCharacters,
    appListFull,  // the last: the tests count the kinds up to it
  };

  Kind kind = Kind::engineFailed;
  std::int32_t status = 0;
  std::string subject = {};
  std::size_t limit = 0;

  friend bool operator==(const Problem&, const Problem&) = default;
};

// The English wording: what the log, the self-test and the bus's LastError
// carry, and what the panel shows without a translation. A platform error
// reads "CoreAudio error <status> (<four characters>) during <operation>",
// exactly as CA::Error describes itself.
std::string englishText(const Problem& problem);

// A stable name for scripts, which does not change with the wording or the
// language: "no-output-device", "platform-error:!grd" (a platform error's
// status follows as its four characters, or in decimal), … (the README's
// table lists them).
std::string problemCode(const Problem& problem);

}  // namespace state
