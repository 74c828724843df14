// wickshots: the README's pictures of the window and of the station, made by a program of their
// own so that the product's main knows nothing of them. It needs a display: scripts/screenshot and
// scripts/screenshot-station run it under Xvfb. The runs' records go to a folder of its own.
//
//   wickshots window OUT.png                            the upgrade window as it starts
//   wickshots window --port P --at running IMAGE OUT.png
//                           an upgrade of IMAGE against the box on P, the bar at 40 % or more
//                           (or the run's ending, should it end before)
//   wickshots window --port P --at done IMAGE OUT.png   the same once the run has ended
//   wickshots station OUT.png     five simulated boxes: one done, two running, two failed
#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tests/support/background_box.h"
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
    dlg.OpenImageFile(std::filesystem::absolute(image).string());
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
  constexpr size_t kBlock = 8192;
  std::vector<uint8_t> bytes(8 * kBlock, 0xFF);
  for (size_t i = 0; i < 4 * kBlock; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
  }
  std::string path = folder + "/channel-list-v42.tvu";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Five boxes on a rack, one done, two running, two failed, taken while the two started late are
// half-way and the first has ended. 0 when the picture was written.
int StationPicture(const std::string& out, const std::string& folder) {
  wick::sim::BoxOptions corrupt;
  corrupt.corruptEvery = 3;
  wick::sim::BoxOptions vanishing;
  vanishing.vanishAfterBlocks = 2;
  wick::sim::BoxOptions silent;
  silent.silent = true;
  std::vector<std::unique_ptr<wick::test::BackgroundBox>> boxes;
  for (const wick::sim::BoxOptions& options :
       {wick::sim::BoxOptions{}, wick::sim::BoxOptions{}, corrupt, vanishing, silent}) {
    boxes.push_back(std::make_unique<wick::test::BackgroundBox>(options));
  }
  // Named as udev names the ports of a four-port hub and a second adapter.
  const char* names[] = {"usb-FTDI_FT4232H_RACK1-if00-port0", "usb-FTDI_FT4232H_RACK1-if01-port0",
                         "usb-FTDI_FT4232H_RACK1-if02-port0", "usb-FTDI_FT4232H_RACK1-if03-port0",
                         "usb-Prolific_PL2303_BENCH2-if00-port0"};
  std::filesystem::create_directories(folder + "/by-id");
  wick::ui::StationWindow station;
  station.SetSilenceLimit(2000);
  station.SetImage(WriteChannelImage(folder));
  std::vector<wick::ui::StationTile*> tiles;
  for (size_t i = 0; i < boxes.size(); ++i) {
    std::string link = folder + "/by-id/" + names[i];
    std::filesystem::create_symlink(boxes[i]->port(), link);
    tiles.push_back(station.AddPort(link));
  }
  station.resize(1276, 600);
  station.show();
  bool saved = false;
  QTimer::singleShot(200, [&] { tiles[0]->findChild<QPushButton*>("start")->click(); });
  QTimer::singleShot(3200, [&] { station.StartAll(); });
  QTimer::singleShot(6600, [&] {
    saved = station.grab().save(QString::fromStdString(out));
    QApplication::quit();
  });
  QApplication::exec();
  return saved ? 0 : 1;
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
  CLI::App* station = cli.add_subcommand("station", "The station with five simulated boxes");
  station->add_option("out", out, "The picture, a PNG file")->required();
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
  QApplication qt(argc, argv);
  QApplication::setApplicationName(QStringLiteral("wickflash"));
  QApplication::setApplicationVersion(QStringLiteral(WICK_VERSION));
  int status = window->parsed() ? WindowPicture(out, image, port, at) : StationPicture(out, folder);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (status != 0) {
    std::fprintf(stderr, "wickshots: could not write %s\n", out.c_str());
  }
  return status;
}
