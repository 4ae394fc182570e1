// SPDX-License-Identifier: GPL-3.0-or-later
// The thrummer program: the tray application on the Qt event loop, wired to
// the real backends (PipeWire, the JSON settings file, the XDG autostart
// entry).

#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QPointer>
#include <QQmlError>
#include <QQuickView>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/appkit/qt/QtApplication.h"
#include "platform/appkit/qt/QtHostingController.h"
#include "platform/appkit/qt/QtPopover.h"
#include "platform/appkit/qt/QtStatusBar.h"
#include "platform/defaults/JsonSettingsStore.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/hal/AudioHardware.h"
#include "platform/services/NativeCaptureAuthorization.h"
#include "platform/services/XdgAutostartLoginItemService.h"
#include "shell/AppDelegate.h"
#include "shell/BusService.h"
#include "shell/CommandLine.h"
#include "shell/PresetFileDialogs.h"
#include "shell/QuickSettingsWatch.h"
#include "shell/QuitSignals.h"
#include "shell/SingleInstance.h"
#include "thrummer/BuildConfig.h"
#include "ui/MenuContentView.h"
#include "ui/Translations.h"

#if THRUMMER_HAVE_PIPEWIRE
#include "platform/hal/pipewire/PipeWireHardware.h"
#endif

namespace {

bool hasDisplay() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return true;
  }
  return false;
}

bool preferXWayland() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  return !(platform && *platform) && wayland && *wayland && x11 && *x11;
}

std::unique_ptr<hal::AudioHardware> makeHardware() {
#if THRUMMER_HAVE_PIPEWIRE
  return hal::pipewire::makePipeWireHardware();
#else
  // Seam: this build has no sound-server backend (THRUMMER_BUILD_PIPEWIRE off
  // or the backend not yet in the tree).
  return nullptr;
#endif
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "signal " + std::to_string(signal);
  }
}

void reportPanelErrors(QQuickView& view) {
  for (const QQmlError& error : view.errors())
    std::fprintf(stderr, "thrummer: panel: %s\n", qPrintable(error.toString()));
}

// Whether `argument` is one of the options QGuiApplication, QApplication or
// Qt's X11 platform take out of argv themselves (with one dash or two).
bool isQtOption(std::string_view argument) {
  if (argument.starts_with("--")) argument.remove_prefix(1);
  for (std::string_view option : {"-platform",      "-platformpluginpath",
                                  "-platformtheme", "-plugin",
                                  "-qmljsdebugger", "-qwindowgeometry",
                                  "-qwindowicon",   "-qwindowtitle",
                                  "-reverse",       "-session",
                                  "-display",       "-geometry",
                                  "-title",         "-name",
                                  "-visual",        "-ncols",
                                  "-cmap",          "-im",
                                  "-inputstyle",    "-nograb",
                                  "-dograb",        "-sync",
                                  "-style",         "-stylesheet",
                                  "-widgetcount",   "-testability"})
    if (argument == option || (argument.starts_with(option) && argument[option.size()] == '='))
      return true;
  return false;
}

