// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Capture authorisation on a PipeWire desktop. The sound server lets every
// native client record the mix without asking the user (there is no prompt
// and no per-application grant to query), so the status is always authorised
// and a request is granted at once.

#include "platform/services/CaptureAuthorization.h"

namespace services {

class NativeCaptureAuthorization final : public CaptureAuthorization {
 public:
  // Main thread. Always kCaptureAuthorized.
  int authorizationStatus() const override;
  // Main thread. Calls `completion(true)` once, synchronously, before it
  // returns; callers that must not be re-entered hop to their queue anyway.
  void requestAccess(std::function<void(bool granted)> completion) override;
};

}  // namespace services
