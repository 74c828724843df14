// wickbench-station: many boxes at once. N sessions in one process (the station window on the
// offscreen platform, one tile per port, each with its own protocol thread) against N simulated
// boxes on pseudo-terminals, each box on a thread of its own; then the same N boxes upgraded by
// wickflash-cli with N -p (one child process per port). It reports each port's time per data block
// and per blank block, taken at the box (from one accepted block to the next), against the
// protocol's own pacing on a pseudo-terminal (1,141 and 61 ms; with quick replies the floor, 1,090
// and 10 ms), and for the station the event loop's longest stall: a 10 ms timer measuring how late
// it fires. With --day-runs N the day's record file holds N earlier runs before the station opens:
// the station reads it once, and the benchmark reports what that reading and each run's end cost
// the window thread. The station's and wickflash-cli's runs go once for each way of reading asked
// for (--replies).
//
//   wickbench-station [--sessions 16,64] [--cli 16,64] [--data 4] [--blank 4] [--day-runs N]
//                     [--replies stepped,quick]
#include <time.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "bench/child_process.h"
#include "protocol/pacing.h"
#include "protocol/run_record.h"
#include "sim/sim_box.h"
#include "ui/station_history.h"
#include "ui/station_window.h"

namespace wick::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 8192;
// The protocol's pacing on a pseudo-terminal, stepped or with quick replies.
double ModelMs(bool data, bool quick) {
  return BlockMs(0, data, quick);
}

// One simulated box on its own pseudo-terminal and thread, noting when it has each block whole.
class TimedBox {
 public:
  explicit TimedBox(sim::BoxOptions options = {}) {
    options.log = [this](const std::string& line) {
      if (line.find(" answered: ") != std::string::npos &&
          line.find("block") != std::string::npos) {
        accepted_.push_back({Clock::now(), line.find(", blank") != std::string::npos});
      }
    };
    thread_ = std::jthread([this, options](std::stop_token stop) {
      result_ = sim::RunBox(pty_.master(), options, stop);
    });
  }
  const std::string& port() const { return pty_.slavePath(); }
  void Join() { thread_ = {}; }
  const sim::BoxResult& result() const { return result_; }
  // From one accepted block to the next, by the kind of the later block; valid after Join.
  void Intervals(std::vector<double>& data, std::vector<double>& blank) const {
    for (size_t i = 1; i < accepted_.size(); ++i) {
      double ms =
          std::chrono::duration<double, std::milli>(accepted_[i].at - accepted_[i - 1].at).count();
      (accepted_[i].blank ? blank : data).push_back(ms);
    }
  }

 private:
  struct Accepted {
    Clock::time_point at;
    bool blank;
  };
  sim::BoxPty pty_;
  std::vector<Accepted> accepted_;  // written on the box's thread only, read after the join
  sim::BoxResult result_;
  std::jthread thread_;  // last: joined before the rest goes
};

std::string WriteImage(const std::string& folder, int dataBlocks, int blankBlocks) {
  std::vector<uint8_t> bytes(static_cast<size_t>(dataBlocks + blankBlocks) * kBlock, 0xFF);
  for (size_t i = 0; i < static_cast<size_t>(dataBlocks) * kBlock; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
  }
  std::string path = folder + "/channel-list-v42.tvu";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

struct Figures {
  int ok = 0;
  double dataMean = 0, dataWorstPort = 0;
  double blankMean = 0, blankWorstPort = 0;
};

Figures Gather(std::vector<std::unique_ptr<TimedBox>>& boxes) {
  Figures f;
  std::vector<double> allData, allBlank;
  for (auto& box : boxes) {
    box->Join();
    f.ok += box->result().ok ? 1 : 0;
    std::vector<double> data, blank;
    box->Intervals(data, blank);
    f.dataWorstPort = std::max(f.dataWorstPort, Mean(data));
    f.blankWorstPort = std::max(f.blankWorstPort, Mean(blank));
    allData.insert(allData.end(), data.begin(), data.end());
    allBlank.insert(allBlank.end(), blank.begin(), blank.end());
  }
  f.dataMean = Mean(allData);
  f.blankMean = Mean(allBlank);
  return f;
}

void Print(const char* what, int n, bool quick, const Figures& f, const std::string& extra) {
  const double data = ModelMs(true, quick);
  const double blank = ModelMs(false, quick);
  std::printf(
      "%-8s %-7s %3d ports  ok %3d  data block %7.1f ms (ratio %.3f, worst port %.3f)  blank "
      "block %6.1f ms (ratio %.3f, worst port %.3f)%s\n",
      what, quick ? "quick" : "stepped", n, f.ok, f.dataMean, f.dataMean / data,
      f.dataWorstPort / data, f.blankMean, f.blankMean / blank, f.blankWorstPort / blank,
      extra.c_str());
  std::fflush(stdout);
}

// A day's record file of runs earlier than the station: a started and a final line each, as a
// station writes them, about 900 bytes a run.
void WriteDayFile(int runs, const std::string& image) {
  const std::string path = DailyRunRecordPath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::trunc);
  RunRecord r;
  r.image = image;
  r.size = 65536;
  r.sha256 = std::string(64, 'a');
  r.kind = "channel";
  r.version = "bench";
  for (int i = 0; i < runs; ++i) {
    r.id = "bench-" + std::to_string(i);
    r.started = "2026-01-01T06:00:00.000Z";
    r.port =
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1." + std::to_string(i % 16) + ":1.0-port0";
    r.stablePort =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K" + std::to_string(i % 16) + "-if00-port0";
    r.ended.clear();
    r.outcome = kRecordRunning;
    r.startCode.clear();
    r.finalCrc.clear();
    r.reason.clear();
    r.blocks = 0;
    out << RunRecordLine(r);
    r.ended = "2026-01-01T06:00:09.500Z";
    r.outcome = "done";
    r.startCode = "0x1043";
    r.blocks = 8;
    r.blanks = 4;
    r.durationMs = 9500;
    r.finalCrc = "0x032c1e7a";
    r.reason = "the box got the image: 8 blocks (4 blank), final CRC 0x032c1e7a";
    out << RunRecordLine(r);
  }
}

