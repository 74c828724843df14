// Work for the window thread that comes in bursts (sixty tiles ending within a few milliseconds,
// Start all on a full rack) done a little at a time: a turn every 10 ms runs a few queued jobs, for
// about a millisecond of the thread's own time, so that input, painting (each job's tile repainted
// after it) and timers go on in between.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>

namespace wick::ui {

class PacedQueue : public QObject {
  Q_OBJECT

 public:
  // The window thread's queue.
  static PacedQueue& Window();

  explicit PacedQueue(int budgetMs, QObject* parent = nullptr);
  // Runs work in a later turn, unless owner is gone by then.
  void Add(QObject* owner, std::function<void()> work);
  size_t Pending() const { return jobs_.size(); }

 private:
  void RunSome();

  struct Job {
    QPointer<QObject> owner;
    std::function<void()> work;
  };
  std::deque<Job> jobs_;
  QTimer turn_;
  int budgetMs_;
};

}  // namespace wick::ui
