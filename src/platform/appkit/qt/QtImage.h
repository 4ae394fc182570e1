// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Qt side of appkit::Image.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <vector>

#include "platform/appkit/Image.h"

namespace appkit {

struct Image::Pixels {
  QImage image;                         // ARGB32, not premultiplied
  std::vector<QImage> representations;  // the same, at other sizes
};

namespace qt {

// The image as an icon drawn at its point size; a template image is recoloured
// to `tint`, keeping only its alpha.
QIcon icon(const Image& image, const QColor& tint);

// The image's pixel sizes, smallest first, for a tray that picks one; a
// template image is drawn in `tint` over a thin halo of black or white
// (whichever contrasts), which keeps it visible on light and dark panels.
std::vector<QImage> trayPixmaps(const Image& image, const QColor& tint);

}  // namespace qt
}  // namespace appkit
