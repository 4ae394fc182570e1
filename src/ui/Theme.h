// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TH: the panel's fixed palette. The panel is always dark, so each colour has
// one value. The QML panel reads it through the TH singleton (ThemePalette).
// Any thread (constants).

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

namespace ui {

struct Rgba {
  int red, green, blue;
  double alpha = 1.0;
  QColor color() const {
    return QColor::fromRgbF(red / 255.0f, green / 255.0f, blue / 255.0f, float(alpha));
  }
};

namespace TH {
inline constexpr Rgba card{44, 44, 46};
inline constexpr Rgba primary{255, 255, 255};
inline constexpr Rgba secondary{152, 152, 158};
inline constexpr Rgba tertiary{115, 115, 121};
inline constexpr Rgba accent{10, 132, 255};
inline constexpr Rgba control{72, 72, 76};
inline constexpr Rgba quit{92, 92, 96};
// White at 0.12, not a grey: on the card it blends to a slightly lighter grey.
inline constexpr Rgba hairline{255, 255, 255, 0.12};
// The panel's 1-point rim, a little brighter than a hairline so the edge of
// the dark card shows on a dark desktop.
inline constexpr Rgba rim{255, 255, 255, 0.2};
// The desktop palette's orange and red of a dark appearance, for the
// permission banner (its fill is the orange at 0.14) and the error line.
inline constexpr Rgba orange{255, 159, 10};
inline constexpr double bannerFillOpacity = 0.14;
inline constexpr Rgba red{255, 69, 58};
}  // namespace TH

// TH for QML. Read-only.
class ThemePalette : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TH)
  QML_SINGLETON
  Q_PROPERTY(QColor card READ card CONSTANT)
  Q_PROPERTY(QColor primary READ primary CONSTANT)
  Q_PROPERTY(QColor secondary READ secondary CONSTANT)
  Q_PROPERTY(QColor tertiary READ tertiary CONSTANT)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QColor control READ control CONSTANT)
  Q_PROPERTY(QColor quit READ quit CONSTANT)
  Q_PROPERTY(QColor hairline READ hairline CONSTANT)
  Q_PROPERTY(QColor rim READ rim CONSTANT)
  Q_PROPERTY(QColor orange READ orange CONSTANT)
  Q_PROPERTY(QColor bannerFill READ bannerFill CONSTANT)
  Q_PROPERTY(QColor red READ red CONSTANT)
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

 public:
  using QObject::QObject;
  QColor card() const { return TH::card.color(); }
  QColor primary() const { return TH::primary.color(); }
  QColor secondary() const { return TH::secondary.color(); }
  QColor tertiary() const { return TH::tertiary.color(); }
  QColor accent() const { return TH::accent.color(); }
  QColor control() const { return TH::control.color(); }
  QColor quit() const { return TH::quit.color(); }
  QColor hairline() const { return TH::hairline.color(); }
  QColor rim() const { return TH::rim.color(); }
  QColor orange() const { return TH::orange.color(); }
  QColor bannerFill() const {
    QColor c = TH::orange.color();
    c.setAlphaF(float(TH::bannerFillOpacity));
    return c;
  }
  QColor red() const { return TH::red.color(); }
  // The desktop's default UI font, unless pinned with pinFontFamily().
  QString fontFamily() const;

  // Pins the family the panel draws with: for pictures and pixel checks that
  // must come out the same on every machine. Before the panel is loaded.
  static void pinFontFamily(const QString& family);
};

}  // namespace ui