// --help, --version and a command line in error, answered before the GUI
// starts: a printout needs no display, and Qt's GUI start-up looks up the
// runtime directory (warning where there is none, as in a login shell of
// `su -`). None when the command line asks for anything else, or when it
// holds one of Qt's own options (-platform …): QApplication takes those out
// before the real parse, which then judges the rest.
std::optional<int> printWithoutTheGui(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const auto action = shell::parseCommandLine(arguments).action;
  if (action == shell::CommandLine::Action::usageError) {
    for (int i = 1; i < argc; ++i)
      if (isQtOption(argv[i])) return std::nullopt;
  } else if (action != shell::CommandLine::Action::help &&
             action != shell::CommandLine::Action::version) {
    return std::nullopt;
  }
  QCoreApplication core(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("thrummer"));
  ui::installTranslations(core);
  if (action == shell::CommandLine::Action::usageError) {
    // Parsed again: the message in the user's language.
    const shell::CommandLine command = shell::parseCommandLine(QCoreApplication::arguments());
    std::fprintf(stderr, "thrummer: %s\n", qPrintable(command.error));
    return shell::kUsageExitStatus;
  }
  const QString text =
      action == shell::CommandLine::Action::help ? shell::usageText() : shell::versionText();
  std::fputs(qPrintable(text), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto printed = printWithoutTheGui(argc, argv)) return *printed;

  // The arguments as given, before Qt takes its own options out of argv.
  appkit::qt::QtProcessInfo processInfo(argc, argv);

  // Without a display Qt would abort; run headless instead (no tray then).
  const bool headless = !hasDisplay();
  if (headless) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // On a Wayland session the panel goes through XWayland when there is one:
  // a Wayland client may not place its own window, and a tray's click point
  // means nothing to it, while an X11 override-redirect window opens where
  // it is put (docs/architecture.md). QT_QPA_PLATFORM still decides.
  if (!headless && preferXWayland()) ::setenv("QT_QPA_PLATFORM", "xcb", 1);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("thrummer"));
  QApplication::setApplicationDisplayName(QStringLiteral("Thrummer"));
  QApplication::setApplicationVersion(QString::fromUtf8(thrummer::build::kVersion));
  QApplication::setOrganizationDomain(QStringLiteral("thrummer.org"));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(thrummer::build::kAppId));
  // A tray application: hiding the panel is not quitting.
  QApplication::setQuitOnLastWindowClosed(false);

  // The user's language, for the panel and for the command line's own texts.
  ui::installTranslations(app);

  // From here on a quit signal ends the process in order, even one that
  // arrives before the main loop runs (it is read once the loop starts).
  std::string quitReason = "a quit request";
  shell::QuitSignals quitSignals([&quitReason](int signal) {
    quitReason = signalName(signal);
    QCoreApplication::quit();
  });

  const shell::CommandLine command = shell::parseCommandLine(QCoreApplication::arguments());
  switch (command.action) {
    case shell::CommandLine::Action::help:
      std::fputs(qPrintable(shell::usageText()), stdout);
      return 0;
    case shell::CommandLine::Action::version:
      std::fputs(qPrintable(shell::versionText()), stdout);
      return 0;
    case shell::CommandLine::Action::usageError:
      std::fprintf(stderr, "thrummer: %s\n", qPrintable(command.error));
      return shell::kUsageExitStatus;
    case shell::CommandLine::Action::control:
      return shell::runControlRequests(QDBusConnection::sessionBus(), command.commands,
                                       QDeadlineTimer(std::chrono::seconds(5)));
    case shell::CommandLine::Action::run:
      break;
  }
  const bool selfTest = shell::selfTestRequested(processInfo);
  if (headless && !selfTest)
    std::fputs("thrummer: no display found; running without a tray icon\n", stderr);

  // One engine per session: a second launch opens the first one's panel.
  // The bus interface is served from before the name is claimed; calls wait
  // in the main loop's queue until the model is attached below.
  shell::BusService busService;
  shell::SingleInstance instance(QDBusConnection::sessionBus(), busService);
  if (!instance.problem().isEmpty())
    std::fprintf(stderr, "thrummer: %s; not checking for another instance\n",
                 qPrintable(instance.problem()));
  // An instance that is stopping lets go within its stop time; then this one starts.
  constexpr auto kStopTime = std::chrono::seconds(5);
  if (instance.role() == shell::SingleInstance::Role::secondary) {
    if (selfTest) {
      if (!instance.waitWhileStopping(kStopTime)) {
        std::fputs("thrummer: Thrummer is already running; quit it before running the self-test\n",
                   stderr);
        return 2;
      }
    } else if (instance.handOver(kStopTime)) {
      return 0;
    } else if (instance.role() == shell::SingleInstance::Role::secondary) {
      std::fputs("thrummer: another Thrummer holds the session but did not answer\n", stderr);
      return 2;
    }
  }

  std::unique_ptr<hal::AudioHardware> hardware = makeHardware();
  if (!hardware) {
    std::fputs("thrummer: this build has no sound-server backend\n", stderr);
    return 1;
  }
  dispatch::QtMainQueue mainQueue;
  defaults::JsonSettingsStore settings(mainQueue);
  services::NativeCaptureAuthorization captureAuthorization;
  services::XdgAutostartLoginItemService loginItems;

  appkit::qt::QtStatusBar statusBar;
  appkit::qt::QtApplication application;
  appkit::qt::QtWorkspace workspace;
  appkit::qt::QtBundleInfo bundleInfo;

  QPointer<QQuickView> panelView;
  // GNOME Shell's tile for Thrummer, when its extension is enabled.
  std::shared_ptr<shell::AppDelegate> delegate;
  shell::QuickSettingsWatch quickSettings(QDBusConnection::sessionBus(), [&delegate] {
    if (delegate) delegate->desktopControlsChanged();
  });
  shell::DelegatePlatform platform{
      .state = state::Platform{*hardware, mainQueue, settings, captureAuthorization, loginItems},
      .statusBar = statusBar,
      .application = application,
      .processInfo = processInfo,
      .makePopover = [] { return std::make_unique<appkit::qt::QtPopover>(); },
      .makeHostingController =
          [&](const ui::MenuContentView& view) {
            auto controller = std::make_shared<appkit::qt::QtHostingController>();
            ui::installPanel(controller->view(), view,
                             ui::PanelServices{workspace, application, bundleInfo});
            reportPanelErrors(controller->view());
            panelView = &controller->view();
            return controller;
          },
      .siteAddress = thrummer::build::kSiteUrl,
      .importPreset = shell::importPresetInteractively,
      .exportPreset = shell::exportPresetInteractively,
      .desktopShowsControls = [&quickSettings] { return quickSettings.present(); },
  };
  delegate = shell::AppDelegate::make(std::move(platform));
  // A second launch, thrummer --on, --status ..., and anyone on the bus.
  busService.attach(delegate->sharedState(),
                    shell::BusService::Panel{
                        .open =
                            [weak = std::weak_ptr(delegate)] {
                              if (auto self = weak.lock()) self->openPanel();
                            },
                        .close =
                            [weak = std::weak_ptr(delegate)] {
                              if (auto self = weak.lock()) self->closePanel();
                            },
                        .isOpen =
                            [weak = std::weak_ptr(delegate)] {
                              auto self = weak.lock();
                              return self && self->isPanelOpen();
                            },
                    },
                    QDBusConnection::sessionBus());
  delegate->setOnPanelChange([&busService] { busService.panelChanged(); });

