// wickshots: the README's pictures of the window and of the station, made by a program of their
// own so that the product's main knows nothing of them. It needs a display: scripts/screenshot and
// scripts/screenshot-station run it under Xvfb. The runs' records go to a folder of its own.
//
//   wickshots window OUT.png                            the upgrade window as it starts
//   wickshots window --port P --at running IMAGE OUT.png
//                           an upgrade of IMAGE against the box on P, the bar at 40 % or more
//                           (or the run's ending, should it end before)
//   wickshots window --port P --at done IMAGE OUT.png   the same once the run has ended
//   wickshots station OUT.png [DONE.png]
//                           sixteen hub sockets in compact mode at 1280x800 mid-batch (some done,
//                           most running, one whose line goes, two silent, one socket empty), and
//                           the same station with its banner when the batch is over
#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/paths.h"
#include "tests/support/background_box.h"
#include "tests/support/images.h"
#include "ui/resource.h"
#include "ui/station_window.h"
#include "ui/tavloader_dlg.h"
#include "wick_version.h"

namespace {

// The window, grabbed once shown, or once a run against `port` has come far enough (`at`:
// "running", the bar at 40 % or more; "done", the run has ended). 0 when the picture was written.
int WindowPicture(const std::string& out, const std::string& image, const std::string& port,
                  const std::string& at) {
  wick::ui::CTavLoaderDlg dlg;
  if (!image.empty()) {
    dlg.OpenImageFile(wick::platform::AbsolutePath(image));
  }
  const QString path = QString::fromStdString(out);
  auto grab = [&dlg, path] { dlg.done(dlg.grab().save(path) ? 0 : 1); };
  if (!port.empty()) {
    const QString name = QString::fromStdString(port);
    QTimer::singleShot(300, &dlg, [&dlg, name] {
      dlg.findChild<QComboBox*>(QString::number(wick::ui::IDC_PORT))->setCurrentText(name);
      dlg.findChild<QPushButton*>(QString::number(wick::ui::IDC_CONNECT))->click();
    });
  }
  if (at.empty()) {
    QTimer::singleShot(800, &dlg, grab);
    return dlg.exec();
  }
  auto* poll = new QTimer(&dlg);
  auto* bar = dlg.findChild<QProgressBar*>(QString::number(wick::ui::IDC_PROGRESS));
  QObject::connect(poll, &QTimer::timeout, &dlg, [&dlg, poll, bar, at, grab] {
    // A run that ends early is taken as it ended, so that the picture says why.
    const bool ended = !dlg.RunActive() && !dlg.OutcomeText().isEmpty();
    const bool ready = at == "done"
                           ? ended
                           : ended || (dlg.RunActive() && bar->value() * 10 >= bar->maximum() * 4);
    if (ready) {
      poll->stop();
      // Lets the last texts reach the screen.
      QTimer::singleShot(200, &dlg, grab);
    }
  });
  poll->start(50);
  return dlg.exec();
}

// Channel data of four data blocks and four blank ones.
std::string WriteChannelImage(const std::string& folder) {
  const std::vector<uint8_t> bytes =
      wick::test::DataBlocks(8 * wick::test::kImageBlock, {0, 1, 2, 3}, 7);
  std::string path = folder + "/channel-list-v42.tvu";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The README's pictures: sixteen sockets of a rack's hubs in compact mode at 1280x800, mid-batch
// (four started earlier and done, most half-way, one box whose line goes, two silent, one socket
// with no box), then the same station when the batch is over, with its banner.
int StationPicture(const std::string& out, const std::string& outDone, const std::string& folder) {
  const std::string image = WriteChannelImage(folder);
  wick::sim::BoxOptions vanishing;
  vanishing.vanishAfterBlocks = 2;
  wick::sim::BoxOptions silent;
  silent.silent = true;
  wick::sim::BoxOptions corrupt;
  corrupt.corruptEvery = 3;
  constexpr int kSockets = 16;
  constexpr int kAbsent = 11;  // a socket with nothing plugged in
  std::vector<std::unique_ptr<wick::test::BackgroundBox>> boxes;
  std::filesystem::create_directories(folder + "/by-path");
  wick::ui::StationWindow station;
  // The four that passed early are not upgraded again.
  station.SetConfirm([](const QString&) { return false; });
  station.SetSilenceLimit(2500);
  station.SetImage(image);
  station.SetCompact(true);
  std::vector<wick::ui::StationTile*> tiles;
  for (int i = 0; i < kSockets; ++i) {
    // Named as udev names the sockets of four four-port hubs on one root port.
    char name[96];
    std::snprintf(name, sizeof name, "pci-0000:00:14.0-usb-0:1.%d.%d:1.0-port0", i / 4 + 1,
                  i % 4 + 1);
    const std::string link = folder + "/by-path/" + name;
    if (i != kAbsent) {
      wick::sim::BoxOptions options = i == 6              ? vanishing
                                      : i == 9 || i == 14 ? silent
                                      : i == 2            ? corrupt
                                                          : wick::sim::BoxOptions{};
      // Most are started seconds after they are made: they wait for the announcement as long as
      // it takes.
      options.announcementTimeoutMs = 0;
      boxes.push_back(std::make_unique<wick::test::BackgroundBox>(options));
      std::filesystem::create_symlink(boxes.back()->port(), link);
    }
    tiles.push_back(station.AddPort(link));
  }
  station.resize(1280, 800);
  station.show();
  QTimer::singleShot(200, [&] {
    for (int i = 0; i < 4; ++i) {
      tiles[static_cast<size_t>(i)]->findChild<QPushButton*>("start")->click();
    }
  });
  QTimer::singleShot(5600, [&] { station.StartAll(); });
  // Mid-batch: once the three bad boxes have failed, while the others still run.
  bool midTaken = false;
  QTimer poll;
  poll.setInterval(100);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!midTaken && station.FailedCount() >= 3) {
      midTaken = true;
      station.grab().save(QString::fromStdString(out));
    }
    if (midTaken && !station.BannerText().isEmpty()) {
      poll.stop();
      QTimer::singleShot(300, [&] {
        if (!outDone.empty()) {
          station.grab().save(QString::fromStdString(outDone));
        }
        QApplication::quit();
      });
    }
  });
  QTimer::singleShot(5700, [&] { poll.start(); });
  // Never longer than a minute, whatever the boxes do.
  QTimer::singleShot(60000, [] { QApplication::quit(); });
  QApplication::exec();
  return midTaken && std::filesystem::exists(out) &&
                 (outDone.empty() || std::filesystem::exists(outDone))
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"wickshots: the README's pictures of the window and of the station"};
  cli.require_subcommand(1);
  std::string port, at, out;
  std::vector<std::string> files;
  CLI::App* window = cli.add_subcommand("window", "The upgrade window");
  window->add_option("--port", port, "Connect to the box on this port and upgrade IMAGE");
  window->add_option("--at", at, "When to take the picture of the run: running or done")
      ->check(CLI::IsMember({"running", "done"}))
      ->needs("--port");
  window
      ->add_option("files", files,
                   "[IMAGE] OUT.png: the image, named as on wickflash's command line, and the "
                   "picture")
      ->expected(1, 2)
      ->required();
  std::string outDone;
  CLI::App* station = cli.add_subcommand("station", "The station, sixteen sockets, mid-batch");
  station->add_option("out", out, "The picture, a PNG file")->required();
  station->add_option("done", outDone, "The picture once the batch is over");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  std::string image;
  if (window->parsed()) {
    out = files.back();
    image = files.size() == 2 ? files.front() : std::string();
  }

  // The runs' records go to a folder of this program's own.
  std::string folder = (std::filesystem::temp_directory_path() / "wickshots-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("wickshots: mkdtemp");
    return 1;
  }
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folder));
  // Settings too: the operator's own station is not touched.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
  QApplication qt(argc, argv);
  QApplication::setApplicationName(QStringLiteral("wickflash"));
  QApplication::setApplicationVersion(QStringLiteral(WICK_VERSION));
  int status =
      window->parsed() ? WindowPicture(out, image, port, at) : StationPicture(out, outDone, folder);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (status != 0) {
    std::fprintf(stderr, "wickshots: could not write %s\n", out.c_str());
  }
  return status;
}
