// wickflash: the upgrade window, or registration with the desktop when started with a
// registration switch.
#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/command_line.h"
#include "app/tavloader_app.h"
#include "ui/resource.h"
#include "ui/station_window.h"
#include "ui/tavloader_dlg.h"
#include "wick_version.h"

namespace {

// WICKFLASH_SCREENSHOT=file.png for the station: once shown, it writes a picture of itself there
// and closes (scripts/screenshot-station).
void ArrangeStationScreenshot(QWidget& window, std::function<void(bool saved)> close) {
  const char* file = std::getenv("WICKFLASH_SCREENSHOT");
  if (file == nullptr || *file == '\0') {
    return;
  }
  QString path = QString::fromLocal8Bit(file);
  QTimer::singleShot(800, &window, [&window, path, close] { close(window.grab().save(path)); });
}

// WICKFLASH_SCREENSHOT=file.png: the window writes a picture of itself there and closes
// (scripts/screenshot). With WICKFLASH_SCREENSHOT_PORT it first connects to that port (where
// wickbox waits), so that the image named on the command line starts; WICKFLASH_SCREENSHOT_AT
// says when the picture is taken: "running" (the bar at 40 % or more), "done" (the run has
// ended), or, when unset, once the window is shown.
void ArrangeScreenshot(wick::ui::CTavLoaderDlg& dlg) {
  const char* file = std::getenv("WICKFLASH_SCREENSHOT");
  if (file == nullptr || *file == '\0') {
    return;
  }
  const QString path = QString::fromLocal8Bit(file);
  auto grab = [&dlg, path] {
    bool saved = dlg.grab().save(path);
    dlg.done(saved ? 0 : 1);
  };
  const char* port = std::getenv("WICKFLASH_SCREENSHOT_PORT");
  if (port != nullptr && *port != '\0') {
    const QString name = QString::fromLocal8Bit(port);
    QTimer::singleShot(300, &dlg, [&dlg, name] {
      dlg.findChild<QComboBox*>(QString::number(wick::ui::IDC_PORT))->setCurrentText(name);
      dlg.findChild<QPushButton*>(QString::number(wick::ui::IDC_CONNECT))->click();
    });
  }
  const char* at = std::getenv("WICKFLASH_SCREENSHOT_AT");
  const QString when = at != nullptr ? QString::fromLocal8Bit(at) : QString();
  if (when.isEmpty()) {
    QTimer::singleShot(800, &dlg, grab);
    return;
  }
  auto* poll = new QTimer(&dlg);
  auto* bar = dlg.findChild<QProgressBar*>(QString::number(wick::ui::IDC_PROGRESS));
  QObject::connect(poll, &QTimer::timeout, &dlg, [&dlg, poll, bar, when, grab] {
    // A run that ends early is taken as it ended, so that the picture says why.
    const bool ended = !dlg.RunActive() && !dlg.OutcomeText().isEmpty();
    const bool ready = when == QStringLiteral("done")
                           ? ended
                           : ended || (dlg.RunActive() && bar->value() * 10 >= bar->maximum() * 4);
    if (ready) {
      poll->stop();
      // Lets the last texts reach the screen.
      QTimer::singleShot(200, &dlg, grab);
    }
  });
  poll->start(50);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The window runs from app.Run(), after app is made: it may ask it for the image argument.
  wick::app::CTavLoaderApp app(
      args, wick::app::ProgramPath(args.empty() ? std::string("wickflash") : args[0]),
      [&argc, argv, &app, &args] {
        QApplication qt(argc, argv);
        QApplication::setApplicationName(QStringLiteral("wickflash"));
        QApplication::setApplicationVersion(QStringLiteral(WICK_VERSION));
        if (wick::app::HasStationSwitch(args)) {
          wick::ui::StationWindow station;
          if (std::string image = wick::app::FirstFileArgument(args); !image.empty()) {
            station.SetImage(std::filesystem::absolute(image).string());
          }
          station.StopOnQuitSignals();
          ArrangeStationScreenshot(station, [&station](bool) { station.close(); });
          station.show();
          QApplication::exec();
          return;
        }
        wick::ui::CTavLoaderDlg dlg;
        // `wickflash FILE`, as the desktop starts it for an image: that image, as if chosen.
        if (const std::string image = app.ImageArgument(); !image.empty()) {
          dlg.OpenImageFile(image);
        }
        ArrangeScreenshot(dlg);
        dlg.exec();
      },
      wick::app::WaitForQuitSignal);
  return app.Run();
}
