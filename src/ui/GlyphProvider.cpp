// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/GlyphProvider.h"

#include <QPainter>
#include <QSvgRenderer>

namespace ui {

namespace {

// Turns SVG resources into tinted images, for QML through requestImage and for menus through
// glyphIcon. Both go through renderGlyph, which draws the shape first and then recolours it. A
// name without a valid SVG gives a null image, which glyphIcon skips and requestImage passes on.
QString glyphPath(const QString& name) {
  return QStringLiteral(":/ThrummerPanel/glyphs/%1.svg").arg(name);
}

}  // namespace

QImage renderGlyph(const QString& name, const QColor& tint, QSize size) {
  QSvgRenderer renderer(glyphPath(name));
  if (!renderer.isValid()) return {};
  const QSizeF natural = renderer.viewBoxF().size();
  // With no usable size, as when QML gives no sourceSize, the view box sets it.
  if (!size.isValid() || size.isEmpty()) size = natural.toSize();
  const QSizeF fitted = natural.scaled(QSizeF(size), Qt::KeepAspectRatio);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF target((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2,
                      fitted.width(), fitted.height());
  renderer.render(&painter, target);
  // The glyphs are drawn in black: keep their shape, take the tint's colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), tint);
  return image;
}

QIcon glyphIcon(const QString& name, const QColor& tint, int points) {
  QIcon icon;
  // At 16 points this draws 16 and 32 pixels; the ratio set below makes both count as 16 points.
  for (int scale : {1, 2}) {
    QImage image = renderGlyph(name, tint, QSize(points * scale, points * scale));
    if (image.isNull()) continue;
    image.setDevicePixelRatio(scale);
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

GlyphProvider::GlyphProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage GlyphProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // Splits at the last slash: "checkmark/ff0000" gives the glyph checkmark in red, and a missing
  // or unreadable colour gives white.
  const qsizetype slash = id.lastIndexOf(u'/');
  const QString name = slash < 0 ? id : id.left(slash);
  QColor tint(Qt::white);
  if (slash >= 0) {
    const QColor parsed(u'#' + id.mid(slash + 1));
    if (parsed.isValid()) tint = parsed;
  }
  QImage image = renderGlyph(name, tint, requestedSize);
  if (size) *size = image.size();
  return image;
}

}  // namespace ui
