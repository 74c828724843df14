// wickflash: the upgrade window, or registration with the desktop when started with a
// registration switch.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/display.h"
#include "app/tavloader_app.h"
#include "ui/station_window.h"
#include "ui/tavloader_dlg.h"
#include "wick_version.h"

namespace {

QtMessageHandler toolkitHandler = nullptr;

// While the toolkit starts: a display that is named but cannot be opened ends the toolkit with a
// fatal message and an abort; the operator gets plain words and exit 1 instead.
void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::fputs(
        wick::app::UnreachableDisplayText(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))
            .c_str(),
        stderr);
    std::_Exit(1);
  }
  if (toolkitHandler != nullptr) {
    toolkitHandler(type, context, message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int windowExit = 0;
  // The window runs from app.Run(), after app is made: it may ask it for the image argument.
  wick::app::CTavLoaderApp app(
      args, wick::app::ProgramPath(args.empty() ? std::string("wickflash") : args[0]),
      [&argc, argv, &app, &args, &windowExit] {
        if (const std::string none =
                wick::app::NoDisplayText(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                         std::getenv("QT_QPA_PLATFORM"));
            !none.empty()) {
          std::fputs(none.c_str(), stderr);
          windowExit = 1;
          return;
        }
        toolkitHandler = qInstallMessageHandler(OnStartMessage);
        QApplication qt(argc, argv);
        qInstallMessageHandler(toolkitHandler);
        QApplication::setApplicationName(QStringLiteral("wickflash"));
        QApplication::setApplicationVersion(QStringLiteral(WICK_VERSION));
        if (wick::app::HasStationSwitch(args)) {
          wick::ui::StationWindow station;
          if (const std::string image = app.ImageArgument(); !image.empty()) {
            station.SetImage(image);
          }
          station.StopOnQuitSignals();
          station.show();
          QApplication::exec();
          return;
        }
        wick::ui::CTavLoaderDlg dlg;
        dlg.StopOnQuitSignals();
        // `wickflash FILE`, as the desktop starts it for an image: that image, as if chosen.
        if (const std::string image = app.ImageArgument(); !image.empty()) {
          dlg.OpenImageFile(image);
        }
        // `--port PORT`: connected at the start; an image named too starts there.
        if (const std::string port = wick::app::PortArgument(args); !port.empty()) {
          dlg.ConnectTo(port);
        }
        dlg.exec();
      },
      wick::app::WaitForQuitSignal);
  const int exitCode = app.Run();
  return exitCode != 0 ? exitCode : windowExit;
}
