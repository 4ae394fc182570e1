#include "platform/hal/pipewire/GraphRules.h"

#include "platform/hal/HalTypes.h"

namespace hal::pipewire {

namespace {

const std::string* deviceKey(const Properties& node, const Properties* device,
                             std::string_view key) {
  if (device != nullptr) {
    if (const std::string* value = find(*device, key)) return value;
  }
  return find(node, key);
}

bool contains(const std::string* text, std::string_view part) {
  return text != nullptr && text->find(part) != std::string::npos;
}

bool equals(const std::string* text, std::string_view value) {
  return text != nullptr && *text == value;
}

}  // namespace

bool isOutputDevice(const NodeRecord& node) {
  return equals(find(node.props, "media.class"), "Audio/Sink") &&
         find(node.props, kMarkerKey) == nullptr;
}

std::uint32_t transportCode(const Properties& node, const Properties* device) {
  const std::string* api = deviceKey(node, device, "device.api");
  const std::string* bus = deviceKey(node, device, "device.bus");
  const std::string* formFactor = deviceKey(node, device, "device.form-factor");
  // ALSA nodes carry their card profile; HDMI has no bus of its own (it is pci).
  const std::string* profile = find(node, "device.profile.name");
  if (profile == nullptr && device != nullptr) profile = find(*device, "device.profile.name");

  if (equals(api, "bluez5") || equals(bus, "bluetooth")) return kAudioDeviceTransportTypeBluetooth;
  if (contains(profile, "hdmi") || contains(find(node, "node.name"), "hdmi"))
    return kAudioDeviceTransportTypeHDMI;
  if (equals(bus, "usb")) return kAudioDeviceTransportTypeUSB;
  if (equals(bus, "pci") || equals(bus, "platform") || equals(formFactor, "internal"))
    return kAudioDeviceTransportTypeBuiltIn;
  if (equals(bus, "thunderbolt")) return kAudioDeviceTransportTypeThunderbolt;
  if (bus != nullptr || api != nullptr) return 0;  // a real device of a kind we do not name
  // No device behind it: a null sink, a virtual node or a filter's sink.
  return kAudioDeviceTransportTypeVirtual;
}

std::string displayName(const Properties& node) {
  for (std::string_view key : {"node.description", "node.nick", "node.name"}) {
    const std::string* value = find(node, key);
    if (value != nullptr && !value->empty()) return *value;
  }
  return {};
}

std::uint32_t outputChannelCount(const Properties& node, int inputPorts) {
  if (auto channels = number(node, "audio.channels"); channels && *channels > 0)
    return std::uint32_t(*channels);
  if (const std::string* position = find(node, "audio.position")) {
    auto names = channelPositions(*position);
    if (!names.empty()) return std::uint32_t(names.size());
  }
  return inputPorts > 0 ? std::uint32_t(inputPorts) : 0;
}

std::vector<std::string> outputPositions(const Properties& node, std::uint32_t channels) {
  if (const std::string* position = find(node, "audio.position")) {
    auto names = channelPositions(*position);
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
  if (channels >= 1 && channels <= kUsual.size()) return kUsual[channels - 1];
  std::vector<std::string> aux;
  for (std::uint32_t i = 0; i < channels; ++i) aux.push_back("AUX" + std::to_string(i));
  return aux;
}

DeviceDescription describeDevice(const GraphModel& graph, const NodeRecord& node) {
  const DeviceRecord* device = graph.deviceOf(node);
  DeviceDescription description;
  if (const std::string* name = find(node.props, "node.name")) description.uid = *name;
  description.name = displayName(node.props);
  description.transport = transportCode(node.props, device != nullptr ? &device->props : nullptr);
  description.channels = outputChannelCount(node.props, graph.inputPortCount(node.id));
  description.positions = outputPositions(node.props, description.channels);
  return description;
}

StreamVerdict classifyStream(const GraphModel& graph, const NodeRecord& node,
                             const std::set<std::uint64_t>& excludedProcessIds) {
  const Properties& props = node.props;
  if (!equals(find(props, "media.class"), "Stream/Output/Audio")) return StreamVerdict::leave;
  if (find(props, kMarkerKey) != nullptr) return StreamVerdict::leave;
  // The global's properties lack the keys below; wait for the node's info.
  if (!node.infoKnown) return StreamVerdict::undecided;
  if (find(props, kMarkerKey) != nullptr) return StreamVerdict::leave;
  if (find(props, "node.link-group") != nullptr) return StreamVerdict::leave;
  if (isTrue(props, "node.dont-reconnect")) return StreamVerdict::leave;
  if (const std::string* autoconnect = find(props, "node.autoconnect");
      autoconnect != nullptr && !isTrue(props, "node.autoconnect"))
    return StreamVerdict::leave;
  if (!excludedProcessIds.empty()) {
    const ClientRecord* client = graph.clientOf(node);
    if (client == nullptr || !client->infoKnown) return StreamVerdict::undecided;
    auto pid = number(client->props, "application.process.id");
    if (pid && excludedProcessIds.count(*pid) != 0) return StreamVerdict::leave;
  }
  return StreamVerdict::move;
}

}  // namespace hal::pipewire
