// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's view of AppState: a QObject whose properties mirror the model
// and whose change signals fire only when a value the panel shows really
// changed. Reads return what the panel was last told; writes go through the
// model's ordinary setters and operations. Main thread.

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>
#include <vector>

#include "observation/Observable.h"
#include "platform/appkit/StatusBar.h"
#include "state/Problem.h"
#include "ui/MenuContentView.h"
#include "ui/MeterBallistics.h"

class QMenu;

namespace ui {

class AppStateAdapter : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppStateModel)
  QML_UNCREATABLE("The application provides the model.")

  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
  Q_PROPERTY(double boostPercent READ boostPercent WRITE setBoostPercent NOTIFY boostPercentChanged)
  Q_PROPERTY(QString boostReadout READ boostReadout NOTIFY boostReadoutChanged)
  Q_PROPERTY(double boostMinimum READ boostMinimum CONSTANT)
  Q_PROPERTY(double boostMaximum READ boostMaximum CONSTANT)
  Q_PROPERTY(bool eqEnabled READ eqEnabled WRITE setEqEnabled NOTIFY eqEnabledChanged)
  Q_PROPERTY(QList<double> bandGains READ bandGains WRITE setBandGains NOTIFY bandGainsChanged)
  Q_PROPERTY(QStringList bandLabels READ bandLabels CONSTANT)
  // Each band by its frequency, for screen readers: "31 Hz", ..., "16 kHz".
  Q_PROPERTY(QStringList bandNames READ bandNames CONSTANT)
  // The boost as a screen reader says it: "150 % (+3.5 dB)".
  Q_PROPERTY(QString boostValueText READ boostValueText NOTIFY boostReadoutChanged)
  // The device picker's choice: "Follow system default" or the pinned device.
  Q_PROPERTY(QString deviceChoice READ deviceChoice NOTIFY deviceChoiceChanged)
  Q_PROPERTY(QString presetName READ presetName NOTIFY presetNameChanged)
  Q_PROPERTY(QStringList presetNames READ presetNames CONSTANT)
  // The preset menu top to bottom: each entry a map with "kind" ("preset",
  // "separator", "save", "rename", "delete") and "text" (a preset's name
  // verbatim, or the action's caption).
  Q_PROPERTY(QVariantList presetMenuItems READ presetMenuItems NOTIFY presetMenuItemsChanged)
  Q_PROPERTY(QStringList userPresetNames READ userPresetNames NOTIFY presetMenuItemsChanged)
  Q_PROPERTY(bool currentIsUserPreset READ currentIsUserPreset NOTIFY presetMenuItemsChanged)
  Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
  Q_PROPERTY(bool rememberPerDevice READ rememberPerDevice WRITE setRememberPerDevice NOTIFY
                 rememberPerDeviceChanged)
  Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
  Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
  Q_PROPERTY(bool permissionDenied READ permissionDenied NOTIFY permissionDeniedChanged)
  Q_PROPERTY(bool engineRunning READ engineRunning NOTIFY engineRunningChanged)
  Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  // The level meter: bar ends on the -60..0 dBFS scale (0 to 1), the
  // limiter's marker, and whether anything still shows. Changed only by
  // readMeter(), which the panel calls once per frame while it is visible.
  Q_PROPERTY(double meterLeft READ meterLeft NOTIFY meterChanged)
  Q_PROPERTY(double meterRight READ meterRight NOTIFY meterChanged)
  Q_PROPERTY(bool meterLimiting READ meterLimiting NOTIFY meterChanged)
  Q_PROPERTY(bool meterActive READ meterActive NOTIFY meterChanged)

 public:
  AppStateAdapter(const MenuContentView& content, PanelServices services,
                  QObject* parent = nullptr);
  ~AppStateAdapter() override;

  bool enabled() const;
  void setEnabled(bool value);
  double boostPercent() const;
  void setBoostPercent(double value);
  QString boostReadout() const;
  double boostMinimum() const { return boostRange_.lowerBound; }
  double boostMaximum() const { return boostRange_.upperBound; }
  bool eqEnabled() const;
  void setEqEnabled(bool value);
  QList<double> bandGains() const;
  void setBandGains(const QList<double>& value);
  QStringList bandLabels() const;
  QStringList bandNames() const;
  QString boostValueText() const;
  QString deviceChoice() const;
  QString presetName() const;
  QStringList presetNames() const;
  QVariantList presetMenuItems() const;
  QStringList userPresetNames() const;
  bool currentIsUserPreset() const { return shown_.currentIsUserPreset; }
  QString deviceName() const;
  bool launchAtLogin() const;
  bool rememberPerDevice() const { return shown_.rememberPerDevice; }
  void setRememberPerDevice(bool value);
  bool hasLastError() const;
  QString lastError() const;
  bool permissionDenied() const;
  // The engine's plain flag, brought up to date whenever anything the panel
  // shows changes and each time the panel appears.
  bool engineRunning() const { return shown_.engineRunning; }
  QString appVersion() const { return appVersion_; }
  double meterLeft() const { return meter_.fraction(0); }
  double meterRight() const { return meter_.fraction(1); }
  bool meterLimiting() const { return meter_.limiterLit(); }
  bool meterActive() const { return meter_.active(); }
  // One frame of the panel: takes the output's peaks, `elapsed` seconds
  // after the previous frame.
  Q_INVOKABLE void readMeter(double elapsed);
  // The panel starts looking again: what piled up meanwhile is dropped.
  Q_INVOKABLE void resetMeter();
  // How many frames have read the meter (for tests: none while hidden).
  long meterReads() const { return meterReads_; }

  // A gain as a screen reader says it, "+5 dB", in the panel's language.
  Q_INVOKABLE QString decibelText(double gain) const;

  Q_INVOKABLE void resetBoost();
  Q_INVOKABLE void applyPreset(const QString& name);
  // Each gives "" on success, else the sentence to show next to the name.
  Q_INVOKABLE QString saveUserPreset(const QString& name);
  Q_INVOKABLE QString renameCurrentPreset(const QString& name);
  Q_INVOKABLE void deleteCurrentPreset();
  Q_INVOKABLE void setLaunchAtLogin(bool on);
  Q_INVOKABLE void openPrivacySettings();
  Q_INVOKABLE void openSite();
  Q_INVOKABLE void quit();
  // Pops the device picker up as a native menu under `anchor` (a QML item).
  Q_INVOKABLE void popUpDevicePicker(QQuickItem* anchor);
  // The picker's next (+1) or previous (-1) choice, without its menu: for the
  // arrow keys, since a screen reader cannot read the native menu (a popup
  // window is left out of the accessibility tree).
  Q_INVOKABLE void stepDeviceChoice(int delta);
  Q_INVOKABLE void closePanel();

  // The panel became visible: ask for capture permission, refresh the status.
  void panelDidAppear();

  // The device picker's entries with their actions, top to bottom.
  std::vector<appkit::MenuItem> devicePickerItems();
  // The device picker as a native menu (the caller owns it).
  QMenu* makeDevicePicker();
  // The URL the privacy button opens, when there is one.
  std::optional<appkit::URL> privacySettingsURL() const;

 signals:
  void enabledChanged();
  void boostPercentChanged();
  void boostReadoutChanged();
  void eqEnabledChanged();
  void bandGainsChanged();
  void presetNameChanged();
  void presetMenuItemsChanged();
  void deviceNameChanged();
  void deviceChoiceChanged();
  void launchAtLoginChanged();
  void rememberPerDeviceChanged();
  void lastErrorChanged();
  void permissionDeniedChanged();
  void engineRunningChanged();
  void meterChanged();
  // Escape, or any other wish of the panel to go away.
  void closeRequested();

 private:
  struct Shown {
    bool enabled = false;
    double boostPercent = 0;
    bool eqEnabled = false;
    std::vector<double> bandGains;
    std::string presetName;
    std::vector<std::string> userPresetNames;
    bool currentIsUserPreset = false;
    std::string deviceName;
    QString deviceChoice;
    bool launchAtLogin = false;
    bool rememberPerDevice = false;
    std::optional<state::Problem> lastProblem;
    bool permissionDenied = false;
    bool engineRunning = false;
  };
  Shown capture() const;
  // Model changes arrive in the middle of the model's own change handlers
  // (before an engine start has happened, say). The panel is told once the
  // handlers are done: on the next turn of the event loop.
  void scheduleSync();
  // Compares the model with what the panel was last told, and tells it what
  // changed. Re-subscribes to whatever the capture read.
  void sync();

  std::shared_ptr<state::AppState> state_;
  ClosedRange boostRange_;
  std::optional<appkit::URL> siteURL_;
  PanelServices services_;
  QString appVersion_;
  Shown shown_;
  obs::Subscription subscription_;
  bool syncScheduled_ = false;
  MeterBallistics meter_;
  long meterReads_ = 0;
};

}  // namespace ui
