#include "protocol/upgrade_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "protocol/upgrade_kinds.h"

namespace wick {

UpgradeSession::UpgradeSession(TaskQueue& queue, platform::SerialDeviceProvider& devices,
                               platform::Clock& clock)
    : queue_(queue), client_(devices, clock), run_(clock) {
  // The owner link is set once, before any receive thread can read it.
  client_.m_pOwner = this;
  client_.InitPort(4096);
  run_.onEnded = [this](const RunOutcome& outcome) {
    if (!outcome.Done()) {
      client_.m_bUpgrade = 0;
    }
    if (onRunEnded) {
      onRunEnded(outcome);
    }
  };
}

UpgradeSession::~UpgradeSession() {
  // The receive thread may be waiting in a hand-over to this owner, and work of the session may be
  // queued or running on the protocol thread (a lost line closes the port there). So the close
  // runs on the protocol thread too, after what has begun; work queued later finds the session
  // gone. Without a protocol thread elsewhere (it is this one, or it has stopped) nothing else can
  // run it.
  auto close = [this] {
    client_.Close();  // joins the receive thread, the only other reader of alive_
    alive_.reset();
  };
  if (!queue_.RunsOnAnotherThread() || !queue_.Send(close)) {
    close();
  }
  client_.m_pOwner = nullptr;
}

bool UpgradeSession::Connect(const std::string& port) {
  DCB line;
  line.BaudRate = 115200;
  line.StopBits = platform::ONESTOPBIT;
  line.Parity = platform::NOPARITY;
  line.ByteSize = 8;
  if (lineLost_ && client_.IsOpen()) {
    client_.Close();
  }
  lineLost_ = false;
  if (!client_.IsOpen()) {
    // Written while no receive thread runs: the last one was joined by the close.
    ++connection_;
  }
  return client_.Open(line, port.c_str()) == 1;
}

int SendStartRequest(CSerialClient1& client, int32_t mode, int32_t size) {
  const UpgradeKind* kind = KindOfMode(mode);
  return kind != nullptr ? (client.*kind->send)(nullptr, size, -1) : -1;
}

bool UpgradeSession::StartUpgrade(const std::string& path, int32_t mode, std::string& error) {
  return ChooseImage(path, error) && ReadImageSize(error) && CheckImage(mode, error) &&
         SendStart(mode, error);
}

bool UpgradeSession::ChooseImage(const std::string& path, std::string& error) {
  if (path.size() >= sizeof m_szPathName) {
    error = path + ": the path is too long";
    run_.Refuse(RunEnding::kImage, error);
    return false;
  }
  std::snprintf(m_szPathName, sizeof m_szPathName, "%s", path.c_str());
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::snprintf(m_szFileName, sizeof m_szFileName, "%s", name.c_str());
  return true;
}

bool UpgradeSession::ReadImageSize(std::string& error) {
  struct stat st {};
  if (stat(m_szPathName, &st) != 0) {
    error = std::string(m_szPathName) + ": " + std::strerror(errno);
    run_.Refuse(RunEnding::kImage, error);
    return false;
  }
  if (st.st_size > INT32_MAX) {
    error = std::string(m_szPathName) + ": " + std::to_string(st.st_size) +
            " bytes, an image must be under 2 GiB";
    run_.Refuse(RunEnding::kImage, error);
    return false;
  }
  m_nFileSize = static_cast<int32_t>(st.st_size);
  return true;
}

bool UpgradeSession::CheckImage(int32_t mode, std::string& error) {
  const UpgradeKind* kind = KindOfMode(mode);
  if (kind == nullptr) {
    error = "no kind of upgrade has the mode " + std::to_string(mode);
    run_.Refuse(RunEnding::kImage, error);
    return false;
  }
  lastCheck_ = wick::CheckImage(m_szPathName, *kind);
  if (!lastCheck_.ok) {
    error = lastCheck_.refusal;
    run_.Refuse(RunEnding::kImage, error);
    return false;
  }
  return true;
}

bool UpgradeSession::SendStart(int32_t mode, std::string& error) {
  m_nMode = mode;
  if (lineLost_) {
    // The announcement would go nowhere, and the operator would wait for a box that cannot answer.
    error = std::string("the line to ") + client_.m_szPortName +
            " is lost; press Connect to open the port again";
    run_.Refuse(RunEnding::kLine, error);
    return false;
  }
  FILE* probe = std::fopen(m_szPathName, "rb");
  if (probe == nullptr) {
    error = std::string(m_szPathName) + ": " + std::strerror(errno);
    run_.Refuse(RunEnding::kImage, error);
    return false;
  }
  client_.m_bUpgrade = 1;
  int sent = SendStartRequest(client_, mode, m_nFileSize);
  std::fclose(probe);
  if (sent < 0) {
    error = client_.IsOpen() ? "no start request for mode " + std::to_string(mode)
                             : "the port is not open";
    run_.Refuse(client_.IsOpen() ? RunEnding::kImage : RunEnding::kLine, error);
    return false;
  }
  run_.Announce(mode, m_nFileSize);
  return true;
}

bool UpgradeSession::SendMessage(uint32_t message, uintptr_t, CSockRS232C1*, std::stop_token stop) {
  if (message != WM_DATAREADY) {
    return false;
  }
  return queue_.Send([this] { OnDataReady(); }, stop);
}

void UpgradeSession::OnDataReady() {
  uint8_t buffer[8192] = {};
  uint32_t count = client_.GetRxData(buffer);
  // The held bytes are handed over again until the engine has used them: count what is new.
  const uint64_t total = client_.m_nRxTotal.load(std::memory_order_relaxed);
  run_.OnBytes(static_cast<size_t>(total - bytesSeen_));
  bytesSeen_ = total;
  client_.OnReceive(buffer, count);
  if (onProgress) {
    onProgress(client_.m_nOffset);
  }
  platform::DebugTrace("******dwSize = %d\n", static_cast<int>(count));
}

void UpgradeSession::OnLineState(int error) {
  // Reported on the receive thread: handled on the protocol thread like everything else. A report
  // of a connection closed and opened again since (a hang-up seen just before a new Connect) is
  // dropped: it would close the new one.
  queue_.Post([this, alive = std::weak_ptr<int>(alive_), error, connection = connection_] {
    if (!alive.lock() || connection != connection_) {
      return;
    }
    lineLost_ = error != 0;
    if (lineLost_ && client_.IsOpen()) {
      // Released at once: while a process holds a hung-up device, the kernel gives a re-plugged
      // adapter the next free name. The receive thread is joined first.
      client_.Close();
    }
    if (onLineState) {
      onLineState(error);
    }
    run_.OnLineState(error);
  });
}

void UpgradeSession::OnEngineEvent(const EngineEvent& event) {
  if (onEvent) {
    onEvent(event);
  }
  run_.OnEvent(event);
}

}  // namespace wick
