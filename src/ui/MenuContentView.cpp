// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MenuContentView.h"

#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>
#include <QVariantMap>

#include "ui/AppStateAdapter.h"
#include "ui/GlyphProvider.h"

namespace ui {

// Builds the panel's scene in a view and ties the two together: showing the view wakes the
// adapter, and the adapter's close request hides the view.
AppStateAdapter* installPanel(QQuickView& view, const MenuContentView& content,
                              PanelServices services) {
  auto* adapter = new AppStateAdapter(content, services, &view);
  // The engine takes ownership, so nothing here deletes the provider.
  if (!view.engine()->imageProvider(QStringLiteral("glyph")))
    view.engine()->addImageProvider(QStringLiteral("glyph"), new GlyphProvider);
  // Initial properties only reach the root object if set before setSource creates it.
  view.setInitialProperties({
      {QStringLiteral("model"), QVariant::fromValue(adapter)},
      {QStringLiteral("showEQ"), content.showEQ},
  });
  view.setSource(QUrl(QStringLiteral("qrc:/ThrummerPanel/Main.qml")));
  QObject::connect(&view, &QWindow::visibleChanged, adapter, [adapter](bool visible) {
    if (visible) adapter->panelDidAppear();
  });
  QObject::connect(adapter, &AppStateAdapter::closeRequested, &view, [&view] { view.hide(); });
  return adapter;
}

}  // namespace ui
