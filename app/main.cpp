// wickflash: the upgrade window, or registration with the desktop when started with a
// registration switch.
#include <QApplication>

#include "app/command_line.h"
#include "app/tavloader_app.h"
#include "platform/paths.h"
#include "ui/station_window.h"
#include "ui/tavloader_dlg.h"
#include "wick_version.h"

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
            station.SetImage(wick::platform::AbsolutePath(image));
          }
          station.StopOnQuitSignals();
          station.show();
          QApplication::exec();
          return;
        }
        wick::ui::CTavLoaderDlg dlg;
        // `wickflash FILE`, as the desktop starts it for an image: that image, as if chosen.
        if (const std::string image = app.ImageArgument(); !image.empty()) {
          dlg.OpenImageFile(image);
        }
        dlg.exec();
      },
      wick::app::WaitForQuitSignal);
  return app.Run();
}
