#pragma once
// The two tray images, built once per process from PNG data held in the
// program: `outline` while processing is off, `filled` while it is on. Both
// are 36 x 36 pixels, black with the shape in alpha, drawn at 18 x 18 points
// as template images. Main thread (the one-time build is thread safe).

#include <memory>
#include <string_view>

#include "platform/appkit/Image.h"

namespace shell {

struct MenuBarIcon {
  MenuBarIcon() = delete;

  // None when the built-in data did not decode; every call returns the same
  // image.
  static std::shared_ptr<const appkit::Image> outline();
  static std::shared_ptr<const appkit::Image> filled();

  // Base64 text to a template image drawn at 18 x 18 points; none when the
  // text is not valid base64 or not a readable image.
  static std::shared_ptr<const appkit::Image> imageFromBase64(std::string_view base64);
};

}  // namespace shell
