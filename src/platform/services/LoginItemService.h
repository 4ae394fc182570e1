// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The login-item service for this application. Status 1 means registered and
// enabled; every other value counts as off.
#include <optional>
#include <string>

namespace services {

inline constexpr int kLoginItemEnabled = 1;
inline constexpr int kLoginItemNotRegistered = 0;
inline constexpr int kLoginItemRequiresApproval = 2;
inline constexpr int kLoginItemNotFound = 3;

// A failed registration call: its localized description.
struct ServiceError {
  std::string localizedDescription;
};

class LoginItemService {
 public:
  virtual ~LoginItemService() = default;
  virtual int status() const = 0;
  // None on success, the error otherwise.
  virtual std::optional<ServiceError> registerService() = 0;
  virtual std::optional<ServiceError> unregisterService() = 0;
};

}  // namespace services
