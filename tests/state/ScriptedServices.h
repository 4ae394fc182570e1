// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Scriptable stand-ins for the capture authorisation and the login-item
// service, for tests of the application state. Header only; main thread of
// the test unless a member says otherwise.

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/services/CaptureAuthorization.h"
#include "platform/services/LoginItemService.h"

namespace testsupport {

class ScriptedCaptureAuthorization final : public services::CaptureAuthorization {
 public:
  int status = services::kCaptureAuthorized;

  int authorizationStatus() const override { return status; }
  void requestAccess(std::function<void(bool granted)> completion) override {
    pending_.push_back(std::move(completion));
  }

  std::size_t pendingRequests() const { return pending_.size(); }
  // Answers every pending request from a thread of its own, as the platform
  // does, and returns once that thread has finished.
  void answerOnAnotherThread(bool granted) {
    auto answered = std::exchange(pending_, {});
    std::thread([&] {
      for (auto& completion : answered) completion(granted);
    }).join();
  }

 private:
  std::vector<std::function<void(bool)>> pending_;
};

class ScriptedLoginItemService final : public services::LoginItemService {
 public:
  int currentStatus = services::kLoginItemNotRegistered;
  // What a successful registration leaves the status at (an item that needs
  // the user's approval stays at kLoginItemRequiresApproval).
  int statusAfterRegistering = services::kLoginItemEnabled;
  std::optional<services::ServiceError> registerFailure;
  std::optional<services::ServiceError> unregisterFailure;
  std::vector<std::string> calls;  // "register" / "unregister", in order

  int status() const override { return currentStatus; }
  std::optional<services::ServiceError> registerService() override {
    calls.push_back("register");
    if (registerFailure) return registerFailure;
    currentStatus = statusAfterRegistering;
    return std::nullopt;
  }
  std::optional<services::ServiceError> unregisterService() override {
    calls.push_back("unregister");
    if (unregisterFailure) return unregisterFailure;
    currentStatus = services::kLoginItemNotRegistered;
    return std::nullopt;
  }
};

}  // namespace testsupport
