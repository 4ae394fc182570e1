// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/Problem.h"

#include "coreaudio/CAError.h"

namespace state {

namespace {

// Turns a Problem into text in two independent ways: an English sentence for people and a fixed
// code for scripts. Both functions choose the text by the kind alone and draw on status, subject
// or limit only in the cases that use them, so a new kind needs a case in both. Neither checks
// that those values were filled in: an empty subject in a message about a taken name simply yields
// an empty pair of quotation marks.
std::string quoted(const std::string& name) {
  return "\u201C" + name + "\u201D";
}

}  // namespace

std::string englishText(const Problem& problem) {
  using Kind = Problem::Kind;
  const std::string& subject = problem.subject;
  // Converted once, ahead of the switch, for the cases that name a limit; the others ignore it.
  const std::string limit = std::to_string(problem.limit);
  // There is no default label, so a compiler with switch warnings on can point out a kind without
  // a case. Each case returns, so only a value outside the enumerators gets past the switch.
  switch (problem.kind) {
    case Kind::noOutputDevice:
      return "No output device available.";
    case Kind::noSoundServer:
      return "No PipeWire sound server is running: log out and back in, or run "
             "\u201Csystemctl --user start pipewire wireplumber\u201D.";
    case Kind::foreignSoundServer:
      return "PulseAudio is the sound server, but Thrummer needs PipeWire: install the "
             "pipewire-audio package (it replaces PulseAudio), then log out and back in.";
    case Kind::platformError:
      return CA::Error(problem.status, subject).description();
    case Kind::engineFailed:
      // A default-constructed Problem lands here with an empty subject and so reads as a failed
      // start.
      return subject.empty() ? "The audio engine failed to start." : subject;
    case Kind::notResponding:
      return "processing stopped: Thrummer was not responding";
    case Kind::launchAtLogin:
      return "Launch at login: " + subject;
    case Kind::presetNameEmpty:
      return "Enter a name for the preset.";
    case Kind::presetNameControlCharacters:
      return "A preset name cannot hold control characters.";
    case Kind::presetNameTooLong:
      return "A preset name can have at most " + limit + " characters.";
    case Kind::presetNameBuiltIn:
      // From checkPresetName the subject is the built-in's own spelling: typing "rock" is answered
      // with "Rock".
      return quoted(subject) + " is a built-in preset; choose another name.";
    case Kind::presetNameTaken:
      return "A preset named " + quoted(subject) + " already exists.";
    case Kind::tooManyPresets:
      return "You can keep at most " + limit + " presets of your own; delete one first.";
    case Kind::noSuchPreset:
      return "There is no preset named " + quoted(subject) + ".";
    case Kind::appNameEmpty:
      return "An application name cannot be empty.";
    case Kind::appNameTooLong:
      return "An application name can be at most " + limit + " bytes long.";
    case Kind::appNameControlCharacters:
      return "An application name cannot contain control characters.";
    case Kind::appListFull:
      return "At most " + limit + " applications can be listed.";
  }
  return subject;
}

std::string problemCode(const Problem& problem) {
  using Kind = Problem::Kind;
  switch (problem.kind) {
    case Kind::noOutputDevice:
      return "no-output-device";
    case Kind::noSoundServer:
      return "no-sound-server";
    case Kind::foreignSoundServer:
      return "foreign-sound-server";
    case Kind::platformError:
      // The one code with a variable part; a script has to match it by its prefix.
      return "platform-error:" + CA::fourCC(problem.status);
    case Kind::engineFailed:
      return "engine-failed";
    case Kind::notResponding:
      return "not-responding";
    case Kind::launchAtLogin:
      return "launch-at-login";
    case Kind::presetNameEmpty:
      return "preset-name-empty";
    case Kind::presetNameControlCharacters:
      return "preset-name-control-characters";
    case Kind::presetNameTooLong:
      return "preset-name-too-long";
    case Kind::presetNameBuiltIn:
      return "preset-name-built-in";
    case Kind::presetNameTaken:
      return "preset-name-taken";
    case Kind::tooManyPresets:
      return "too-many-presets";
    case Kind::noSuchPreset:
      return "no-such-preset";
    case Kind::appNameEmpty:
      return "app-name-empty";
    case Kind::appNameTooLong:
      return "app-name-too-long";
    case Kind::appNameControlCharacters:
      return "app-name-control-characters";
    case Kind::appListFull:
      return "app-list-full";
  }
  // A value outside the enumerators gets a fixed word here, whereas englishText falls back to the
  // subject.
  return "unknown";
}

}  // namespace state
