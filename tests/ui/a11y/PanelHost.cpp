// SPDX-License-Identifier: GPL-3.0-or-later
// The real panel in an ordinary window, for tools that read it from outside:
// the accessibility test (a tray's popup window is left out of the
// accessibility tree, an ordinary window is not) and the translated
// screenshot. The model runs on the simulated HAL with two devices, the
// equaliser on and the bands unfolded. Prints "ready" once the window is
// shown; ends when standard input closes.
//
//   thrummer-panel-host [--screenshot FILE]   save a picture once shown, and end
//                       [--expect-text TEXT]  ...and exit 3 unless some text
//                                             item shows TEXT

#include <unistd.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QQuickItem>
#include <QQuickView>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <tuple>

#include "audio/AudioEngine.h"
#include "audio/DSPChain.h"
#include "platform/appkit/fake/FakeAppKit.h"
#include "state/AppStateHarness.h"
#include "ui/MenuContentView.h"
#include "ui/Translations.h"

namespace {

bool showsText(QQuickItem* item, const QString& text) {
  if (!item) return false;
  if (item->isVisible() && item->property("text").toString() == text) return true;
  for (QQuickItem* child : item->childItems())
    if (showsText(child, text)) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::installTranslations(app);
  QCommandLineParser parser;
  const QCommandLineOption screenshot(QStringLiteral("screenshot"), QString(),
                                      QStringLiteral("FILE"));
  const QCommandLineOption expectText(QStringLiteral("expect-text"), QString(),
                                      QStringLiteral("TEXT"));
  parser.addOption(screenshot);
  parser.addOption(expectText);
  parser.process(app);

  testsupport::AppStateHarness harness;
  for (auto [id, uid, name] : {std::tuple{10u, "speakers", "Built-in Speakers"},
                               std::tuple{11u, "usb-dac", "USB Audio DAC"}}) {
    sim::Device device;
    device.id = id;
    device.uid = uid;
    device.name = name;
    device.transport =
        id == 10 ? hal::kAudioDeviceTransportTypeBuiltIn : hal::kAudioDeviceTransportTypeUSB;
    harness.hal.addDevice(device);
  }
  harness.hal.setDefaultOutputDevice(10);
  harness.memory.setBool(true, "eqEnabled");
  harness.make();

  appkit::fake::CallLog calls;
  appkit::fake::FakeWorkspace workspace{calls};
  appkit::fake::FakeApplication application{calls};
  appkit::fake::FakeBundleInfo bundle;
  QQuickView view;
  view.setTitle(QStringLiteral("Thrummer"));
  view.setResizeMode(QQuickView::SizeViewToRootObject);
  ui::MenuContentView content;
  content.state = harness.state;
  content.showEQ = true;
  content.siteURL = appkit::URL::parse("https://thrummer.org/");
  ui::installPanel(view, content, ui::PanelServices{workspace, application, bundle});
  if (view.status() != QQuickView::Ready) return 1;

  // The model's own jobs run on the manual main queue; while "play" is on,
  // the output meter gets a block at -6 dBFS every turn, as the audio thread
  // would publish one.
  bool playing = false;
  QTimer pump;
  pump.callOnTimeout([&] {
    harness.queue.runPending();
    if (playing) {
      const float peaks[] = {0.5f, 0.5f};
      harness.state->engine().dsp->outputMeter.publishPeaks(peaks, 2, false, 0.9f);
    }
  });
  pump.start(10);

  // Served until standard input closes (a screenshot ends by itself).
  QSocketNotifier input(0, QSocketNotifier::Read);
  input.setEnabled(!parser.isSet(screenshot));
  // Lines on standard input change the world behind the panel:
  //   unplug   every output device goes away
  //   play     the output plays at -6 dBFS from now on
  //   state    prints "state enabled=<0|1> running=<0|1> boost=<percent> eq=<0|1>
  //            stored=<the boost in the settings store>"
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got <= 0) {
      QCoreApplication::exit(0);
      return;
    }
    pending.append(buffer, got);
    while (pending.contains('\n')) {
      const QByteArray line = pending.left(pending.indexOf('\n'));
      pending.remove(0, line.size() + 1);
      if (line == "unplug") {
        harness.hal.removeDevice(10);
        harness.hal.removeDevice(11);
        harness.deviceListChanged();
      }
      if (line == "play") playing = true;
      if (line == "state") {
        const state::AppState& s = *harness.state;
        const auto stored = harness.memory.objectForKey("boostPercent");
        const double* storedBoost = stored ? std::get_if<double>(&stored->data) : nullptr;
        std::printf("state enabled=%d running=%d boost=%g eq=%d stored=%g\n", int(s.enabled()),
                    int(s.engine().isRunning()), s.boostPercent(), int(s.eqEnabled()),
                    storedBoost ? *storedBoost : -1.0);
      }
      std::puts(("done " + line).constData());
      std::fflush(stdout);
    }
  });

  view.show();
  QTimer::singleShot(200, [&] {
    if (parser.isSet(screenshot)) {
      const bool saved = view.grabWindow().save(parser.value(screenshot));
      int status = saved ? 0 : 1;
      for (const QString& wanted : parser.values(expectText)) {
        if (!showsText(view.rootObject(), wanted)) {
          std::fprintf(stderr, "thrummer-panel-host: no item shows \"%s\"\n", qPrintable(wanted));
          status = 3;
        }
      }
      QCoreApplication::exit(status);
      return;
    }
    std::puts("ready");
    std::fflush(stdout);
  });
  return app.exec();
}
