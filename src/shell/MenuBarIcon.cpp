#include "shell/MenuBarIcon.h"

#include <QByteArray>
#include <cstdint>
#include <span>

#include "shell/MenuBarIconData.h"

namespace shell {

std::shared_ptr<const appkit::Image> MenuBarIcon::imageFromBase64(std::string_view base64) {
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

std::shared_ptr<const appkit::Image> MenuBarIcon::outline() {
  static const auto image = imageFromBase64(menubar_icon_data::kOutlinePNGBase64);
  return image;
}

std::shared_ptr<const appkit::Image> MenuBarIcon::filled() {
  static const auto image = imageFromBase64(menubar_icon_data::kFilledPNGBase64);
  return image;
}

}  // namespace shell
