// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/MenuBarIcon.h"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/appkit/qt/QtImage.h"

namespace {

using shell::MenuBarIcon;

// Checks the outline and the filled menu bar image pixel by pixel: size, template flag, colour and
// how the two shapes relate. pixels() reaches the QImage behind the platform image; the reference
// it returns does not keep that image alive.
const QImage& pixels(const std::shared_ptr<const appkit::Image>& image) {
  return image->pixels().image;
}

TEST(MenuBarIcon, EachImageIsBuiltOnce) {
  ASSERT_NE(MenuBarIcon::filled(), nullptr);
  ASSERT_NE(MenuBarIcon::outline(), nullptr);
  // Comparing shared pointers compares addresses, so this holds only when both calls return the
  // same object.
  EXPECT_EQ(MenuBarIcon::filled(), MenuBarIcon::filled());
  EXPECT_EQ(MenuBarIcon::outline(), MenuBarIcon::outline());
  EXPECT_NE(MenuBarIcon::outline(), MenuBarIcon::filled());
}

TEST(MenuBarIcon, BothAre36PixelTemplatesDrawnAt18Points) {
  for (const auto& image : {MenuBarIcon::outline(), MenuBarIcon::filled()}) {
    EXPECT_EQ(image->pixelsWide(), 36);
    EXPECT_EQ(image->pixelsHigh(), 36);
    EXPECT_EQ(image->size(), (appkit::Size{18, 18}));
    EXPECT_TRUE(image->isTemplate());
  }
}

TEST(MenuBarIcon, TheShapeLiesInAlphaOnly) {
  for (const auto& image : {MenuBarIcon::outline(), MenuBarIcon::filled()}) {
    const QImage& p = pixels(image);
    int visible = 0;
    for (int y = 0; y < p.height(); ++y)
      for (int x = 0; x < p.width(); ++x) {
        const QRgb rgb = p.pixel(x, y);
        if (qAlpha(rgb) == 0) continue;
        ++visible;
        // The OR of the three channels is 0 only if each is 0, so what can be seen must be pure
        // black.
        EXPECT_EQ(qRed(rgb) | qGreen(rgb) | qBlue(rgb), 0) << x << "," << y;
      }
    // Without this an empty image would pass, as the loop would have nothing to check.
    EXPECT_GT(visible, 100);
  }
}

TEST(MenuBarIcon, FilledIsTheOutlineCutOutOfADisc) {
  const QImage& outline = pixels(MenuBarIcon::outline());
  const QImage& filled = pixels(MenuBarIcon::filled());
  // Outside the disc: nothing. The outline image leaves its corners empty too.
  EXPECT_EQ(qAlpha(filled.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(filled.pixel(35, 35)), 0);
  int strokes = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 36; ++x) {
      // Measured from the pixel's centre to the image's centre at 18. Pixel (0,0) is 17.5 away on
      // both axes: 612.5 is more than 256, so it is skipped.
      const double dx = x + 0.5 - 18, dy = y + 0.5 - 18;
      if (dx * dx + dy * dy > 16 * 16) continue;  // well inside the disc
      const int shape = qAlpha(outline.pixel(x, y));
      const int disc = qAlpha(filled.pixel(x, y));
      // Pixels with an alpha between 0 and 255 are soft edges and are not compared.
      if (shape == 255) {
        ++strokes;
        EXPECT_EQ(disc, 0) << x << "," << y;
      } else if (shape == 0) {
        EXPECT_EQ(disc, 255) << x << "," << y;
      }
    }
  EXPECT_GT(strokes, 50);
}

TEST(MenuBarIcon, DataThatDoesNotDecodeGivesNoImage) {
  EXPECT_EQ(MenuBarIcon::imageFromBase64(""), nullptr);
  EXPECT_EQ(MenuBarIcon::imageFromBase64("not base64 at all!"), nullptr);
  EXPECT_EQ(MenuBarIcon::imageFromBase64("aGVsbG8="), nullptr);  // "hello": base64, not an image
}

}  // namespace
