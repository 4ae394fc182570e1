// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application, workspace, process information and bundle information on
// Qt. Main thread.

#include <map>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"

namespace appkit::qt {

class QtApplication final : public Application {
 public:
  // Nothing to raise: the application has no window of its own, and the
  // popover asks for focus when it opens.
  void activate(bool /*ignoringOtherApps*/) override {}
  // Queued, so a terminate requested before the main loop runs still ends it.
  void terminate(Sender sender) override;
};

class QtWorkspace final : public Workspace {
 public:
  bool openURL(const URL& url) override;
};

// The environment and arguments as the process received them, captured before
// Qt removes its own options from argv.
class QtProcessInfo final : public ProcessInfo {
 public:
  QtProcessInfo(int argc, char** argv);
  std::map<std::string, std::string> environment() const override;
  std::vector<std::string> arguments() const override { return arguments_; }

 private:
  std::vector<std::string> arguments_;
};

// The short version is the build's project version.
class QtBundleInfo final : public BundleInfo {
 public:
  std::optional<std::string> shortVersion() const override;
};

}  // namespace appkit::qt
