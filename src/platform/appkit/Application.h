// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object, the workspace (opening URLs), the process's
// environment and arguments, and the bundle's short version. Main thread.
//
// Backends: Qt (qt/QtApplication.h), fakes recording calls (fake/FakeAppKit.h).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/StatusBar.h"

namespace appkit {

// An absolute URL that parsed.
class URL {
 public:
  // None when `text` is not an absolute URL with a scheme.
  static std::optional<URL> parse(const std::string& text);
  const std::string& string() const { return text_; }
  friend bool operator==(const URL&, const URL&) = default;

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class Application {
 public:
  virtual ~Application() = default;
  // Brings the application to the front.
  virtual void activate(bool ignoringOtherApps) = 0;
  // Ends the main loop; returns before the loop has ended.
  virtual void terminate(Sender sender) = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens the URL with the desktop's handler; false when none took it.
  virtual bool openURL(const URL& url) = 0;
};

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  virtual std::map<std::string, std::string> environment() const = 0;
  // The command-line arguments, the program path first.
  virtual std::vector<std::string> arguments() const = 0;
};

class BundleInfo {
 public:
  virtual ~BundleInfo() = default;
  // The application's short version string, when it has one.
  virtual std::optional<std::string> shortVersion() const = 0;
};

}  // namespace appkit
