#include "ui/paced_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace wick::ui {

PacedQueue& PacedQueue::Window() {
  // Made on the window thread by its first user, and gone with the application object.
  static QPointer<PacedQueue> queue;
  if (queue.isNull()) {
    queue = new PacedQueue(4, QCoreApplication::instance());
  }
  return *queue;
}

PacedQueue::PacedQueue(int budgetMs, QObject* parent) : QObject(parent), budgetMs_(budgetMs) {
  turn_.setInterval(0);
  connect(&turn_, &QTimer::timeout, this, [this] { RunSome(); });
}

void PacedQueue::Add(QObject* owner, std::function<void()> work) {
  jobs_.push_back({owner, std::move(work)});
  if (!turn_.isActive()) {
    turn_.start();
  }
}

void PacedQueue::RunSome() {
  QElapsedTimer clock;
  clock.start();
  // At least one job a turn, however long it takes.
  do {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    if (!job.owner.isNull()) {
      job.work();
    }
  } while (!jobs_.empty() && clock.elapsed() < budgetMs_);
  if (jobs_.empty()) {
    turn_.stop();
  }
}

}  // namespace wick::ui
