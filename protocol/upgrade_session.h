// One upgrade station without a window: the owner of a protocol client that runs the client on a
// protocol thread (a TaskQueue), connects a port, starts a run for a chosen image, and hands each
// batch of received bytes to the engine. The window and wickflash-cli both build on it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "protocol/image_plan.h"
#include "protocol/run_record.h"
#include "protocol/serial_client1.h"
#include "protocol/upgrade_run.h"
#include "util/task_queue.h"

namespace wick {

// What a run needs: the one start path takes it whole.
struct RunRequest {
  std::string port = {};  // as the operator named it; empty: the port that is open
  // Opens the port afresh even when it is the one open: the box, or the adapter behind the name,
  // may have changed since the last run (the station).
  bool reopen = false;
  const UpgradeKind* kind = nullptr;
  std::string image = {};  // absolute path (see AbsolutePath: no lexical clean-up)
  int64_t stepLimitMs = kDefaultStepLimitMs;
  // The receive thread reads the box's requests as they come instead of at its 50 ms read step:
  // for boxes known to keep up (see CSockRS232C1::m_bQuickReplies).
  bool quickReplies = false;
  std::string recordPath = {};  // the file the run's record is appended to; empty: none
  // Asked while the image is read and before the box is told to start: true ends the attempt as
  // interrupted, with nothing sent.
  std::function<bool()> cancelled = {};
  // Before the port is opened: waits for its device to appear. False refuses the run with the
  // ending and reason given.
  std::function<bool(RunEnding& ending, std::string& reason)> awaitPort = {};
  // Once the image has passed its check, before the port is opened: its warnings, its size.
  std::function<void(const ImageCheck&)> checked = {};
};

class UpgradeSession : public PortOwner {
 public:
  explicit UpgradeSession(TaskQueue& queue,
                          platform::SerialDeviceProvider& devices = platform::SystemSerialDevices(),
                          platform::Clock& clock = platform::RealClock());
  // Stops the receive thread before anything it uses goes.
  ~UpgradeSession() override;

  // Everything below runs on the queue's thread.

  // Opens the port at 115200 baud, 8N1, and starts the receive thread. The whole name is used.
  // True when the port is open (also when it was open already). A lost line has released its port
  // at once (so that a re-plugged adapter can get its name back); Connect opens it afresh, and the
  // operator goes on without restarting the program.
  bool Connect(const std::string& port);
  // The port's line was reported lost, and no Connect has come since.
  bool LineLost() const { return lineLost_; }
  // Starts a run: the one way every front end and every judge starts one. Reads, checks and
  // hashes the image (read once: the run sends exactly these bytes), opens the port (or keeps the
  // one open), clears everything an earlier run left, writes the record's started line, and sends
  // the start request of the mode. False, with the reason in words, when the box was not told to
  // start; the run model then holds the ending (and onRunEnded has been called) too.
  bool Start(const RunRequest& request, std::string& error);
  // The image check of the last Start that got that far.
  const ImageCheck& LastCheck() const { return *lastCheck_; }
  // Why the last record line could not be written; empty when it was.
  const std::string& RecordError() const { return recordError_; }
  // The record of the current or last run; null without one.
  const RunRecorder* Recorder() const { return recorder_.get(); }

  // The run model: how the current or last run goes or ended.
  const UpgradeRun& Run() const { return run_; }
  RunOutcome Outcome() const { return run_.Outcome(); }
  // Ends a run that made no step forward within the limit; the front ends call it now and then.
  bool CheckProgress() { return run_.CheckProgress(); }
  // The session's owner is going: a wait for another process's lock on the record ends at once
  // (the line is then not written). Safe from any thread.
  void Abandon() { abandon_.store(true); }

  // What becomes of the port when a run is stopped.
  enum class AfterStop { kClosePort, kKeepPort };
  // Stops the running run from outside: it ends as interrupted with the reason given (say where
  // it stood: WhereTheRunIs), the engine sends nothing more, and the port is closed (what was
  // written still leaves; DTR drops) unless kept. The one way every front end stops a run.
  void Stop(const std::string& reason, AfterStop after = AfterStop::kClosePort);

  CSerialClient1& Client() { return client_; }

  // Called on the queue's thread: after each batch of received bytes (with the transfer offset),
  // for each engine event, and when the line is lost or comes back (error 0).
  std::function<void(int32_t offset)> onProgress;
  std::function<void(const EngineEvent&)> onEvent;
  std::function<void(int error)> onLineState;
  // Once per run, when it ends. A run that failed leaves the engine lowered: nothing more goes to
  // the box until the next start.
  std::function<void(const RunOutcome&)> onRunEnded;

  bool SendMessage(uint32_t message, uintptr_t wParam, CSockRS232C1* lParam,
                   std::stop_token stop) override;
  void OnLineState(int error) override;

 private:
  void OnEngineEvent(const EngineEvent& event);
  void OnDataReady();
  bool OpenPortFor(const RunRequest& request, std::string& error);
  bool Refused(RunEnding ending, const std::string& reason, std::string& error);

  TaskQueue& queue_;
  std::atomic<bool> abandon_{false};
  // Posted work checks this first: it may run after the session is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool lineLost_ = false;
  // Counts the opens; written on the protocol thread while no receive thread runs.
  int connection_ = 0;
  CSerialClient1 client_;
  UpgradeRun run_;
  std::shared_ptr<const ImageCheck> lastCheck_ = std::make_shared<const ImageCheck>();
  std::unique_ptr<RunRecorder> recorder_;
  std::string recordError_;
  uint64_t bytesSeen_ = 0;  // of the receive thread's count, what the run model has been told
};

// The start request of a kind in its announcement form; -1 when it could not be sent.
int SendStartRequest(CSerialClient1& client, const UpgradeKind& kind, int32_t size);

}  // namespace wick
