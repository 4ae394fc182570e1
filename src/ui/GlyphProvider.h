// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our own symbol glyphs (SVG, one colour) drawn at any size and tint, for QML
// as image://glyph/<name>/<rrggbb or aarrggbb> and for C++ menus as icons.
// Main thread (QML may call the provider from its loader thread).

#include <QIcon>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace ui {

class GlyphProvider final : public QQuickImageProvider {
 public:
  GlyphProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// The glyph `name` (e.g. "checkmark") filling `size` pixels, keeping its
// aspect, in `tint`; a null image for an unknown name.
QImage renderGlyph(const QString& name, const QColor& tint, QSize size);

// The glyph as an icon of `points` size, for menus.
QIcon glyphIcon(const QString& name, const QColor& tint, int points);

}  // namespace ui
