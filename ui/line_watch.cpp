#include "ui/line_watch.h"

#include <cerrno>

#include "platform/comm_types.h"
#include "ui/port_identity.h"
#include "ui/session_host.h"

namespace wick::ui {

namespace {

constexpr int kLookMs = 250;

}  // namespace

LineWatch::LineWatch(SessionHost& host, std::string port, QObject* parent)
    : QObject(parent), host_(host), port_(std::move(port)) {
  timer_.setInterval(kLookMs);
  connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
}

void LineWatch::SetOn(bool on) {
  const bool was = on_;
  on_ = on;
  up_.reset();
  if (on && !paused_ && lines_ != Lines::kNone) {
    timer_.start();
    Look();
  } else {
    timer_.stop();
  }
  if (was && !on && !paused_) {
    Release();
  }
}

void LineWatch::Release() {
  // Kept open for the watch alone: let go, so that another program may have it.
  host_.Post([](UpgradeSession& s) {
    if (!s.Run().Running()) {
      s.Client().Close();
    }
  });
}

void LineWatch::Pause() {
  paused_ = true;
  timer_.stop();
}

void LineWatch::Resume() {
  paused_ = false;
  SetOn(on_);
}

void LineWatch::Look() {
  if (pending_ || paused_ || !PortPresent(port_)) {
    return;
  }
  pending_ = true;
  host_.Post([this](UpgradeSession& s) {
    uint32_t status = 0;
    bool ok = false;
    int error = EAGAIN;  // not looked at: no news
    // Kept open between runs: the lines can only be read on an open port.
    if (!s.Run().Running() && ((s.Client().IsOpen() && !s.LineLost()) || s.Connect(port_))) {
      platform::SerialDevice* device = s.Client().GetHandle();
      ok = device != nullptr && device->GetModemStatus(status);
      error = ok || device == nullptr ? 0 : device->LastError();
    }
    host_.Back([this, ok, error, status] { Take(ok, error, status); });
  });
}

void LineWatch::Take(bool ok, int error, uint32_t status) {
  pending_ = false;
  if (!on_ || paused_) {
    return;
  }
  if (!ok) {
    if (error == ENOTTY && lines_ != Lines::kNone) {
      lines_ = Lines::kNone;
      timer_.stop();  // nothing will ever be read here
      Release();
      emit noLines();
    }
    return;
  }
  lines_ = Lines::kSome;
  const bool up = (status & (platform::MS_DSR_ON | platform::MS_RLSD_ON)) != 0;
  const bool turned = up_.has_value() && *up_ != up;
  up_ = up;
  if (turned) {
    emit changed(up);
  }
}

}  // namespace wick::ui
