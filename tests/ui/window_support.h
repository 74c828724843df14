// What the window's tests share: finding controls by id, image files, the box's side of a
// pseudo-terminal, modal windows, and a window connected to a box. Each test file holds one
// feature's tests; window_main.cpp runs them all.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QObject>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_box.h"
#include "tests/support/background_box.h"
#include "tests/support/images.h"
#include "ui/resource.h"
#include "ui/tavloader_dlg.h"

namespace wick::ui::window_test {

using Bytes = std::vector<uint8_t>;
using Box = test::BackgroundBox;
inline constexpr int kBlock = 8192;
// The least a module image may be: anything shorter is refused before the box is told.
inline constexpr size_t kModuleMinimum = 256 * 1024;

template <typename T = QWidget>
T* ById(QWidget& window, int id) {
  return window.findChild<T*>(QString::number(id));
}

inline std::string WriteFile(const QTemporaryDir& dir, const std::string& name,
                             const Bytes& bytes) {
  std::string path = dir.path().toStdString() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Up to count bytes from the box's side of the line, within the time limit.
inline Bytes ReadLine(int fd, size_t count, int limitMs) {
  Bytes out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (out.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      uint8_t buf[256];
      ssize_t n = read(fd, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) {
        out.insert(out.end(), buf, buf + n);
      }
    }
    QCoreApplication::processEvents();
  }
  return out;
}

// The start code and the size of an announcement read from the wire.
inline int StartCode(const Bytes& wire) {
  return wire.size() >= 4 ? wire[2] | wire[3] << 8 : -1;
}
inline uint32_t AnnouncedSize(const Bytes& wire) {
  return wire.size() >= 20 ? wire[16] | wire[17] << 8 | wire[18] << 16 | uint32_t{wire[19]} << 24
                           : 0;
}

// Runs check on the first modal window that opens within the time limit, then closes it.
inline void OnNextModal(std::function<void(QWidget&)> check, int limitMs = 3000) {
  auto* poller = new QTimer;
  auto start = std::chrono::steady_clock::now();
  QObject::connect(poller, &QTimer::timeout, [poller, check, start, limitMs] {
    QWidget* modal = QApplication::activeModalWidget();
    bool late = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs);
    if (modal != nullptr && modal->objectName() != QString::number(IDD_MAIN)) {
      check(*modal);
      modal->close();
    } else if (!late) {
      return;
    }
    poller->deleteLater();
    poller->stop();
  });
  poller->start(10);
}

// A box that reads the announcement and never answers, so that the window's run stays active
// until the test ends it.
inline sim::BoxOptions Quiet() {
  sim::BoxOptions options;
  options.silent = true;
  return options;
}

// Presses Connect with the port typed in the field.
inline void Connect(CTavLoaderDlg& dlg, const std::string& port) {
  ById<QComboBox>(dlg, IDC_PORT)->setCurrentText(QString::fromStdString(port));
  ById<QPushButton>(dlg, IDC_CONNECT)->click();
}

// Connects to port, checks the kind and loads image: the run starts.
inline void LoadOn(CTavLoaderDlg& dlg, const std::string& port, int radio,
                   const std::string& image) {
  dlg.SetFileChooser([image](const QString&) { return image; });
  Connect(dlg, port);
  QTRY_VERIFY(ById(dlg, IDC_LOAD)->isEnabled());
  ById<QRadioButton>(dlg, radio)->click();
  ById<QPushButton>(dlg, IDC_LOAD)->click();
}

// Threads of this process that carry its own name: the ones it starts itself (protocol and
// receive threads). Qt names its own workers ("Thread (pooled)", the test watchdog).
inline int ThreadCount() {
  auto name = [](const std::filesystem::path& comm) {
    std::string text;
    std::getline(std::ifstream(comm), text);
    return text;
  };
  const std::string own = name("/proc/self/comm");
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    n += name(entry.path() / "comm") == own ? 1 : 0;
  }
  return n;
}

// The test objects of each file, run in turn by window_main.cpp.
QObject* NewConnectTests();
QObject* NewRunTests();
QObject* NewQuestionTests();
QObject* NewLayoutTests();
QObject* NewShiftTests();

}  // namespace wick::ui::window_test
