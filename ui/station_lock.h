// The station's lock: it freezes the image, the kind and the set of tiles for a batch. It is kept
// with the session, and unlocking asks first: a question whose default keeps the lock, or the PIN
// when the settings hold one (LockPinSha256). Locking never asks.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QWidget;

namespace wick::ui {

class StationLock : public QObject {
  Q_OBJECT

 public:
  using Confirm = std::function<bool(const QString& question)>;
  using PinAsker = std::function<std::optional<QString>(const QString& prompt)>;

  StationLock(QCheckBox& box, QWidget& window);

  bool On() const;
  // Without asking: the session brought back, tests.
  void Set(bool on);
  // As the operator asks for it. True when the station is unlocked now.
  bool Unlock();
  // Replace the questions (tests): a yes or no, and the PIN.
  void SetConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
  void SetPinAsker(PinAsker asker) { askPin_ = std::move(asker); }
  // Why the last unlocking failed; empty when it did not.
  const QString& Refusal() const { return refusal_; }

 signals:
  void changed(bool on);

 private:
  QCheckBox& box_;
  QWidget& window_;
  Confirm confirm_;
  PinAsker askPin_;
  QString refusal_;
  bool quiet_ = false;  // Set is ticking or unticking the box: no question
};

}  // namespace wick::ui
