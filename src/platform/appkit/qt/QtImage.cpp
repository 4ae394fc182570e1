#include "platform/appkit/qt/QtImage.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace appkit::qt {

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
