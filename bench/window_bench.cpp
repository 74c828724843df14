// wickbench-window: how responsive the upgrade window stays while a run goes on. The window runs
// on the offscreen platform and upgrades a channel image on wickbox's protocol side (sim::RunBox on
// a pseudo-terminal, in a thread of this process), at the real pacing. A precise QTimer on the
// window's thread measures its own lateness: the time between two of its ticks beyond its
// interval is how long the event loop could not answer. Reported: the longest stall, the 99th
// percentile and the median; the goal is a longest stall under 20 ms.
//
// The same probe first runs for a while with the window connected and idle: on a shared machine,
// what the scheduler alone costs shows there, and the run's figures are read against it.
//
//   wickbench-window [--data-blocks N] [--blank-blocks N] [--interval-ms N] [--idle-seconds N]
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_box.h"
#include "ui/resource.h"
#include "ui/tavloader_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 8192;
constexpr double kGoalMs = 20;

struct Settings {
  int dataBlocks = 4;
  int blankBlocks = 20;
  int intervalMs = 5;
  int idleSeconds = 5;
};

bool ParseArgs(const QStringList& args, Settings& s) {
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& arg = args[i];
    int* target = arg == "--data-blocks"    ? &s.dataBlocks
                  : arg == "--blank-blocks" ? &s.blankBlocks
                  : arg == "--interval-ms"  ? &s.intervalMs
                  : arg == "--idle-seconds" ? &s.idleSeconds
                                            : nullptr;
    bool ok = false;
    if (target == nullptr || i + 1 >= args.size() || (*target = args[++i].toInt(&ok), !ok) ||
        *target < 0) {
      std::fprintf(stderr,
                   "usage: wickbench-window [--data-blocks N] [--blank-blocks N] "
                   "[--interval-ms N] [--idle-seconds N]\n");
      return false;
    }
  }
  s.intervalMs = std::max(s.intervalMs, 1);
  return s.dataBlocks + s.blankBlocks > 0;
}

// Data blocks of random bytes first, then blank ones (0xFF), as channel data (.tvu).
std::string WriteImage(const QTemporaryDir& dir, const Settings& s) {
  std::vector<char> bytes(static_cast<size_t>(s.dataBlocks + s.blankBlocks) * kBlock, '\xFF');
  std::mt19937 random(7);
  std::generate_n(bytes.begin(), static_cast<size_t>(s.dataBlocks) * kBlock,
                  [&random] { return static_cast<char>(random()); });
  const std::string path = dir.path().toStdString() + "/bench.tvu";
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

// Runs the event loop until done() holds (checked every 10 ms) or the time limit; false on the
// limit. A real loop that sleeps while it waits, so that the benchmark's own waiting costs no CPU.
template <typename Done>
bool RunUntil(Done done, int limitMs) {
  if (done()) {
    return true;
  }
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) {
      loop.exit(0);
    }
  });
  QTimer::singleShot(limitMs, &loop, [&loop] { loop.exit(1); });
  check.start(10);
  return loop.exec() == 0;
}

template <typename T>
T* ById(QWidget& window, int id) {
  return window.findChild<T*>(QString::number(id));
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) {
    return 0;
  }
  const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// The calling thread's time on a CPU and waiting in the run queue for one, in ms, from the
// scheduler's statistics: a stall with little CPU and much waiting is the machine's, not the
// window's.
struct ThreadTimes {
  double cpuMs = 0;
  double waitMs = 0;
};

ThreadTimes ReadThreadTimes() {
  ThreadTimes t;
  std::ifstream stat("/proc/thread-self/schedstat");
  int64_t cpuNs = 0;
  int64_t waitNs = 0;
  if (stat >> cpuNs >> waitNs) {
    t.cpuMs = static_cast<double>(cpuNs) / 1e6;
    t.waitMs = static_cast<double>(waitNs) / 1e6;
  }
  return t;
}

// The probe's lateness per tick while the event loop runs until done() or the limit.
struct Probe {
  std::vector<double> lateMs;
  double longestAtMs = 0;  // when the longest stall ended, from the start
  double seconds = 0;
  bool done = false;   // done() held before the limit
  ThreadTimes window;  // the window thread's own, over the phase
};

