#include "protocol/upgrade_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/open_failure.h"
#include "platform/port_address.h"
#include "platform/port_names.h"
#include "platform/signals.h"
#include "protocol/upgrade_kinds.h"

namespace wick {

UpgradeSession::UpgradeSession(TaskQueue& queue, platform::SerialDeviceProvider& devices,
                               platform::Clock& clock)
    : queue_(queue), client_(devices, clock), run_(clock) {
  // The owner link is set once, before any receive thread can read it.
  client_.m_pOwner = this;
  client_.SetEventSink([this](const EngineEvent& event) { OnEngineEvent(event); });
  client_.InitPort(RX_BUFFER_SIZE);
  run_.onEnded = [this](const RunOutcome& outcome) {
    if (!outcome.Done()) {
      client_.EndRun();
    }
    if (recorder_ && !recorder_->Ended(outcome)) {
      recordError_ = recorder_->Error();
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
  DCB line = platform::BoxLineSettings();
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

int SendStartRequest(CSerialClient1& client, const UpgradeKind& kind, int32_t size) {
  return (client.*kind.send)(nullptr, size, -1);
}

void UpgradeSession::Stop(const std::string& reason, AfterStop after) {
  run_.Fail(RunEnding::kInterrupted, reason);
  // Also when the run had ended already: nothing more goes to the box.
  client_.EndRun();
  if (after == AfterStop::kClosePort) {
    client_.Close();
  }
}

bool UpgradeSession::Refused(RunEnding ending, const std::string& reason, std::string& error) {
  error = reason;
  run_.Refuse(ending, reason);
  return false;
}

bool UpgradeSession::OpenPortFor(const RunRequest& request, std::string& error) {
  const std::string port = request.port.empty() ? client_.m_szPortName : request.port;
  if (request.port.empty()) {
    if (lineLost_ || !client_.IsOpen()) {
      // The announcement would go nowhere, and the operator would wait for a box that cannot
      // answer.
      return Refused(RunEnding::kLine,
                     port.empty()
                         ? std::string("no port is open; press Connect first")
                         : "the line to " + port + " is lost; press Connect to open the port again",
                     error);
    }
    return true;
  }
  if (client_.IsOpen() &&
      (request.reopen || lineLost_ || !platform::SamePort(port, client_.m_szPortName))) {
    client_.Close();
  }
  if (request.awaitPort) {
    RunEnding ending = RunEnding::kPort;
    std::string reason;
    if (!request.awaitPort(ending, reason)) {
      return Refused(ending, reason, error);
    }
  }
  if (!Connect(port)) {
    return Refused(
        RunEnding::kPort,
        platform::ExplainOpenFailure(port, platform::DevicePathForPort(port), client_.LastError()),
        error);
  }
  return true;
}

bool UpgradeSession::Start(const RunRequest& request, std::string& error) {
  // A run that still goes ends first, in words, with its final line in its own record. Ended only
  // when the next one is announced, its ending would lower the new run's engine (nothing more
  // would go to the new box) and take the new run's record for its own.
  run_.Fail(RunEnding::kInterrupted, "a new run was started in its place");
  const UpgradeKind* kind = request.kind;
  // A wait for another process's lock on the record ends when the operator stops the program or
  // the session's owner goes.
  RecordPatience patience{.cancelled = [this, cancelled = request.cancelled] {
    return abandon_.load() || platform::StopSignals::Caught() != 0 || (cancelled && cancelled());
  }};
  recorder_ = std::make_unique<RunRecorder>(
      request.recordPath, request.port.empty() ? client_.m_szPortName : request.port, request.image,
      kind != nullptr ? kind->name : "?", patience);
  recorder_->SetQuickReplies(request.quickReplies);
  recordError_.clear();
  auto interrupted = [&] { return request.cancelled && request.cancelled(); };
  const std::string nothingSent = "interrupted before the box was told to start; nothing was sent";

  if (kind == nullptr) {
    return Refused(RunEnding::kImage, "no kind of upgrade was chosen", error);
  }
  // The image first: a file that no start code of the kind can carry never reaches the port.
  lastCheck_ =
      std::make_shared<const ImageCheck>(CheckImage(request.image, *kind, request.cancelled));
  const ImageCheck& check = *lastCheck_;
  // The record names what was checked: the digest of the bytes that will be sent, none for an
  // image refused.
  recorder_->SetImage(check.ok || check.size > 0 ? check.size : -1, check.sha256);
  if (check.interrupted || interrupted()) {
    return Refused(RunEnding::kInterrupted, nothingSent, error);
  }
  if (!check.ok) {
    return Refused(RunEnding::kImage, check.refusal, error);
  }
  if (request.checked) {
    request.checked(check);
  }
  if (!OpenPortFor(request, error)) {
    return false;
  }
  if (interrupted()) {
    return Refused(RunEnding::kInterrupted, nothingSent, error);
  }

  // The started line goes out before the box is told anything, so that a kill after the
  // announcement leaves a trace of the run; a run that cannot leave one is not started.
  if (!recorder_->Started()) {
    recordError_ = recorder_->Error();
    if (interrupted()) {
      return Refused(RunEnding::kInterrupted, nothingSent, error);
    }
    return Refused(RunEnding::kRecord,
                   "the run's record could not be written (" + recordError_ +
                       "), so the box was not told to start",
                   error);
  }
  // Nothing of an earlier run reaches this one, and the engine sends these checked bytes alone.
  client_.m_bQuickReplies.store(request.quickReplies, std::memory_order_relaxed);
  client_.BeginRun(lastCheck_);
  const auto size = static_cast<int32_t>(check.size);
  if (SendStartRequest(client_, *kind, size) < 0) {
    client_.EndRun();
    return Refused(RunEnding::kLine, "the start request could not be sent: the port is not open",
                   error);
  }
  run_.SetStepLimitMs(request.stepLimitMs);
  run_.Announce(*kind, size, request.quickReplies);
  return true;
}

bool UpgradeSession::SendMessage(uint32_t message, uintptr_t, CSockRS232C1*, std::stop_token stop) {
  if (message != WM_DATAREADY) {
    return false;
  }
  return queue_.Send([this] { OnDataReady(); }, stop);
}

void UpgradeSession::OnDataReady() {
  if (client_.RxHeldIsStale()) {
    // Read before this run started: dropped whole. The receive thread waits in this hand-over,
    // so its count can be cleared here.
    client_.m_nRxCount = 0;
    return;
  }
  uint8_t buffer[RX_BUFFER_SIZE] = {};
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
