// A protocol client on the fake device and the fake clock, with no receive thread: tests call the
// engine directly and read what went out on the line, in order with the pauses.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/image_plan.h"
#include "protocol/serial_client1.h"
#include "protocol/upgrade_kinds.h"
#include "tests/support/event_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_device.h"

namespace wick::test {

using Bytes = std::vector<uint8_t>;

// An owner that hands nothing over (the tests call OnReceive themselves) and records the engine's
// events.
class EngineOwner : public PortOwner {
 public:
  bool SendMessage(uint32_t, uintptr_t, CSockRS232C1*, std::stop_token) override { return false; }
  std::vector<EngineEvent> events;
};

// The kind whose usual start code is code: the box of that kind asks for it.
inline const UpgradeKind& KindOfCode(uint16_t code) {
  for (const UpgradeKind& kind : UpgradeKinds()) {
    if (kind.UsualStartCode() == code) {
      return kind;
    }
  }
  return *KindOfMode(kModeChannel);
}

// A file's whole contents; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb"); f != nullptr) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
      text.append(chunk, n);
    }
    std::fclose(f);
  }
  return text;
}

// A folder of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "wickflash-XXXXXX").string();
    path_ = mkdtemp(templ.data()) != nullptr ? templ : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::string file = path_ + "/" + name;
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f != nullptr) {
      if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
      }
      std::fclose(f);
    }
    return file;
  }

 private:
  std::string path_;
};

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    line->log = &log;
    client.m_pOwner = &owner;
    client.SetEventSink([this](const EngineEvent& event) { owner.events.push_back(event); });
    client.SetTraceSink(
        [this](int level, const char* text) { traces.emplace_back(level, std::string(text)); });
    ASSERT_EQ(client.InitPort(4096), 1);
    DCB dcb;
    dcb.BaudRate = 115200;
    ASSERT_EQ(client.OpenPort(dcb, "COM1"), 1);
    log.Clear();
  }

  // Begins a run with the image as the start path checks it for kind: the engine's one way to
  // bytes. The check of the image, for the cases where it refuses it (the run then has none).
  std::shared_ptr<const ImageCheck> BeginRun(const Bytes& bytes, const UpgradeKind& kind,
                                             const std::string& name = "image") {
    auto check =
        std::make_shared<const ImageCheck>(CheckImageBytes(dir.Write(name, bytes), bytes, kind));
    client.BeginRun(check);
    return check;
  }

  // Hands bytes to the engine as the window's handler does, with the run active.
  int Receive(const Bytes& bytes) {
    return client.OnReceive(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  // Everything written to the line since the last call, one entry per write.
  std::vector<Bytes> TakeWrites() {
    std::vector<Bytes> out = std::move(line->writes);
    line->writes.clear();
    line->written.clear();
    return out;
  }

 public:
  // The box's header for a code, as it arrives: words high byte first, end mark C5 8D.
  static Bytes BoxHeader(uint16_t code, uint16_t arg = 0, uint16_t data1 = 0, uint16_t data2 = 0) {
    return {0xFD,
            0x00,
            static_cast<uint8_t>(code >> 8),
            static_cast<uint8_t>(code),
            static_cast<uint8_t>(arg >> 8),
            static_cast<uint8_t>(arg),
            static_cast<uint8_t>(data1 >> 8),
            static_cast<uint8_t>(data1),
            static_cast<uint8_t>(data2 >> 8),
            static_cast<uint8_t>(data2),
            0xC5,
            0x8D};
  }

 protected:
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  FakeSerialDevices devices{line};
  EventLog log;
  FakeClock clock{&log};
  EngineOwner owner;
  CSerialClient1 client{devices, clock};
  std::vector<std::pair<int, std::string>> traces;
  TempDir dir;
};

}  // namespace wick::test
