// A simulated box on a pseudo-terminal of its own, playing on a thread of its own, for tests of a
// front end against the real device. Free of any test framework: the QtTest and GoogleTest suites
// share it.
#pragma once

#include <chrono>
#include <future>
#include <stop_token>
#include <string>

#include "sim/sim_box.h"

namespace wick::test {

// How the tests' boxes wait: 4 s for each answer before they give up on the tool and, unless the
// options bound it, for the announcement until the test ends them. What comes before a start (a
// day's history read, a port that appears, a server started late) may take seconds under a
// sanitizer on a busy machine, and the test's own limits bound that wait.
inline sim::BoxOptions TestBoxOptions(sim::BoxOptions options = {}) {
  options.answerTimeoutMs = 4000;
  if (options.announcementTimeoutMs < 0) {
    options.announcementTimeoutMs = 0;
  }
  return options;
}

class BackgroundBox {
 public:
  explicit BackgroundBox(sim::BoxOptions options = {}) {
    options = TestBoxOptions(options);
    result_ = std::async(std::launch::async, [this, options] {
      return sim::RunBox(pty_.master(), options, stop_.get_token());
    });
  }
  ~BackgroundBox() {
    stop_.request_stop();
    if (result_.valid()) {
      result_.wait();
    }
  }
  BackgroundBox(const BackgroundBox&) = delete;
  BackgroundBox& operator=(const BackgroundBox&) = delete;

  bool ok() const { return pty_.ok(); }
  const std::string& error() const { return pty_.error(); }
  // The device the front end opens.
  const std::string& port() const { return pty_.slavePath(); }

  // What the box saw, once its run has ended; a box still playing after `limit` is stopped first,
  // and stopped() says so.
  sim::BoxResult Result(std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (result_.wait_for(limit) != std::future_status::ready) {
      stopped_ = true;
      stop_.request_stop();
    }
    return result_.get();
  }
  bool stopped() const { return stopped_; }

 private:
  sim::BoxPty pty_;
  std::stop_source stop_;
  std::future<sim::BoxResult> result_;
  bool stopped_ = false;
};

}  // namespace wick::test