// N tiles of one station window, started at once; the event loop's lateness measured throughout.
void RunStation(int n, bool quick, const std::string& image, int dayRuns) {
  std::vector<std::unique_ptr<TimedBox>> boxes;
  for (int i = 0; i < n; ++i) {
    boxes.push_back(std::make_unique<TimedBox>());
  }
  double worstStallMs = 0;
  double worstBusyMs = 0;   // of the window thread's own CPU time between two beats
  double worstEndMs = 0;    // of the window's work for one run's end
  double worstStartMs = 0;  // and for one run's start (its row in the day's table)
  double loadMs = 0;        // from the station's start until the day's table was in
  double loadBusyMs = 0;    // the window thread's longest work between beats meanwhile
  int reads = 0;
  int rows = 0;
  if (dayRuns > 0) {
    WriteDayFile(dayRuns, image);
  }
  {
    QElapsedTimer opened;
    opened.start();
    ui::StationWindow station;
    station.SetImage(image);
    station.SetQuickReplies(quick);
    for (auto& box : boxes) {
      ui::StationTile* tile = station.AddPort(box->port());
      auto started = tile->onStarted;
      tile->onStarted = [&worstStartMs, started](ui::StationTile& t, const RunRecord& r) {
        const double before = ThreadCpuMs();
        started(t, r);
        worstStartMs = std::max(worstStartMs, ThreadCpuMs() - before);
      };
      auto ended = tile->onEnded;
      tile->onEnded = [&worstEndMs, ended](ui::StationTile& t, const RunOutcome& o,
                                           const RunRecord& r) {
        const double before = ThreadCpuMs();
        ended(t, o, r);
        worstEndMs = std::max(worstEndMs, ThreadCpuMs() - before);
      };
    }
    station.show();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(10);
    QElapsedTimer clock;
    qint64 last = 0;
    double lastCpuMs = ThreadCpuMs();
    // A beat that comes late by more than the window thread worked in between waited for a core:
    // the machine was busy, not the window.
    QObject::connect(&beat, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      const double cpuMs = ThreadCpuMs();
      worstStallMs = std::max(worstStallMs, (now - last) / 1e6 - 10);
      worstBusyMs = std::max(worstBusyMs, cpuMs - lastCpuMs);
      last = now;
      lastCpuMs = cpuMs;
    });
    QTimer done;
    done.setInterval(100);
    QObject::connect(&done, &QTimer::timeout, [&] {
      auto tiles = station.Tiles();
      if (std::none_of(tiles.begin(), tiles.end(), [](auto* t) { return t->Busy(); })) {
        // The batch is over: closing the window (its settings and session written) is no beat of
        // the batch.
        beat.stop();
        QApplication::quit();
      }
    });
    // The batch starts once the day's table is in, as an operator's first Start all would.
    QTimer loaded;
    loaded.setInterval(20);
    QObject::connect(&loaded, &QTimer::timeout, [&] {
      if (station.History().Loading()) {
        return;
      }
      loaded.stop();
      loadMs = opened.nsecsElapsed() / 1e6;
      loadBusyMs = worstBusyMs;
      worstStallMs = 0;
      worstBusyMs = 0;
      QTimer::singleShot(300, [&] {
        station.StartAll();
        done.start();
      });
    });
    clock.start();
    lastCpuMs = ThreadCpuMs();
    beat.start();
    loaded.start();
    QApplication::exec();
    reads = station.History().Reads();
    rows = station.History().rowCount();
  }
  char extra[512];
  std::snprintf(
      extra, sizeof extra,
      "  event loop: longest stall %.1f ms, longest work between beats %.1f ms, "
      "longest run start %.2f ms, longest run end %.2f ms; day's table: %d rows, read %d time(s), "
      "in after %.0f ms "
      "(longest work between beats while opening, the first paint of every tile included: %.1f ms)",
      worstStallMs, worstBusyMs, worstStartMs, worstEndMs, rows, reads, loadMs, loadBusyMs);
  Print("station", n, quick, Gather(boxes), extra);
}

