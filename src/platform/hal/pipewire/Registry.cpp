// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/Registry.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cstring>

namespace hal::pipewire {

namespace {

// Sorts each global the server announces by its interface type and turns it into GraphModel
// records. Ports and links are copied straight from the announcement. Nodes, devices, clients and
// two metadata objects are bound, and their later events reach the static functions of
// RegistryCallbacks, which find the record by the id in the Bound passed as listener data.
// Observer calls come after the mirror has been changed. A metadata bind is followed by a core
// sync, and coreDone must be fed the answer before changes of that object are reported.
enum class Kind { node, device, client, metadata };

// A null value is stored as an empty string, so the key still counts as present; a null dictionary
// gives an empty map.
Properties toProperties(const spa_dict* dict) {
  Properties props;
  if (dict == nullptr) return props;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) {
    if (item->key != nullptr) props[item->key] = item->value != nullptr ? item->value : "";
  }
  return props;
}

}  // namespace

// PipeWire holds raw pointers to this object (the listener data) and to its hook, so it lives on
// the heap and must not move while bound. Moving the unique_ptr into the map leaves its address
// unchanged.
struct Registry::Bound {
  Registry* owner = nullptr;
  Kind kind = Kind::node;
  std::uint32_t id = 0;
  // "default" or "settings" for metadata, empty for the other kinds. It selects which of the two
  // mirror records an event belongs to.
  std::string metadataName;
  pw_proxy* proxy = nullptr;
  spa_hook objectHook{};
};

// Wraps the spa_hook so that the header can forward-declare it and needs no PipeWire include.
struct Registry::Hook {
  spa_hook registryHook{};
};

// The C callbacks, with access to the registry's internals.
struct RegistryCallbacks {
  // Merges the reported properties over those from the announcement: a key the update lacks keeps
  // its old value.
  static void nodeInfo(void* data, const pw_node_info* info) {
    auto* bound = static_cast<Registry::Bound*>(data);
    Registry& self = *bound->owner;
    auto it = self.graph_.nodes.find(bound->id);
    if (it == self.graph_.nodes.end() || info == nullptr) return;
    // The first info is taken whatever its mask says, so infoKnown is set once. After that, an
    // update without the properties bit, such as a mere state change, ends here and the observer
    // is not called.
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0 && it->second.infoKnown) return;
    NodeRecord& node = it->second;
    if (info->props != nullptr) {
      for (auto& [key, value] : toProperties(info->props)) node.props[key] = value;
    }
    if (auto serial = number(node.props, "object.serial")) node.serial = *serial;
    node.infoKnown = true;
    self.observer_.nodeChanged(node);
  }

  // Unlike nodeInfo this does not look at the change mask: each info event marks the client known
  // and is reported, even one without properties.
  static void clientInfo(void* data, const pw_client_info* info) {
    auto* bound = static_cast<Registry::Bound*>(data);
    Registry& self = *bound->owner;
    auto it = self.graph_.clients.find(bound->id);
    if (it == self.graph_.clients.end() || info == nullptr) return;
    if (info->props != nullptr) {
      for (auto& [key, value] : toProperties(info->props)) it->second.props[key] = value;
    }
    it->second.infoKnown = true;
    self.observer_.clientChanged(bound->id);
  }

  // An event without properties changes nothing in the mirror and is not reported.
  static void deviceInfo(void* data, const pw_device_info* info) {
    auto* bound = static_cast<Registry::Bound*>(data);
    Registry& self = *bound->owner;
    auto it = self.graph_.devices.find(bound->id);
    if (it == self.graph_.devices.end() || info == nullptr || info->props == nullptr) return;
    for (auto& [key, value] : toProperties(info->props)) it->second.props[key] = value;
    self.observer_.topologyChanged();
  }

  // Stores or deletes one entry. While the record is not yet synced the entries are collected
  // silently, and the observer hears of them together through metadataSynced.
  static int metadataProperty(void* data, std::uint32_t subject, const char* key, const char* type,
                              const char* value) {
    auto* bound = static_cast<Registry::Bound*>(data);
    Registry& self = *bound->owner;
    std::optional<MetadataRecord>& record =
        bound->metadataName == "default" ? self.graph_.defaults : self.graph_.settings;
    // A newer object of the same name may have taken over the record. If "default" was object 40
    // and is now 52, late events from 40 stop here instead of mixing into the entries of 52.
    if (!record || record->id != bound->id) return 0;
    if (key == nullptr) {
      // All keys of the subject (or of every subject) were cleared.
      for (auto it = record->entries.begin(); it != record->entries.end();) {
        if (subject == PW_ID_ANY || it->first.first == subject)
          it = record->entries.erase(it);
        else
          ++it;
      }
      // The empty key tells the observer that several keys may have gone at once;
      // Router::metadataChanged tests for it.
      if (record->synced) self.observer_.metadataChanged(bound->metadataName, subject, "");
      return 0;
    }
    auto entryKey = std::pair<std::uint32_t, std::string>(subject, key);
    // A null value means the key was deleted. A missing type is kept as an empty string, which
    // restoreMove turns back into a null type when it writes the value again.
    if (value == nullptr)
      record->entries.erase(entryKey);
    else
      record->entries[entryKey] = MetadataValue{type != nullptr ? type : "", value};
    if (record->synced) self.observer_.metadataChanged(bound->metadataName, subject, key);
    return 0;
  }

  // The table is static because PipeWire keeps a pointer to it rather than a copy. Value
  // initialisation leaves the other callbacks null, and null ones are skipped.
  static const pw_node_events& nodeEvents() {
    static const pw_node_events events = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = &RegistryCallbacks::nodeInfo;
      return e;
    }();
    return events;
  }
  static const pw_client_events& clientEvents() {
    static const pw_client_events events = [] {
      pw_client_events e{};
      e.version = PW_VERSION_CLIENT_EVENTS;
      e.info = &RegistryCallbacks::clientInfo;
      return e;
    }();
    return events;
  }
  static const pw_device_events& deviceEvents() {
    static const pw_device_events events = [] {
      pw_device_events e{};
      e.version = PW_VERSION_DEVICE_EVENTS;
      e.info = &RegistryCallbacks::deviceInfo;
      return e;
    }();
    return events;
  }
  static const pw_metadata_events& metadataEvents() {
    static const pw_metadata_events events = [] {
      pw_metadata_events e{};
      e.version = PW_VERSION_METADATA_EVENTS;
      e.property = &RegistryCallbacks::metadataProperty;
      return e;
    }();
    return events;
  }
  static const pw_registry_events& registryEvents() {
    static const pw_registry_events events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = &Registry::onGlobal;
      e.global_remove = &Registry::onGlobalRemove;
      return e;
    }();
    return events;
  }
};

