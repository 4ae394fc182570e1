// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/services/NativeCaptureAuthorization.h"

namespace services {

// Reports a fixed authorised status and grants each request within the call itself, skipping an
// empty completion.
int NativeCaptureAuthorization::authorizationStatus() const {
  return kCaptureAuthorized;
}

void NativeCaptureAuthorization::requestAccess(std::function<void(bool granted)> completion) {
  if (completion) completion(true);
}

}  // namespace services