// wickflash-cli with n -p: one child process per port.
void RunCli(int n, bool quick, const std::string& image, const std::string& binDir) {
  std::vector<std::unique_ptr<TimedBox>> boxes;
  std::vector<std::string> argv = {
      binDir + "/wickflash-cli", "flash", "-k", "channel", "--progress", "none"};
  if (quick) {
    argv.push_back("--quick-replies");
  }
  for (int i = 0; i < n; ++i) {
    boxes.push_back(std::make_unique<TimedBox>());
    argv.insert(argv.end(), {"-p", boxes.back()->port()});
  }
  argv.push_back(image);
  Child cli;
  std::string error;
  if (!cli.Start(argv, "/dev/null", error)) {
    std::fprintf(stderr, "wickflash-cli: %s\n", error.c_str());
    return;
  }
  ChildEnd end = cli.Wait(300000);
  Print("cli", n, quick, Gather(boxes), "  exit " + std::to_string(end.exitCode));
}

std::vector<int> Counts(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) {
      out.push_back(std::stoi(part));
    }
  }
  return out;
}

}  // namespace
}  // namespace wick::bench

int main(int argc, char** argv) {
  using namespace wick::bench;
  CLI::App cli{"wickbench-station: many sessions and many boxes at once"};
  std::string sessions = "16,64";
  std::string cliPorts = "16,64";
  int data = 4;
  int blank = 4;
  std::string replies = "stepped,quick";
  int dayRuns = 0;
  std::string binDir = std::filesystem::path(argv[0]).parent_path().string();
  cli.add_option("--sessions", sessions, "Station runs: sessions in one process, comma-separated");
  cli.add_option("--cli", cliPorts, "wickflash-cli runs: ports, comma-separated");
  cli.add_option("--data", data, "Data blocks of the image");
  cli.add_option("--blank", blank, "Blank blocks of the image, after the data blocks");
  cli.add_option("--bin", binDir, "Where wickflash-cli is");
  cli.add_option("--replies", replies,
                 "The station's and wickflash-cli's ways of reading, comma-separated: stepped, "
                 "quick");
  cli.add_option("--day-runs", dayRuns,
                 "Earlier runs in the day's record file before the station opens");
  CLI11_PARSE(cli, argc, argv);

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The runs' records go to a folder of the benchmark's own.
  std::string folder =
      (std::filesystem::temp_directory_path() / "wickbench-station-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folder));
  // Settings too: the operator's own station is not touched.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
  QApplication app(argc, argv);
  const std::string image = WriteImage(folder, data, blank);
  {
    std::printf(
        "image: %d data and %d blank blocks of channel data (0x1043); model %.0f ms a data "
        "block, %.0f ms a blank one on a pseudo-terminal (quick replies: %.0f and %.0f ms)\n",
        data, blank, ModelMs(true, false), ModelMs(false, false), ModelMs(true, true),
        ModelMs(false, true));
    std::vector<bool> ways;
    for (const char* mode : {"stepped", "quick"}) {
      if (("," + replies + ",").find(std::string(",") + mode + ",") != std::string::npos) {
        ways.push_back(std::string(mode) == "quick");
      }
    }
    for (int n : Counts(sessions)) {
      for (bool quick : ways) {
        RunStation(n, quick, image, dayRuns);
      }
    }
    for (int n : Counts(cliPorts)) {
      for (bool quick : ways) {
        RunCli(n, quick, image, binDir);
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
