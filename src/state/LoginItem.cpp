// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/LoginItem.h"

namespace state::LoginItem {

// Reads the service's status first and makes at most one further call; a request that already
// holds returns nullopt without it.
std::optional<services::ServiceError> setEnabled(services::LoginItemService& service, bool on) {
  const bool registered = service.status() == services::kLoginItemEnabled;
  if (on) return registered ? std::nullopt : service.registerService();
  return registered ? service.unregisterService() : std::nullopt;
}

}  // namespace state::LoginItem
