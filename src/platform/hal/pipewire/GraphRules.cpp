// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/GraphRules.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>

#include "platform/hal/HalTypes.h"

namespace hal::pipewire {

namespace {

// The device's value wins whenever the lookup finds one, even an empty string, because only the
// pointer is tested. The node answers when there is no device or the device lacks the key. Null
// means neither has it.
const std::string* deviceKey(const Properties& node, const Properties* device,
                             std::string_view key) {
  if (device != nullptr) {
    if (const std::string* value = find(*device, key)) return value;
  }
  return find(node, key);
}

// A null `text` counts as no match, so lookup results can be passed in unchecked. The search is
// case-sensitive.
bool contains(const std::string* text, std::string_view part) {
  return text != nullptr && text->find(part) != std::string::npos;
}

bool equals(const std::string* text, std::string_view value) {
  return text != nullptr && *text == value;
}

}  // namespace

// Both properties must match: a sink that merely carries the name but comes from another factory
// still counts as an output device.
bool isNoDeviceStandIn(const Properties& node) {
  return equals(find(node, "node.name"), kNoDeviceSinkName) &&
         equals(find(node, "factory.name"), "support.null-audio-sink");
}

bool isOutputDevice(const NodeRecord& node) {
  return equals(find(node.props, "media.class"), "Audio/Sink") &&
         find(node.props, kMarkerKey) == nullptr && !isNoDeviceStandIn(node.props);
}

// The first matching test decides, so the order of the tests is part of the result.
std::uint32_t transportCode(const Properties& node, const Properties* device) {
  const std::string* api = deviceKey(node, device, "device.api");
  const std::string* bus = deviceKey(node, device, "device.bus");
  const std::string* formFactor = deviceKey(node, device, "device.form-factor");
  // ALSA nodes carry their card profile; HDMI has no bus of its own (it is pci).
  const std::string* profile = find(node, "device.profile.name");
  // Here the node is asked first and the device second, the reverse of deviceKey, because the
  // profile in use is carried by the node.
  if (profile == nullptr && device != nullptr) profile = find(*device, "device.profile.name");

  if (equals(api, "bluez5") || equals(bus, "bluetooth")) return kAudioDeviceTransportTypeBluetooth;
  // Must stay ahead of the bus tests: a node on bus "pci" with a profile such as "hdmi-stereo" is
  // HDMI here, but would come out as built-in if "pci" were tested first.
  if (contains(profile, "hdmi") || contains(find(node, "node.name"), "hdmi"))
    return kAudioDeviceTransportTypeHDMI;
  if (equals(bus, "usb")) return kAudioDeviceTransportTypeUSB;
  // An "internal" form factor is enough without a known bus, but a USB device has already returned
  // above, whatever its form factor.
  if (equals(bus, "pci") || equals(bus, "platform") || equals(formFactor, "internal"))
    return kAudioDeviceTransportTypeBuiltIn;
  if (equals(bus, "thunderbolt")) return kAudioDeviceTransportTypeThunderbolt;
  // Only a bus or an API counts as evidence of a device. A form factor other than "internal",
  // alone, still ends up as virtual.
  if (bus != nullptr || api != nullptr) return 0;  // a real device of a kind we do not name
  // No device behind it: a null sink, a virtual node or a filter's sink.
  return kAudioDeviceTransportTypeVirtual;
}

std::string displayName(const Properties& node) {
  for (std::string_view key : {"node.description", "node.nick", "node.name"}) {
    const std::string* value = find(node, key);
    // A property that is present but empty is passed over, so an empty description does not hide a
    // usable nick or name.
    if (value != nullptr && !value->empty()) return *value;
  }
  return {};
}

std::uint32_t outputChannelCount(const Properties& node, int inputPorts) {
  // A count of 0 is treated like a missing one and falls through to the positions, then to the
  // ports.
  if (auto channels = number(node, "audio.channels"); channels && *channels > 0)
    return std::uint32_t(*channels);
  if (const std::string* position = find(node, "audio.position")) {
    auto names = channelPositions(*position);
    if (!names.empty()) return std::uint32_t(names.size());
  }
  // With no usable source the result is 0, which outputPositions turns into an empty list.
  return inputPorts > 0 ? std::uint32_t(inputPorts) : 0;
}

// The result holds exactly `channels` names on every path, so the two can be used side by side.
std::vector<std::string> outputPositions(const Properties& node, std::uint32_t channels) {
  if (const std::string* position = find(node, "audio.position")) {
    auto names = channelPositions(*position);
    // A list of another length is dropped whole: two names for 6 channels give the usual
    // six-channel layout, not a padded pair.
    if (names.size() == channels) return names;
  }
  static const std::vector<std::vector<std::string>> kUsual = {
      {"MONO"},
      {"FL", "FR"},
      {"FL", "FR", "LFE"},
      {"FL", "FR", "RL", "RR"},
      {"FL", "FR", "FC", "RL", "RR"},
      {"FL", "FR", "FC", "LFE", "RL", "RR"},
      {"FL", "FR", "FC", "LFE", "RC", "SL", "SR"},
      {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"},
  };
  // Row n - 1 holds the layout for n channels. Testing for at least 1 keeps 0 from wrapping around
  // in the subtraction; 0 then reaches the loop below and yields an empty list.
  if (channels >= 1 && channels <= kUsual.size()) return kUsual[channels - 1];
  std::vector<std::string> aux;
  // Counts beyond the table get numbered names: 10 channels become AUX0 to AUX9.
  for (std::uint32_t i = 0; i < channels; ++i) aux.push_back("AUX" + std::to_string(i));
  return aux;
}

DeviceDescription describeDevice(const GraphModel& graph, const NodeRecord& node) {
  const DeviceRecord* device = graph.deviceOf(node);
  DeviceDescription description;
  // Without a node.name the uid stays empty; the other fields are still filled in.
  if (const std::string* name = find(node.props, "node.name")) description.uid = *name;
  description.name = displayName(node.props);
  description.transport = transportCode(node.props, device != nullptr ? &device->props : nullptr);
  description.channels = outputChannelCount(node.props, graph.inputPortCount(node.id));
  // Needs `channels` from the line before, so these two steps cannot be swapped.
  description.positions = outputPositions(node.props, description.channels);
  return description;
}

std::string tapNodeName(std::uint64_t number) {
  return std::string(kTapNodeName) + "." + std::to_string(number);
}

std::string tapDescription(std::string_view application, std::string_view outputName) {
  std::string text(application);
  if (!outputName.empty()) text.append(" \u2192 ").append(outputName);
  return text;
}

bool isOurTapName(std::string_view name) {
  // The older prefix alone is not a name; at least one character must follow it, and that
  // character may be anything.
  if (name.starts_with("thrummer_tap_"))
    return name.size() > std::string_view("thrummer_tap_").size();
  if (!name.starts_with(kTapNodeName)) return false;
  std::string_view suffix = name.substr(kTapNodeName.size());
  if (suffix.empty()) return true;
  // The suffix is a dot plus 1 to 20 digits, hence 2 to 21 characters; 20 digits are enough for
  // the largest 64-bit number tapNodeName can append. "thrummer.tap.7" passes, while
  // "thrummer.tap." and "thrummer.tapes" do not.
  if (suffix.size() < 2 || suffix.size() > 21 || suffix[0] != '.') return false;
  return std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool configuredSinkIsOurs(const GraphModel& graph) {
  if (!graph.defaults) return false;
  const MetadataValue* value = graph.defaults->value(0, kConfiguredSinkKey);
  if (value == nullptr) return false;
  // The stored value wraps the name in JSON, while namesOneOfOurTaps compares plain text, so the
  // name is taken out first and handed on with the original type.
  const std::optional<std::string> name = defaultNodeName(value->value);
  return name && namesOneOfOurTaps(graph, MetadataValue{value->type, *name});
}

bool namesOneOfOurTaps(const GraphModel& graph, const MetadataValue& value) {
  const std::string& text = value.value;
  // The prefixes come first because a dead tap has no node left in the graph to be recognised by.
  if (text.rfind(kTapNodeName, 0) == 0 || text.rfind("thrummer_tap_", 0) == 0) return true;
  for (const auto& [id, node] : graph.nodes) {
    if (find(node.props, kMarkerKey) == nullptr) continue;
    // A target may be given as a name or as a serial, so the serial is compared in its decimal
    // text form.
    if (equals(find(node.props, "node.name"), text) || std::to_string(node.serial) == text)
      return true;
  }
  return false;
}

bool ApplicationFilter::takes(std::string_view applicationId) const {
  // An unnamed application is never listed, so an exclusive filter takes it and an inclusive one
  // does not.
  const bool listed = !applicationId.empty() && applications.count(applicationId) != 0;
  return exclusive ? !listed : listed;
}

std::string applicationId(const GraphModel& graph, const NodeRecord& node) {
  // The stream's own words first: a sound-server bridge's client (the Pulse
  // one) speaks for many applications, each stream for one.
  const ClientRecord* client = graph.clientOf(node);
  // The stream's keys are both tried before the client's: a stream with only application.name
  // keeps that name even if its client has a process binary.
  for (const Properties* props : {&node.props, client ? &client->props : nullptr}) {
    if (props == nullptr) continue;
    for (std::string_view key : {"application.process.binary", "application.name"})
      if (const std::string* value = find(*props, key); value != nullptr && !value->empty())
        return *value;
  }
  return {};
}

// Checks that need only the node come first, so many streams are settled without waiting for the
// client's info. A caller must ask again after `undecided`, once more info has arrived.
StreamVerdict classifyStream(const GraphModel& graph, const NodeRecord& node,
                             const std::set<std::uint64_t>& excludedProcessIds,
                             const ApplicationFilter& applications) {
  const Properties& props = node.props;
  if (!equals(find(props, "media.class"), "Stream/Output/Audio")) return StreamVerdict::leave;
  if (find(props, kMarkerKey) != nullptr) return StreamVerdict::leave;
  // The global's properties lack the keys below; wait for the node's info.
  if (!node.infoKnown) return StreamVerdict::undecided;
  if (find(props, kMarkerKey) != nullptr) return StreamVerdict::leave;
  if (find(props, "node.link-group") != nullptr) return StreamVerdict::leave;
  if (isTrue(props, "node.dont-reconnect")) return StreamVerdict::leave;
  // A missing node.autoconnect does not hold the stream back; only a value that is present and not
  // true does.
  if (const std::string* autoconnect = find(props, "node.autoconnect");
      autoconnect != nullptr && !isTrue(props, "node.autoconnect"))
    return StreamVerdict::leave;
  if (!excludedProcessIds.empty()) {
    const ClientRecord* client = graph.clientOf(node);
    // Until the client is known, the stream might belong to an excluded process, so it must not be
    // moved yet.
    if (client == nullptr || !client->infoKnown) return StreamVerdict::undecided;
    auto pid = number(client->props, "application.process.id");
    // A known client that states no process id cannot match the set, and the stream goes on to the
    // application filter.
    if (pid && excludedProcessIds.count(*pid) != 0) return StreamVerdict::leave;
  }
  // With nothing to leave out the name is irrelevant, so the stream need not wait for its client
  // here.
  if (applications.takesAll()) return StreamVerdict::move;
  // A name may come from the client alone: wait for the client's info.
  if (const ClientRecord* client = graph.clientOf(node); client != nullptr && !client->infoKnown)
    return StreamVerdict::undecided;
  return applications.takes(applicationId(graph, node)) ? StreamVerdict::move
                                                        : StreamVerdict::leave;
}

namespace {

// The first of `keys` in the settings metadata holding a whole number in
// [1, limit]. A forced value of 0 means "not forced" and falls through.
std::optional<std::uint64_t> setting(const GraphModel& graph,
                                     std::initializer_list<std::string_view> keys,
                                     std::uint64_t lowest, std::uint64_t highest) {
  if (!graph.settings) return std::nullopt;
  for (std::string_view key : keys) {
    const MetadataValue* value = graph.settings->value(0, key);
    if (value == nullptr) continue;
    // number() reads from a property set, so the bare value is wrapped in one under a throwaway
    // key.
    const Properties one{{"v", value->value}};
    // A value that does not parse or is out of range moves on to the next key: a forced quantum of
    // 0 with a clock.quantum of 1024 gives 1024.
    if (auto found = number(one, "v"); found && *found >= lowest && *found <= highest) return found;
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t bufferFrameSize(const GraphModel& graph, std::uint32_t maxFrames,
                              std::uint32_t fallback) {
  // Larger than any cycle is still a valid request: the graph clamps it, and
  // our streams' own limit caps what we get.
  const auto found = setting(graph, {"clock.force-quantum", "clock.quantum"}, 1,
                             std::numeric_limits<std::uint64_t>::max());
  // The minimum is taken in 64 bits before narrowing, so a huge setting becomes `maxFrames`
  // instead of wrapping to a small number. With a limit of 4096, a setting of 8192 gives 4096. The
  // fallback is capped too.
  return std::uint32_t(std::min<std::uint64_t>(found.value_or(fallback), maxFrames));
}

std::uint32_t sampleRate(const GraphModel& graph, std::uint32_t fallback) {
  // The range applies to the settings only; `fallback` is returned as given.
  return std::uint32_t(
      setting(graph, {"clock.force-rate", "clock.rate"}, 8000, 768000).value_or(fallback));
}

}  // namespace hal::pipewire
