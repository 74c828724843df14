#include "ui/session_host.h"

#include <utility>

namespace wick::ui {

SessionHost::SessionHost(QObject* parent) : QObject(parent) {
  session_.Send([this](UpgradeSession& s) {
    // The run model has taken in the batch's events by now: its counts go with the offset.
    s.onProgress = [this, &s](int32_t offset) {
      Back([this, offset, run = s.Outcome()] { emit progress(offset, run); });
    };
    s.onEvent = [this](const EngineEvent& e) { Back([this, e] { emit engineEvent(e); }); };
    s.onLineState = [this, &s](int error) {
      Back([this, port = std::string(s.Client().m_szPortName), error] {
        emit lineState(port, error);
      });
    };
    s.onRunEnded = [this, &s](const RunOutcome& o) {
      RunRecord record = s.Recorder() != nullptr ? s.Recorder()->Record() : RunRecord{};
      Back([this, o, record] { emit runEnded(o, record); });
    };
  });
}

SessionHost::~SessionHost() {
  // Nothing comes back to this host once it goes; the session itself goes with its thread, closing
  // its port there.
  session_.Send([](UpgradeSession& s) {
    s.onProgress = nullptr;
    s.onEvent = nullptr;
    s.onLineState = nullptr;
    s.onRunEnded = nullptr;
    s.Client().SetTraceSink(nullptr);
  });
}

void SessionHost::Post(std::function<void(UpgradeSession&)> work) {
  session_.Post(std::move(work));
}

void SessionHost::Back(std::function<void()> work) {
  // Dropped when the host is gone before the call is taken in.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void SessionHost::CheckProgress() {
  Post([this](UpgradeSession& s) {
    s.CheckProgress();
    if (s.Run().Running()) {
      Back([this, o = s.Outcome()] { emit ticked(o); });
    }
  });
}

void SessionHost::ForwardTrace(int maxLevel) {
  // Waits for the protocol thread: a sink set while a receive thread runs could race with it.
  session_.Send([this, maxLevel](UpgradeSession& s) {
    s.Client().SetTraceSink([this, maxLevel](int level, const char* text) {
      if (level <= maxLevel) {
        Back([this, line = QString::fromUtf8(text)] { emit traceLine(line); });
      }
    });
  });
}

}  // namespace wick::ui
