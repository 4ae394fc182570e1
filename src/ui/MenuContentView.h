// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel the popover shows, described as a value: the model, whether the
// band sliders start unfolded, the boost slider's range and the site link.
// installPanel() turns it into a QML scene. Main thread.

#include <memory>
#include <optional>

#include "platform/appkit/Application.h"

class QQuickView;

namespace state {
class AppState;
}

namespace ui {

class AppStateAdapter;

struct ClosedRange {
  double lowerBound = 0;
  double upperBound = 0;
  friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

struct MenuContentView {
  std::shared_ptr<state::AppState> state;
  bool showEQ = false;
  ClosedRange boostRange{25, 300};
  std::optional<appkit::URL> siteURL;
};

// What the panel's actions reach besides the model.
struct PanelServices {
  appkit::Workspace& workspace;
  appkit::Application& application;
  const appkit::BundleInfo& bundleInfo;
};

// Loads the panel into `view`: the model's adapter (owned by the view), the
// glyph images and qrc:/ThrummerPanel/Main.qml. Each time the view is shown
// the panel asks the model for capture permission. Returns the adapter.
AppStateAdapter* installPanel(QQuickView& view, const MenuContentView& content,
                              PanelServices services);

}  // namespace ui
