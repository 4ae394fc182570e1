// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/qt/QtImage.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace appkit::qt {

// Turns an appkit image into a QIcon at its point size, or into a list of pixel sizes for a tray.
// For a template image only the alpha counts: icon fills it with the tint, while trayPixmaps sends
// each size through tintedWithHalo, which takes its halo colour from contrasting. Other images
// keep their colours. The point width sets the icon's scale, so 36 pixels at width 18 give a ratio
// of 2.
QIcon icon(const Image& image, const QColor& tint) {
  QImage pixels = image.pixels().image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isTemplate()) {
    QPainter painter(&pixels);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixels.rect(), tint);
  }
  QPixmap pixmap = QPixmap::fromImage(pixels);
  const double width = image.size().width;
  if (width > 0) pixmap.setDevicePixelRatio(std::max(1.0, pixels.width() / width));
  return QIcon(pixmap);
}

}  // namespace appkit::qt

namespace appkit::qt {

namespace {

// Black or white, whichever stands out from `colour`.
QColor contrasting(const QColor& colour) {
  const double luminance =
      0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
  // Green weighs most: pure green scores 0.7152 and gets black, pure red scores 0.2126 and gets
  // white.
  return luminance > 0.5 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

// The shape in `tint` over a halo of the contrasting colour, so the icon
// reads on a light panel and on a dark one alike. The halo is a sixteenth of
// the icon wide (one pixel at 16 and 22): hosts that scale the largest
// pixmap down to their size (waybar) would blur a one-pixel halo away.
QImage tintedWithHalo(const QImage& shape, const QColor& tint) {
  const QImage source = shape.convertToFormat(QImage::Format_ARGB32);
  const QColor halo = contrasting(tint);
  constexpr double kHaloOpacity = 1.0;
  const int reach = std::max(1, int(std::lround(source.width() / 16.0)));
  QImage result(source.size(), QImage::Format_ARGB32);
  for (int y = 0; y < source.height(); ++y) {
    auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      int around = 0;
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx >= 0 && sy >= 0 && sx < source.width() && sy < source.height())
            around = std::max(around, qAlpha(source.pixel(sx, sy)));
        }
      const double glyph = qAlpha(source.pixel(x, y)) / 255.0;
      const double under = around / 255.0 * kHaloOpacity;
      // glyph over halo, both straight (not premultiplied) colours
      const double alpha = glyph + under * (1 - glyph);
      if (alpha <= 0) {
        out[x] = qRgba(0, 0, 0, 0);
        continue;
      }
      auto mix = [&](double top, double bottom) {
        return int(std::lround((top * glyph + bottom * under * (1 - glyph)) / alpha));
      };
      out[x] = qRgba(mix(tint.red(), halo.red()), mix(tint.green(), halo.green()),
                     mix(tint.blue(), halo.blue()), int(std::lround(alpha * 255)));
    }
  }
  return result;
}

}  // namespace

std::vector<QImage> trayPixmaps(const Image& image, const QColor& tint) {
  std::vector<QImage> sizes{image.pixels().image};
  for (const QImage& other : image.pixels().representations) sizes.push_back(other);
  std::sort(sizes.begin(), sizes.end(),
            [](const QImage& a, const QImage& b) { return a.width() < b.width(); });
  // The vector's images are replaced, not the ones held by the Image.
  if (image.isTemplate())
    for (QImage& size : sizes) size = tintedWithHalo(size, tint);
  return sizes;
}

}  // namespace appkit::qt
