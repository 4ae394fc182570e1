// SPDX-License-Identifier: GPL-3.0-or-later
// Renders a scalable application icon as the PNG sizes of the hicolor theme:
//
//   thrummer-icon-pngs <icon.svg> <hicolor dir> <size>...
//
// writes <hicolor dir>/<size>x<size>/apps/<icon name>.png for each size, for
// icon themes and desktops that do not scale SVG icons themselves.

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: thrummer-icon-pngs <icon.svg> <hicolor dir> <size>...\n");
    return 2;
  }
  QSvgRenderer svg(args[1]);
  if (!svg.isValid()) {
    std::fprintf(stderr, "thrummer-icon-pngs: cannot read %s\n", qPrintable(args[1]));
    return 1;
  }
  const QString name = QFileInfo(args[1]).completeBaseName();
  for (qsizetype i = 3; i < args.size(); ++i) {
    bool ok = false;
    const int size = args[i].toInt(&ok);
    if (!ok || size <= 0 || size > 4096) {
      std::fprintf(stderr, "thrummer-icon-pngs: bad size %s\n", qPrintable(args[i]));
      return 2;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QDir().mkpath(dir) || !image.save(file, "PNG")) {
      std::fprintf(stderr, "thrummer-icon-pngs: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
