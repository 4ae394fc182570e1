// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two tray images, built once per process from PNG data held in the
// program: `outline` while processing is off, `filled` while it is on. Both
// are 36 x 36 pixels, black with the shape in alpha, drawn at 18 x 18 points
// as template images. Each also carries the name of its symbolic icon in the
// desktop's theme and pixel sizes for trays (16 to 48), drawn from the same
// artwork at each size. Main thread (the one-time build is thread safe).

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

  // The tray sizes drawn from the symbolic artwork.
  static constexpr int kTrayPixelSizes[] = {16, 22, 24, 32, 48};
  // `image` with the theme `name` and the tray sizes drawn from `svg`; the
  // sizes are left out when the artwork does not render.
  static std::shared_ptr<const appkit::Image> withTraySizes(std::shared_ptr<appkit::Image> image,
                                                            std::string_view name,
                                                            std::string_view svg);
};

}  // namespace shell
