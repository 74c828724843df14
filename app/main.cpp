// wickflash: the upgrade window, or registration with the desktop when started with a
// registration switch.
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/command_line.h"
#include "app/tavloader_app.h"
#include "ui/station_window.h"
#include "ui/tavloader_dlg.h"
#include "wick_version.h"

namespace {

// WICKFLASH_SCREENSHOT=file.png: once shown, the window writes a picture of itself there and
// closes (scripts/screenshot).
void ArrangeScreenshot(QWidget& window, std::function<void(bool saved)> close) {
  const char* file = std::getenv("WICKFLASH_SCREENSHOT");
  if (file == nullptr || *file == '\0') {
    return;
  }
  QString path = QString::fromLocal8Bit(file);
  QTimer::singleShot(800, &window, [&window, path, close] { close(window.grab().save(path)); });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  wick::app::CTavLoaderApp app(
      args, wick::app::ProgramPath(args.empty() ? std::string("wickflash") : args[0]),
      [&argc, argv, &args] {
        QApplication qt(argc, argv);
        QApplication::setApplicationName(QStringLiteral("wickflash"));
        QApplication::setApplicationVersion(QStringLiteral(WICK_VERSION));
        if (wick::app::HasStationSwitch(args)) {
          wick::ui::StationWindow station;
          if (std::string image = wick::app::FirstFileArgument(args); !image.empty()) {
            station.SetImage(std::filesystem::absolute(image).string());
          }
          ArrangeScreenshot(station, [&station](bool) { station.close(); });
          station.show();
          QApplication::exec();
          return;
        }
        wick::ui::CTavLoaderDlg dlg;
        ArrangeScreenshot(dlg, [&dlg](bool saved) { dlg.done(saved ? 0 : 1); });
        dlg.exec();
      },
      wick::app::WaitForQuitSignal);
  return app.Run();
}
