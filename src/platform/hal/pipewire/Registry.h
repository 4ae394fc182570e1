// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the graph mirror (GraphModel) current from one core connection: binds
// every node, device and client for its full properties, reads ports from
// their globals, and binds the "default" and "settings" metadata. Events
// arrive on the PipeWire loop thread and are passed on to an observer after
// the mirror was updated. Survives remove-before-add and duplicate adds.
//
// Loop thread only (or a thread holding the loop lock).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/hal/pipewire/GraphModel.h"
#include "platform/hal/pipewire/Router.h"

struct pw_core;
struct pw_registry;
struct pw_metadata;
struct spa_dict;

namespace hal::pipewire {

class RegistryObserver {
 public:
  virtual ~RegistryObserver() = default;
  virtual void nodeChanged(const NodeRecord& node) = 0;  // added, or its info arrived
  virtual void nodeRemoved(const NodeRecord& node) = 0;  // already out of the mirror
  virtual void clientChanged(std::uint32_t clientId) = 0;
  virtual void topologyChanged() = 0;  // devices, ports or links changed
  // A metadata object is fully read (name "default" or "settings").
  virtual void metadataSynced(const std::string& name) = 0;
  virtual void metadataRemoved(const std::string& name) = 0;
  virtual void metadataChanged(const std::string& name, std::uint32_t subject,
                               std::string_view key) = 0;
};

class Registry : public MetadataWriter {
 public:
  Registry(pw_core* core, GraphModel& graph, RegistryObserver& observer);
  ~Registry() override;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Forward of the core's done event: completes metadata reads.
  void coreDone(int seq);

  // MetadataWriter on the "default" metadata; does nothing while it is absent.
  void set(std::uint32_t subject, std::string_view key, const std::string* type,
           const std::string* value) override;

  // Asks the server to destroy a global (a node of ours left behind).
  void destroyGlobal(std::uint32_t id);

  // Reads the "default" metadata anew (a fresh bind, answered with all it
  // holds, then metadataSynced); nothing while it is absent.
  void rereadDefaults();

  struct Bound;  // one bound proxy and its listeners (private)

 private:
  static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void onGlobalRemove(void* data, std::uint32_t id);

  void addNode(std::uint32_t id, Properties props);
  void addMetadata(std::uint32_t id, const std::string& name);
  void unbind(std::uint32_t id);

  friend struct RegistryCallbacks;

  pw_core* core_;
  GraphModel& graph_;
  RegistryObserver& observer_;
  pw_registry* registry_ = nullptr;
  struct Hook;
  std::unique_ptr<Hook> hook_;
  std::map<std::uint32_t, std::unique_ptr<Bound>> bound_;
  // Metadata binds waiting for their first round trip, by sync sequence.
  std::map<int, std::uint32_t> pendingMetadata_;
  std::uint32_t defaultMetadataId_ = 0;
  pw_metadata* defaultMetadata_ = nullptr;
};

}  // namespace hal::pipewire