// Existing globals are not in the mirror when this returns; they arrive later as events through
// onGlobal. If the registry could not be had, registry_ stays null.
Registry::Registry(pw_core* core, GraphModel& graph, RegistryObserver& observer)
    : core_(core), graph_(graph), observer_(observer), hook_(std::make_unique<Hook>()) {
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (registry_ != nullptr)
    pw_registry_add_listener(registry_, &hook_->registryHook, &RegistryCallbacks::registryEvents(),
                             this);
}

// Hooks are unlinked before their proxies are destroyed and before the Bound holding them is
// freed, so no event can reach freed data. The core is used but not released here.
Registry::~Registry() {
  for (auto& [id, bound] : bound_) {
    spa_hook_remove(&bound->objectHook);
    pw_proxy_destroy(bound->proxy);
  }
  bound_.clear();
  defaultMetadata_ = nullptr;
  if (registry_ != nullptr) {
    spa_hook_remove(&hook_->registryHook);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
}

// Sequence numbers that addMetadata did not record belong to other round trips and are ignored.
// The answer may also come after the object was removed, in which case the lookup in bound_ fails
// and nothing is reported.
void Registry::coreDone(int seq) {
  auto it = pendingMetadata_.find(seq);
  if (it == pendingMetadata_.end()) return;
  const std::uint32_t id = it->second;
  pendingMetadata_.erase(it);
  auto bound = bound_.find(id);
  if (bound == bound_.end()) return;
  std::optional<MetadataRecord>& record =
      bound->second->metadataName == "default" ? graph_.defaults : graph_.settings;
  if (!record || record->id != id) return;
  record->synced = true;
  observer_.metadataSynced(bound->second->metadataName);
}

// Only sends the request. The mirror changes when the server reports the property back to
// metadataProperty, and Router counts on that echo.
void Registry::set(std::uint32_t subject, std::string_view key, const std::string* type,
                   const std::string* value) {
  if (defaultMetadata_ == nullptr) return;
  // A string_view need not end in a null character, which the C call requires.
  const std::string keyText(key);
  pw_metadata_set_property(defaultMetadata_, subject, keyText.c_str(),
                           type != nullptr ? type->c_str() : nullptr,
                           value != nullptr ? value->c_str() : nullptr);
}

// The mirror is left alone here; the record goes when the server announces the removal.
void Registry::destroyGlobal(std::uint32_t id) {
  if (registry_ != nullptr) pw_registry_destroy(registry_, id);
}

void Registry::onGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                        const char* type, std::uint32_t /*version*/, const spa_dict* dict) {
  auto& self = *static_cast<Registry*>(data);
  if (type == nullptr) return;
  // A repeated add of a live id replaces the old object.
  if (self.bound_.count(id) != 0 || self.graph_.ports.count(id) != 0 ||
      self.graph_.links.count(id) != 0)
    onGlobalRemove(data, id);
  Properties props = toProperties(dict);

  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    self.addNode(id, std::move(props));
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    PortRecord port;
    port.id = id;
    // Id 0 is the core itself, so a port that names no node matches none.
    port.nodeId = std::uint32_t(number(props, "node.id").value_or(0));
    const std::string* direction = find(props, "port.direction");
    // Anything but "in", a missing direction included, counts as an output.
    port.isInput = direction != nullptr && *direction == "in";
    port.isMonitor = isTrue(props, "port.monitor");
    self.graph_.ports[id] = port;
    self.observer_.topologyChanged();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    LinkRecord link;
    link.id = id;
    link.outputNode = std::uint32_t(number(props, "link.output.node").value_or(0));
    link.inputNode = std::uint32_t(number(props, "link.input.node").value_or(0));
    self.graph_.links[id] = link;
    self.observer_.topologyChanged();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
    auto bound = std::make_unique<Bound>();
    bound->owner = &self;
    bound->kind = Kind::device;
    bound->id = id;
    bound->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(self.registry_, id, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, 0));
    // Nothing has been recorded yet, so a failed bind leaves neither a mirror record nor a Bound
    // behind.
    if (bound->proxy == nullptr) return;
    pw_device_add_listener(reinterpret_cast<pw_device*>(bound->proxy), &bound->objectHook,
                           &RegistryCallbacks::deviceEvents(), bound.get());
    self.graph_.devices[id] = DeviceRecord{id, std::move(props)};
    self.bound_[id] = std::move(bound);
    self.observer_.topologyChanged();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    auto bound = std::make_unique<Bound>();
    bound->owner = &self;
    bound->kind = Kind::client;
    bound->id = id;
    bound->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(self.registry_, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (bound->proxy == nullptr) return;
    pw_client_add_listener(reinterpret_cast<pw_client*>(bound->proxy), &bound->objectHook,
                           &RegistryCallbacks::clientEvents(), bound.get());
    // The observer is not told yet: the client counts as unknown until clientInfo delivers its
    // full properties and calls clientChanged.
    self.graph_.clients[id] = ClientRecord{id, std::move(props), false};
    self.bound_[id] = std::move(bound);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
    const std::string* name = find(props, "metadata.name");
    // Metadata objects with other names are neither bound nor mirrored.
    if (name != nullptr && (*name == "default" || *name == "settings")) self.addMetadata(id, *name);
  }
}

