// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A platform image: decoded pixels plus the size it is drawn at and whether it
// is a template (a shape in alpha that the desktop tints to its own colours).
// Main thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/appkit/Geometry.h"

namespace appkit {

class Image {
 public:
  // An image from encoded bytes (PNG or any format the backend reads), drawn at
  // its pixel size until setSize; none when the bytes are not a readable image.
  static std::shared_ptr<Image> fromData(std::span<const std::uint8_t> bytes);
  ~Image();

  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }
  bool isTemplate() const { return template_; }
  void setTemplate(bool value) { template_ = value; }

  int pixelsWide() const;
  int pixelsHigh() const;

  // The name the desktop's icon theme knows the image by (for trays that
  // draw themed icons themselves); empty for none.
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // Further pixel sizes of the same picture, each drawn for its size, so a
  // tray picks one instead of scaling; false when the bytes do not decode.
  bool addRepresentation(std::span<const std::uint8_t> bytes);
  int representationCount() const;

  // The backend's pixels (a QImage in the Qt backend, see qt/QtImage.h).
  struct Pixels;
  const Pixels& pixels() const { return *pixels_; }

 private:
  explicit Image(std::unique_ptr<Pixels> pixels);
  std::unique_ptr<Pixels> pixels_;
  std::string name_;
  Size size_;
  bool template_ = false;
};

}  // namespace appkit
