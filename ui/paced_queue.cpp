#include "ui/paced_queue.h"

#include <time.h>

#include <QCoreApplication>

namespace wick::ui {

namespace {

constexpr int kMostJobsATurn = 4;
constexpr int kTurnMs = 10;

}  // namespace

PacedQueue& PacedQueue::Window() {
  // Made on the window thread by its first user, and gone with the application object.
  static QPointer<PacedQueue> queue;
  if (queue.isNull()) {
    queue = new PacedQueue(1, QCoreApplication::instance());
  }
  return *queue;
}

PacedQueue::PacedQueue(int budgetMs, QObject* parent) : QObject(parent), budgetMs_(budgetMs) {
  // A turn every 10 ms at most: the tiles a turn changes are painted after it, and the next turn
  // waits for the next slice of time, so that a burst never fills the window thread.
  turn_.setInterval(kTurnMs);
  connect(&turn_, &QTimer::timeout, this, [this] { RunSome(); });
}

void PacedQueue::Add(QObject* owner, std::function<void()> work) {
  jobs_.push_back({owner, std::move(work)});
  if (!turn_.isActive()) {
    turn_.start();
  }
}

namespace {

// The window thread's own time: a turn that waited for a core has not used its budget.
double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

void PacedQueue::RunSome() {
  const double start = ThreadMs();
  // At least one job a turn, however long it takes; at most a few, since each leaves a tile to
  // be painted after the turn.
  int done = 0;
  do {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    if (!job.owner.isNull()) {
      job.work();
      ++done;
    }
  } while (!jobs_.empty() && done < kMostJobsATurn && ThreadMs() - start < budgetMs_);
  if (jobs_.empty()) {
    turn_.stop();
  }
}

}  // namespace wick::ui
