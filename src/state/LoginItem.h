// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Registration of the application as a login item: a thin wrapper around the
// platform's login-item service. No instances and no state. Main thread.

#include <optional>

#include "platform/services/LoginItemService.h"

namespace state::LoginItem {

// Registers (`on`) or unregisters the application, unless the service already
// says so: only status 1 counts as registered, so an item that still needs the
// user's approval is registered again. Passes on the service's error when the
// call it makes fails.
[[nodiscard]] std::optional<services::ServiceError> setEnabled(services::LoginItemService& service,
                                                               bool on);

}  // namespace state::LoginItem
