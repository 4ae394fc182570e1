// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the two tray images (36 x 36 RGBA, black, the shape in alpha only) and
// writes them as base64 PNG constants for src/shell/MenuBarIcon.cpp.
//
//   thrummer-icons --header <MenuBarIconData.h> [--png-dir <dir>]
//
// With --png-dir it also writes the PNGs and preview.png: both images tinted
// white on a dark panel, at 10x and at tray size, for looking at the artwork.
//
// outline: the monogram T as a thin outline, a small loudspeaker with two
//          sound waves inside its crossbar, left of the middle;
// filled:  a solid disc with the same strokes cut out of it.

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStringList>
#include <cstdio>

namespace {

constexpr int kPixels = 36;
constexpr double kLetterStroke = 2.0;
constexpr double kWaveStroke = 1.3;

// The letter's outline on whole pixels, so its 2-pixel strokes stay crisp:
// crossbar 7..29 x 5..19, stem 13..23 down to 30.
QPainterPath letterOutline() {
  QPainterPath path;
  path.moveTo(8, 6);
  path.lineTo(28, 6);
  path.lineTo(28, 18);
  path.lineTo(22, 18);
  path.lineTo(22, 29);
  path.lineTo(14, 29);
  path.lineTo(14, 18);
  path.lineTo(8, 18);
  path.closeSubpath();
  return path;
}

// Loudspeaker body and cone, 4.5 x 9 at x 10..14.5, centred on y 12.
QPainterPath speakerBody() {
  QPainterPath path;
  path.moveTo(10, 10.25);
  path.lineTo(12, 10.25);
  path.lineTo(14.5, 7.5);
  path.lineTo(14.5, 16.5);
  path.lineTo(12, 13.75);
  path.lineTo(10, 13.75);
  path.closeSubpath();
  return path;
}

// Two arcs to the right of the cone; together with the body about 10 x 9.
QPainterPath speakerWaves() {
  QPainterPath path;
  const QPointF centre(14.0, 12.0);
  for (double radius : {2.5, 4.6}) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    path.arcMoveTo(box, 45);
    path.arcTo(box, 45, -90);
  }
  return path;
}

void drawShapes(QPainter& painter) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, kLetterStroke, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.drawPath(letterOutline());
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawPath(speakerBody());
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, kWaveStroke, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(speakerWaves());
}

QImage blank() {
  QImage image(kPixels, kPixels, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

QImage drawOutline() {
  QImage image = blank();
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  drawShapes(painter);
  return image;
}

QImage drawFilled() {
  QImage image = blank();
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawEllipse(QRectF(0, 0, kPixels, kPixels));
  painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  drawShapes(painter);
  return image;
}

// Every pixel black, the shape in alpha only: anti-aliasing may not leave grey.
QImage alphaOnly(QImage image) {
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = qRgba(0, 0, 0, qAlpha(line[x]));
  }
  return image;
}

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Both images tinted white on a dark grey, enlarged ten times, then at 1x.
QImage preview(const QImage& outline, const QImage& filled) {
  constexpr int kScale = 10;
  constexpr int kMargin = 20;
  QImage sheet(2 * kPixels * kScale + 3 * kMargin, kPixels * kScale + 3 * kMargin + kPixels,
               QImage::Format_ARGB32);
  sheet.fill(QColor(48, 48, 52));
  QPainter painter(&sheet);
  int x = kMargin;
  for (QImage image : {outline, filled}) {
    QPainter tint(&image);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), Qt::white);
    tint.end();
    painter.drawImage(QRect(x, kMargin, kPixels * kScale, kPixels * kScale), image);
    painter.drawImage(
        QRect(x, 2 * kMargin + kPixels * kScale, kPixels / 2, kPixels / 2),
        image.scaled(kPixels / 2, kPixels / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.drawImage(QPoint(x + kPixels, 2 * kMargin + kPixels * kScale), image);
    x += kPixels * kScale + kMargin;
  }
  return sheet;
}

bool writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(data) == data.size();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  QString header, pngDir;
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--header")
      header = args[++i];
    else if (args[i] == "--png-dir")
      pngDir = args[++i];
  }
  if (header.isEmpty()) {
    std::fprintf(stderr, "usage: thrummer-icons --header <file> [--png-dir <dir>]\n");
    return 2;
  }

  const QByteArray outline = png(alphaOnly(drawOutline()));
  const QByteArray filled = png(alphaOnly(drawFilled()));

  if (!pngDir.isEmpty()) {
    QDir().mkpath(pngDir);
    writeFile(pngDir + "/outline.png", outline);
    writeFile(pngDir + "/filled.png", filled);
    preview(QImage::fromData(outline), QImage::fromData(filled)).save(pngDir + "/preview.png");
  }

  QByteArray text;
  text += "#pragma once\n";
  text += "// Generated by tools/icons (ninja thrummer_regenerate_icons); do not edit.\n";
  text += "// The tray images as base64 PNG: 36 x 36 RGBA, black, the shape in alpha.\n\n";
  text += "#include <string_view>\n\n";
  text += "namespace shell::menubar_icon_data {\n\n";
  text += "// One line each: the constants are data, not code to reflow.\n";
  text += "// clang-format off\n";
  text += "// " + QByteArray::number(outline.size()) + " bytes of PNG\n";
  text += "inline constexpr std::string_view kOutlinePNGBase64 =\n    \"" + outline.toBase64() +
          "\";\n\n";
  text += "// " + QByteArray::number(filled.size()) + " bytes of PNG\n";
  text += "inline constexpr std::string_view kFilledPNGBase64 =\n    \"" + filled.toBase64() +
          "\";\n\n";
  text += "// clang-format on\n\n";
  text += "}  // namespace shell::menubar_icon_data\n";
  if (!writeFile(header, text)) {
    std::fprintf(stderr, "thrummer-icons: cannot write %s\n", qPrintable(header));
    return 1;
  }
  return 0;
}
