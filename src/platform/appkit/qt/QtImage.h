#pragma once
// The Qt side of appkit::Image.

#include <QColor>
#include <QIcon>
#include <QImage>

#include "platform/appkit/Image.h"

namespace appkit {

struct Image::Pixels {
  QImage image;  // ARGB32, not premultiplied
};

namespace qt {

// The image as an icon drawn at its point size; a template image is recoloured
// to `tint`, keeping only its alpha.
QIcon icon(const Image& image, const QColor& tint);

}  // namespace qt
}  // namespace appkit