template <typename Done>
Probe Measure(int intervalMs, Done done, int limitMs) {
  Probe result;
  const Clock::time_point started = Clock::now();
  Clock::time_point last = started;
  double longest = -1;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(intervalMs);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - last).count();
    const double late = std::max(0.0, gap - intervalMs);
    if (late > longest) {
      longest = late;
      result.longestAtMs = std::chrono::duration<double, std::milli>(now - started).count();
    }
    result.lateMs.push_back(late);
    last = now;
  });
  const ThreadTimes before = ReadThreadTimes();
  probe.start();
  result.done = RunUntil(done, limitMs);
  probe.stop();
  const ThreadTimes after = ReadThreadTimes();
  result.window = {after.cpuMs - before.cpuMs, after.waitMs - before.waitMs};
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}

void Report(const char* phase, const Probe& probe, int intervalMs) {
  std::vector<double> sorted = probe.lateMs;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "%-5s %4.1f s %5zu ticks (%4.0f expected)  median %4.2f  p99 %6.2f  longest %6.2f ms"
      " (at %4.0f ms)  window thread: %4.0f ms on a CPU, %4.0f ms waiting for one\n",
      phase, probe.seconds, sorted.size(), probe.seconds * 1000 / intervalMs,
      Percentile(sorted, 0.5), Percentile(sorted, 0.99), sorted.empty() ? 0 : sorted.back(),
      probe.longestAtMs, probe.window.cpuMs, probe.window.waitMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  Settings settings;
  if (!ParseArgs(QCoreApplication::arguments(), settings)) {
    return 1;
  }
  QTemporaryDir dir;
  const std::string image = WriteImage(dir, settings);

  using wick::ui::CTavLoaderDlg;
  wick::sim::BoxPty pty;
  if (!pty.ok()) {
    std::fprintf(stderr, "wickbench-window: no pseudo-terminal: %s\n", pty.error().c_str());
    return 1;
  }
  wick::sim::BoxResult box;
  std::stop_source stopBox;
  std::thread boxThread([&] {
    wick::sim::BoxOptions options;
    options.answerTimeoutMs = 10000;
    box = wick::sim::RunBox(pty.master(), options, stopBox.get_token());
  });

  int exitCode = 1;
  {
    CTavLoaderDlg dlg;
    dlg.SetFileChooser([image](const QString&) { return image; });
    dlg.show();
    auto* load = ById<QPushButton>(dlg, wick::ui::IDC_LOAD);
    ById<QComboBox>(dlg, wick::ui::IDC_PORT)
        ->setCurrentText(QString::fromStdString(pty.slavePath()));
    ById<QPushButton>(dlg, wick::ui::IDC_CONNECT)->click();
    if (!RunUntil([load] { return load->isEnabled(); }, 5000)) {
      std::fprintf(stderr, "wickbench-window: no connection: %s\n",
                   dlg.StatusText().toStdString().c_str());
    } else {
      ById<QRadioButton>(dlg, wick::ui::IDC_RADIO_CHANNEL)->click();

      const Probe idle = Measure(
          settings.intervalMs, [] { return false; }, settings.idleSeconds * 1000);
      load->click();
      const int limitMs = 30000 + (settings.dataBlocks * 1300 + settings.blankBlocks * 200);
      const Probe run = Measure(
          settings.intervalMs, [&dlg] { return !dlg.OutcomeText().isEmpty(); }, limitMs);
      const bool ended = run.done;
      const double longest =
          run.lateMs.empty() ? 0 : *std::max_element(run.lateMs.begin(), run.lateMs.end());

      std::printf("run:   %d data and %d blank blocks of channel data; a %d ms probe timer\n",
                  settings.dataBlocks, settings.blankBlocks, settings.intervalMs);
      std::printf("outcome: %s\n", ended ? dlg.OutcomeText().toStdString().c_str()
                                         : "the run did not end within its limit");
      Report("idle", idle, settings.intervalMs);
      Report("run", run, settings.intervalMs);
      std::printf("goal: longest stall during the run under %.0f ms: %s\n", kGoalMs,
                  longest < kGoalMs ? "met" : "missed");
      exitCode = ended && dlg.OutcomeText().startsWith(QStringLiteral("Upgrade done")) ? 0 : 1;
    }
  }
  stopBox.request_stop();
  boxThread.join();
  if (exitCode == 0 && !box.ok) {
    std::fprintf(stderr, "wickbench-window: the box: %s\n", box.failure.c_str());
    exitCode = 1;
  }
  return exitCode;
}
