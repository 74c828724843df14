// One upgrade station without a window: the owner of a protocol client that runs the client on a
// protocol thread (a TaskQueue), connects a port, starts a run for a chosen image, and hands each
// batch of received bytes to the engine. The window and wickflash-cli both build on it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "protocol/image_plan.h"
#include "protocol/serial_client1.h"
#include "protocol/upgrade_run.h"
#include "util/task_queue.h"

namespace wick {

class UpgradeSession : public ClientOwner {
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
  // Records the image as the window does when the operator chooses it (full path, bare name,
  // size), checks it for the mode's kind, raises the run and sends the start request of the mode:
  // the four steps below in a row. False, with the reason in words, when no run started; the run
  // model then holds the ending too.
  bool StartUpgrade(const std::string& path, int32_t mode, std::string& error);

  // The same steps one by one, for the window, whose Load keeps what each step has done when a
  // later one fails. ChooseImage records the full path and the bare name (false when the path does
  // not fit). ReadImageSize takes the size of the recorded file into m_nFileSize (false, and the
  // previous size kept, when the file's status cannot be read or it is 2 GiB or more). SendStart
  // checks that the recorded file opens, raises the run and sends the start request of the mode
  // with m_nFileSize (false when the file does not open, nothing raised or sent; false with the
  // run raised when the request did not go out).
  // CheckImage checks the recorded file for the mode's kind before anything is announced: false
  // when no start code of the kind can use it; what only some codes cannot use is kept in
  // LastCheck().warnings. SendStart refuses a lost line: the operator must Connect first.
  bool ChooseImage(const std::string& path, std::string& error);
  bool ReadImageSize(std::string& error);
  bool CheckImage(int32_t mode, std::string& error);
  bool SendStart(int32_t mode, std::string& error);
  const ImageCheck& LastCheck() const { return lastCheck_; }

  // The run model: how the current or last run goes or ended.
  const UpgradeRun& Run() const { return run_; }
  RunOutcome Outcome() const { return run_.Outcome(); }
  void SetStepLimitMs(int64_t ms) { run_.SetStepLimitMs(ms); }
  // Ends a run that made no step forward within the limit; the front ends call it now and then.
  bool CheckProgress() { return run_.CheckProgress(); }
  // Ends the running run from outside (interrupted).
  void FailRun(RunEnding ending, const std::string& reason) { run_.Fail(ending, reason); }
  // An attempt that ended before anything was announced (a port that did not open).
  void RefuseRun(RunEnding ending, const std::string& reason) { run_.Refuse(ending, reason); }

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
  void OnEngineEvent(const EngineEvent& event) override;

 private:
  void OnDataReady();

  TaskQueue& queue_;
  // Posted work checks this first: it may run after the session is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool lineLost_ = false;
  // Counts the opens; written on the protocol thread while no receive thread runs.
  int connection_ = 0;
  CSerialClient1 client_;
  UpgradeRun run_;
  ImageCheck lastCheck_;
  uint64_t bytesSeen_ = 0;  // of the receive thread's count, what the run model has been told
};

// The start request of a mode in its announcement form; -1 for a mode that has none.
int SendStartRequest(CSerialClient1& client, int32_t mode, int32_t size);

}  // namespace wick
