// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/Image.h"

#include <QByteArray>
#include <QImage>

#include "platform/appkit/qt/QtImage.h"

namespace appkit {

namespace {
// Turns encoded bytes into ARGB32 pixels for both the main picture and its further sizes, with a
// null QImage as the one sign of failure.
QImage decode(std::span<const std::uint8_t> bytes) {
  QImage image;
  // Wraps the caller's bytes without copying; they are needed only until loadFromData returns.
  const auto data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
  if (bytes.empty() || !image.loadFromData(data) || image.isNull()) return QImage();
  return image.convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

std::shared_ptr<Image> Image::fromData(std::span<const std::uint8_t> bytes) {
  QImage image = decode(bytes);
  if (image.isNull()) return nullptr;
  auto pixels = std::make_unique<Pixels>();
  pixels->image = std::move(image);
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<Image> result(new Image(std::move(pixels)));
  result->size_ = Size{double(result->pixelsWide()), double(result->pixelsHigh())};
  return result;
}

Image::Image(std::unique_ptr<Pixels> pixels) : pixels_(std::move(pixels)) {}
// Defined here, where Pixels is a complete type that unique_ptr can delete.
Image::~Image() = default;

int Image::pixelsWide() const {
  return pixels_->image.width();
}
int Image::pixelsHigh() const {
  return pixels_->image.height();
}

bool Image::addRepresentation(std::span<const std::uint8_t> bytes) {
  QImage image = decode(bytes);
  if (image.isNull()) return false;
  pixels_->representations.push_back(std::move(image));
  return true;
}

// Leaves out the main picture: fromData plus two successful additions gives 2.
int Image::representationCount() const {
  return int(pixels_->representations.size());
}

}  // namespace appkit
