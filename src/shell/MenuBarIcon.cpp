// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/MenuBarIcon.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdint>
#include <span>

#include "shell/MenuBarIconData.h"
#include "shell/TrayIconSvg.h"

namespace shell {

namespace {

// The image is returned non-const because withTraySizes still has to add the name and the tray
// sizes; the public functions hand it out as const.
std::shared_ptr<appkit::Image> decodeTemplate(std::string_view base64) {
  // Without the abort option Qt skips invalid characters and decodes the rest, so damaged text
  // would give wrong bytes instead of a refusal.
  const auto decoded = QByteArray::fromBase64Encoding(
      QByteArray(base64.data(), qsizetype(base64.size())), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return nullptr;
  const QByteArray& bytes = *decoded;
  auto image = appkit::Image::fromData(std::span(
      reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
  if (!image) return nullptr;
  image->setTemplate(true);
  image->setSize({18, 18});
  return image;
}

}  // namespace

std::shared_ptr<const appkit::Image> MenuBarIcon::imageFromBase64(std::string_view base64) {
  return decodeTemplate(base64);
}

// Changes the given image in place and returns the same pointer, so the caller's copy of the
// pointer sees the additions too.
std::shared_ptr<const appkit::Image> MenuBarIcon::withTraySizes(
    std::shared_ptr<appkit::Image> result, std::string_view name, std::string_view svg) {
  if (!result) return result;
  // Set before the artwork is parsed, so an image whose SVG is not valid still carries its theme
  // name.
  result->setName(std::string(name));
  QSvgRenderer renderer(QByteArray(svg.data(), qsizetype(svg.size())));
  if (!renderer.isValid()) return result;
  for (int pixels : kTrayPixelSizes) {
    // Drawn at each size from the vector artwork, never scaled from a bitmap.
    QImage size(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels and the renderer paints only the shape, so without
    // this the background would hold garbage.
    size.fill(Qt::transparent);
    QPainter painter(&size);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // Painting has to be finished before the image is encoded below.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    size.save(&buffer, "PNG");
    result->addRepresentation(
        std::span(reinterpret_cast<const std::uint8_t*>(png.constData()), std::size_t(png.size())));
  }
  return result;
}

std::shared_ptr<const appkit::Image> MenuBarIcon::outline() {
  // Built on the first call and kept for the life of the process. A null result is kept as well:
  // decoding is not tried again.
  static const auto image = withTraySizes(decodeTemplate(menubar_icon_data::kOutlinePNGBase64),
                                          tray_icon_svg::kOutlineName, tray_icon_svg::kOutline);
  return image;
}

std::shared_ptr<const appkit::Image> MenuBarIcon::filled() {
  static const auto image = withTraySizes(decodeTemplate(menubar_icon_data::kFilledPNGBase64),
                                          tray_icon_svg::kFilledName, tray_icon_svg::kFilled);
  return image;
}

}  // namespace shell