// The observer sees a new node at once with the announced properties, and again when nodeInfo has
// merged the full set.
void Registry::addNode(std::uint32_t id, Properties props) {
  auto bound = std::make_unique<Bound>();
  bound->owner = this;
  bound->kind = Kind::node;
  bound->id = id;
  bound->proxy = static_cast<pw_proxy*>(
      pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (bound->proxy == nullptr) return;
  pw_node_add_listener(reinterpret_cast<pw_node*>(bound->proxy), &bound->objectHook,
                       &RegistryCallbacks::nodeEvents(), bound.get());
  NodeRecord node;
  node.id = id;
  // Must be read before props is moved away below. It stays 0 until an info event supplies a
  // serial.
  node.serial = number(props, "object.serial").value_or(0);
  node.props = std::move(props);
  auto& stored = graph_.nodes[id] = std::move(node);
  bound_[id] = std::move(bound);
  observer_.nodeChanged(stored);
}

// Starts the named record afresh, dropping the entries of an earlier object or bind, and leaves it
// to coreDone to mark it synced.
void Registry::addMetadata(std::uint32_t id, const std::string& name) {
  auto bound = std::make_unique<Bound>();
  bound->owner = this;
  bound->kind = Kind::metadata;
  bound->id = id;
  bound->metadataName = name;
  bound->proxy = static_cast<pw_proxy*>(
      pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  if (bound->proxy == nullptr) return;
  std::optional<MetadataRecord>& record = name == "default" ? graph_.defaults : graph_.settings;
  record = MetadataRecord{};
  record->id = id;
  record->name = name;
  pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(bound->proxy), &bound->objectHook,
                           &RegistryCallbacks::metadataEvents(), bound.get());
  if (name == "default") {
    defaultMetadataId_ = id;
    // Borrowed: the proxy belongs to the Bound, so this pointer is only good while that object
    // stays bound.
    defaultMetadata_ = reinterpret_cast<pw_metadata*>(bound->proxy);
  }
  // Everything the object holds arrives before the answer to this round trip.
  pendingMetadata_[pw_core_sync(core_, PW_ID_CORE, 0)] = id;
  bound_[id] = std::move(bound);
}

void Registry::rereadDefaults() {
  const std::uint32_t id = defaultMetadataId_;
  auto bound = bound_.find(id);
  if (id == 0 || bound == bound_.end()) return;
  // A copy, since unbind frees the Bound that holds the name.
  const std::string name = bound->second->metadataName;
  unbind(id);
  addMetadata(id, name);
}

// Releases the proxy only; the mirror record is the caller's business. The Bound is taken out of
// the map first and freed last, because its hook must still exist when it is unlinked.
void Registry::unbind(std::uint32_t id) {
  auto it = bound_.find(id);
  if (it == bound_.end()) return;
  std::unique_ptr<Bound> bound = std::move(it->second);
  bound_.erase(it);
  spa_hook_remove(&bound->objectHook);
  pw_proxy_destroy(bound->proxy);
}

void Registry::onGlobalRemove(void* data, std::uint32_t id) {
  auto& self = *static_cast<Registry*>(data);
  // Ports and links have no proxy, so erasing the record is all there is to do.
  if (self.graph_.ports.erase(id) != 0 || self.graph_.links.erase(id) != 0) {
    self.observer_.topologyChanged();
    return;
  }
  auto it = self.bound_.find(id);
  if (it == self.bound_.end()) return;  // a removal of something never added
  const Kind kind = it->second->kind;
  // Kind and name are copied because unbind destroys the object they are read from.
  const std::string metadataName = it->second->metadataName;
  self.unbind(id);
  switch (kind) {
    case Kind::node: {
      // The server drops a removed object's metadata without telling us.
      for (auto* record : {&self.graph_.defaults, &self.graph_.settings}) {
        if (!*record) continue;
        // Entries are keyed by subject and key: removing node 57 drops its "target.object" entry
        // but keeps those of other subjects. A later node that reuses id 57 would otherwise seem
        // to have the old target.
        auto& entries = (*record)->entries;
        for (auto entry = entries.begin(); entry != entries.end();)
          entry = entry->first.first == id ? entries.erase(entry) : std::next(entry);
      }
      auto node = self.graph_.nodes.find(id);
      if (node == self.graph_.nodes.end()) return;
      // Moved out before the erase, so the observer can still read the record.
      NodeRecord removed = std::move(node->second);
      self.graph_.nodes.erase(node);
      self.observer_.nodeRemoved(removed);
      break;
    }
    case Kind::device:
      self.graph_.devices.erase(id);
      self.observer_.topologyChanged();
      break;
    case Kind::client:
      self.graph_.clients.erase(id);
      self.observer_.clientChanged(id);
      break;
    case Kind::metadata: {
      std::optional<MetadataRecord>& record =
          metadataName == "default" ? self.graph_.defaults : self.graph_.settings;
      // Compares ids because a newer object of the same name may already own the record; the
      // removal of the older one must not wipe it.
      if (record && record->id == id) record.reset();
      // The same test protects the write target: set() turns into a no-op only when the object it
      // writes to is the one that went.
      if (id == self.defaultMetadataId_) {
        self.defaultMetadataId_ = 0;
        self.defaultMetadata_ = nullptr;
      }
      self.observer_.metadataRemoved(metadataName);
      break;
    }
  }
}

}  // namespace hal::pipewire
