// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Audio-capture authorisation. Status 3 means authorised.
#include <functional>

namespace services {

inline constexpr int kCaptureAuthorized = 3;

class CaptureAuthorization {
 public:
  virtual ~CaptureAuthorization() = default;
  // Main thread.
  virtual int authorizationStatus() const = 0;
  // Main thread. `completion` is called once, on any thread, with whether
  // access was granted.
  virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

}  // namespace services