#if THRUMMER_HAVE_PIPEWIRE
  // The routing guardian watches that this main loop still runs while other
  // applications' streams are moved; when it stopped (a hang, SIGSTOP, a
  // debugger) the guardian has put them back, and processing goes off here.
  QTimer liveness;
  liveness.setTimerType(Qt::PreciseTimer);
  std::uint64_t takeoversSeen = hal::pipewire::livenessTakeovers();
  QObject::connect(&liveness, &QTimer::timeout, [&takeoversSeen, weak = std::weak_ptr(delegate)] {
    hal::pipewire::livenessBeat();
    const std::uint64_t takeovers = hal::pipewire::livenessTakeovers();
    if (takeovers == takeoversSeen) return;
    takeoversSeen = takeovers;
    if (auto self = weak.lock()) self->state().processingInterrupted();
  });
  hal::pipewire::livenessBeat();
  liveness.start(hal::pipewire::kLivenessBeat);
#endif

  // For demos and bug reports: the self-test opens the panel and leaves a
  // picture of it, as it was at the result line, in this file.
  const QString screenshot =
      selfTest ? qEnvironmentVariable("THRUMMER_PANEL_SCREENSHOT") : QString();
  QTimer::singleShot(0, [&] {
    delegate->applicationDidFinishLaunching();
    if (!screenshot.isEmpty()) delegate->openPanel();
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
    if (screenshot.isEmpty() || !panelView) return;
    if (panelView->grabWindow().save(screenshot))
      std::fprintf(stderr, "thrummer: panel picture written to %s\n", qPrintable(screenshot));
    else
      std::fprintf(stderr, "thrummer: could not write the panel picture to %s\n",
                   qPrintable(screenshot));
  });

  app.exec();
  delegate->applicationWillTerminate(quitReason);

  // In order: the delegate and the model (the engine stops, the routing is
  // restored), then the settings reach the disk.
  const int status = delegate->exitStatus();
  delegate.reset();
  settings.flush();
  return status;
}
