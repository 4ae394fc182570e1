// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the graph mirror is read as audio-hardware objects: which nodes are
// output devices and what they are called, how they are connected and how many
// channels they take; and which playback streams the tap may take over.
// Pure functions of the mirror; any thread holding the loop lock.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hal/pipewire/GraphModel.h"

namespace hal::pipewire {

// The sink the Pulse-API server adds while no other sink exists, so that its
// clients always have one to play to ("Dummy Output"). Its sound goes
// nowhere: it stands for "no output device", and is never one.
inline constexpr std::string_view kNoDeviceSinkName = "auto_null";
bool isNoDeviceStandIn(const Properties& node);

// A sink node that is one of the machine's output devices: media.class
// "Audio/Sink" exactly, not made by any instance of this backend (our tap is
// an "Audio/Sink" too, so that Pulse-API mixers list it), and not the Pulse
// server's stand-in for none.
bool isOutputDevice(const NodeRecord& node);

// The transport code ("tran") of a device node, from the device's API, bus,
// form factor and profile (device properties first, the node's own as a
// fallback); null sinks and other nodes with no device are virtual.
std::uint32_t transportCode(const Properties& node, const Properties* device);

// node.description, else node.nick, else node.name; empty when none.
std::string displayName(const Properties& node);

// audio.channels, else the number of audio.position entries, else the count
// of the node's non-monitor input ports.
std::uint32_t outputChannelCount(const Properties& node, int inputPorts);

// audio.position when it names exactly `channels` channels, else the usual
// layout for that count (MONO; FL FR; FL FR FC LFE RL RR; ...).
std::vector<std::string> outputPositions(const Properties& node, std::uint32_t channels);

struct DeviceDescription {
  std::string uid;
  std::string name;
  std::uint32_t transport = 0;
  std::uint32_t channels = 0;
  std::vector<std::string> positions;
  friend bool operator==(const DeviceDescription&, const DeviceDescription&) = default;
};
DeviceDescription describeDevice(const GraphModel& graph, const NodeRecord& node);

// Our streams' names: stable and readable, with a suffix only while another
// instance's nodes hold these names. The tap's name is kTapNodeName plus a
// number drawn anew for every node made (tapNodeName): mixers list the tap,
// so a user may pick it as the default output, and WirePlumber keeps the
// names of configured defaults (and of the previous sixteen) for ever and
// prefers any node so named that appears later. A name never used twice
// can never be chosen that way.
inline constexpr std::string_view kTapNodeName = "thrummer.tap";
inline constexpr std::string_view kOutputNodeName = "thrummer.output";
std::string tapNodeName(std::uint64_t number);

// The tap's priority.session: below any node's that WirePlumber or
// pipewire-pulse would pick as the default output by priority, even with
// the bonus WirePlumber adds to a configured or previously configured
// default (at most 17 x 20000 in 0.4.13). Only when it is the machine's
// only sink would it become the default.
inline constexpr std::int32_t kTapSessionPriority = -1000000000;

// What mixers show of the tap: whose it is and where its sound goes
// ("Thrummer → Speakers"); just `application` while no output is known.
std::string tapDescription(std::string_view application, std::string_view outputName);

// Whether `name` is a name our taps are given: kTapNodeName, with a ".N"
// suffix (up to 20 digits), or an earlier version's "thrummer_tap_…".
// Anything else in a journal was not written by us.
bool isOurTapName(std::string_view name);

// The user's default output as WirePlumber stores it (a JSON object naming
// the node), written by mixers (`pactl set-default-sink`, pavucontrol's
// "set as fallback", the desktops' sound settings).
inline constexpr std::string_view kConfiguredSinkKey = "default.configured.audio.sink";
// Whether the configured default output names a tap of ours (live, or a
// dead run's by its name).
bool configuredSinkIsOurs(const GraphModel& graph);

// Whether a target.object value names a tap of ours, live or dead: our tap
// names (and those of earlier versions), or the name or object.serial of a
// node carrying our marker.
bool namesOneOfOurTaps(const GraphModel& graph, const MetadataValue& value);

// Which applications the tap takes, by the name the session knows each by
// (applicationId): every one but the listed ones (`exclusive`), or only the
// listed ones.
struct ApplicationFilter {
  std::set<std::string, std::less<>> applications;
  bool exclusive = true;
  // Whether an application of this name is taken; a stream whose application
  // has no name is taken only when the list leaves applications out.
  bool takes(std::string_view applicationId) const;
  // Every application: an empty list of ones to leave out.
  bool takesAll() const { return exclusive && applications.empty(); }
  friend bool operator==(const ApplicationFilter&, const ApplicationFilter&) = default;
};

// The name a stream's application goes by: application.process.binary, else
// application.name, of the stream node, and only when it has neither, of
// its client. Empty when none is known (yet).
std::string applicationId(const GraphModel& graph, const NodeRecord& node);

enum class StreamVerdict {
  move,       // another application's playback stream: route it into the tap
  leave,      // not ours to move
  undecided,  // not all facts are in yet (node or client info pending)
};

// Whether the tap should take over this node. Left alone: anything that is
// not a playback stream, nodes of the excluded processes, filters and
// loopbacks (node.link-group), streams that must not be moved
// (node.dont-reconnect) or are not linked by the session manager
// (node.autoconnect=false), every node carrying our marker, and the
// applications the filter does not take.
StreamVerdict classifyStream(const GraphModel& graph, const NodeRecord& node,
                             const std::set<std::uint64_t>& excludedProcessIds,
                             const ApplicationFilter& applications = {});

// The session's clock from the "settings" metadata, checked before use: the
// forced value when one is set, else the default one. A value that is not a
// whole number in range is ignored. The buffer frame size never exceeds
// `maxFrames`, the largest cycle our streams accept; the rate lies within
// 8 kHz..768 kHz.
std::uint32_t bufferFrameSize(const GraphModel& graph, std::uint32_t maxFrames,
                              std::uint32_t fallback);
std::uint32_t sampleRate(const GraphModel& graph, std::uint32_t fallback);

}  // namespace hal::pipewire
