// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/GraphModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace hal::pipewire {

// Answers questions about the mirrored graph by lookups in its maps, and parses the text values
// held there. Properties are text only, so going from a node to its device or client means parsing
// an id property with number and looking the result up in the matching map. A missing key,
// malformed text or an object not in its map ends as null or an empty optional. The pointers
// handed out point into the maps: adding entries leaves them valid, erasing the entry or calling
// clear does not.
const std::string* find(const Properties& props, std::string_view key) {
  auto it = props.find(key);
  return it == props.end() ? nullptr : &it->second;
}

bool isTrue(const Properties& props, std::string_view key) {
  const std::string* value = find(props, key);
  if (value == nullptr) return false;
  if (*value == "1") return true;
  // The length test must come first, because this form of std::equal reads as many characters of
  // the literal as the value has.
  return value->size() == 4 && std::equal(value->begin(), value->end(), "true", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::optional<std::uint64_t> number(const Properties& props, std::string_view key) {
  const std::string* value = find(props, key);
  if (value == nullptr || value->empty()) return std::nullopt;
  std::uint64_t result = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), result);
  // Parsing stops at the first character that is no digit, so "48000Hz" would yield 48000;
  // comparing the end with the end of the text rejects it. Overflow is reported through the error
  // code.
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return result;
}

const MetadataValue* MetadataRecord::value(std::uint32_t subject, std::string_view key) const {
  auto it = entries.find(std::pair<std::uint32_t, std::string>(subject, std::string(key)));
  return it == entries.end() ? nullptr : &it->second;
}

const NodeRecord* GraphModel::node(std::uint32_t id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

const NodeRecord* GraphModel::nodeNamed(std::string_view name) const {
  // A scan, since the map is keyed by id. If two nodes share a name, the one with the lower id is
  // returned.
  for (const auto& [id, record] : nodes) {
    const std::string* nodeName = find(record.props, "node.name");
    if (nodeName != nullptr && *nodeName == name) return &record;
  }
  return nullptr;
}

const DeviceRecord* GraphModel::deviceOf(const NodeRecord& record) const {
  auto id = number(record.props, "device.id");
  if (!id) return nullptr;
  auto it = devices.find(std::uint32_t(*id));
  return it == devices.end() ? nullptr : &it->second;
}

const ClientRecord* GraphModel::clientOf(const NodeRecord& record) const {
  auto id = number(record.props, "client.id");
  if (!id) return nullptr;
  auto it = clients.find(std::uint32_t(*id));
  return it == clients.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> GraphModel::processIdOf(const NodeRecord& record) const {
  const ClientRecord* client = clientOf(record);
  if (client == nullptr) return std::nullopt;
  return number(client->props, "application.process.id");
}

int GraphModel::inputPortCount(std::uint32_t nodeId) const {
  int count = 0;
  for (const auto& [id, port] : ports)
    if (port.nodeId == nodeId && port.isInput && !port.isMonitor) ++count;
  return count;
}

bool GraphModel::linked(std::uint32_t outputNode, std::uint32_t inputNode) const {
  // An id of 0 matches any node on that side: linked(7, 0) asks whether node 7 feeds anything, and
  // linked(0, 0) whether there is any link at all.
  for (const auto& [id, link] : links)
    if ((outputNode == 0 || link.outputNode == outputNode) &&
        (inputNode == 0 || link.inputNode == inputNode))
      return true;
  return false;
}

void GraphModel::clear() {
  nodes.clear();
  devices.clear();
  clients.clear();
  ports.clear();
  links.clear();
  // Reset rather than emptied, because the routing code takes an absent value to mean that there
  // is no metadata to work with yet.
  defaults.reset();
  settings.reset();
}

std::optional<std::string> defaultNodeName(std::string_view json) {
  // WirePlumber writes {"name":"<node.name>"}; anything else names no node.
  auto parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  // With exceptions turned off, bad JSON comes back as a discarded value. The type checks here and
  // below keep get from throwing on a value that is not a string.
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto it = parsed.find("name");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> channelPositions(std::string_view text) {
  std::vector<std::string> names;
  std::string current;
  // Anything but letters, digits and underscores separates names, so "[ FL FR ]" and "FL,FR" both
  // give FL and FR.
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      current += c;
    } else if (!current.empty()) {
      names.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next name is
      // collected.
      current.clear();
    }
  }
  // The last name has no separator after it in "FL,FR", so it is still pending here.
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

}  // namespace hal::pipewire
