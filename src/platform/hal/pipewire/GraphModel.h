// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The backend's mirror of the sound server's graph, as plain data: nodes,
// devices, clients, ports and the "default" and "settings" metadata. The
// registry code (Registry.cpp) fills it on the PipeWire loop thread; everything
// else reads it with the loop lock held. No PipeWire header is needed here, so
// the rules built on it (catalogue, moves) are tested without a daemon.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hal::pipewire {

// PipeWire properties of one object: text keys and text values.
using Properties = std::map<std::string, std::string, std::less<>>;

// The value of `key`, or null when absent.
const std::string* find(const Properties& props, std::string_view key);
// "true" or "1" (any case for "true"), as PipeWire and WirePlumber read booleans.
bool isTrue(const Properties& props, std::string_view key);
// A decimal unsigned number, or none when absent or malformed.
std::optional<std::uint64_t> number(const Properties& props, std::string_view key);

// Our marker: every node this backend creates carries it (value: the owner's
// instance token), so that no instance ever moves or lists another's nodes.
inline constexpr std::string_view kMarkerKey = "thrummer.instance";

struct NodeRecord {
  std::uint32_t id = 0;      // PipeWire global id (reused by the server)
  std::uint64_t serial = 0;  // object.serial (never reused while the daemon runs)
  Properties props;          // the global's properties, replaced by the full info when known
  bool infoKnown = false;    // the bound node's info event has arrived
};

struct DeviceRecord {
  std::uint32_t id = 0;
  Properties props;
};

struct ClientRecord {
  std::uint32_t id = 0;
  Properties props;
  bool infoKnown = false;
};

struct PortRecord {
  std::uint32_t id = 0;
  std::uint32_t nodeId = 0;
  bool isInput = false;
  bool isMonitor = false;
};

// A link between two nodes' ports, by the nodes' global ids.
struct LinkRecord {
  std::uint32_t id = 0;
  std::uint32_t outputNode = 0;
  std::uint32_t inputNode = 0;
};

struct MetadataValue {
  std::string type;  // may be empty (no type)
  std::string value;
  friend bool operator==(const MetadataValue&, const MetadataValue&) = default;
};

struct MetadataRecord {
  std::uint32_t id = 0;
  std::string name;
  // (subject, key) -> value, exactly as the server reported them.
  std::map<std::pair<std::uint32_t, std::string>, MetadataValue, std::less<>> entries;
  bool synced = false;  // the entries present at bind time have all arrived

  const MetadataValue* value(std::uint32_t subject, std::string_view key) const;
};

struct GraphModel {
  std::map<std::uint32_t, NodeRecord> nodes;
  std::map<std::uint32_t, DeviceRecord> devices;
  std::map<std::uint32_t, ClientRecord> clients;
  std::map<std::uint32_t, PortRecord> ports;
  std::map<std::uint32_t, LinkRecord> links;
  std::optional<MetadataRecord> defaults;  // metadata.name = "default"
  std::optional<MetadataRecord> settings;  // metadata.name = "settings"

  const NodeRecord* node(std::uint32_t id) const;
  const NodeRecord* nodeNamed(std::string_view name) const;
  const DeviceRecord* deviceOf(const NodeRecord& node) const;
  const ClientRecord* clientOf(const NodeRecord& node) const;
  // application.process.id of the node's client, when known.
  std::optional<std::uint64_t> processIdOf(const NodeRecord& node) const;
  int inputPortCount(std::uint32_t nodeId) const;  // non-monitor input ports
  // Whether a link runs from `outputNode` to `inputNode`; either may be 0 for "any".
  bool linked(std::uint32_t outputNode, std::uint32_t inputNode) const;

  void clear();
};

// The node name in a default-node metadata value such as {"name":"speakers"}.
std::optional<std::string> defaultNodeName(std::string_view json);

// Channel names of an audio.position value ("[ FL FR ]", "FL,FR"); empty when
// absent or unreadable.
std::vector<std::string> channelPositions(std::string_view text);

}  // namespace hal::pipewire
