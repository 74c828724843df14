// The port field: an editable list of COM1 to COM9 and the serial devices this machine has, kept
// up to date as adapters are plugged in and pulled. It remembers the names of the port that is
// connected, so that when its line is lost it can say when the adapter is gone and when it is back.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_monitor.h"

class QComboBox;
class QWidget;

namespace wick::ui {

class PortField : public QObject {
  Q_OBJECT

 public:
  // The field is made as a child of parent, with the first port chosen.
  explicit PortField(QWidget* parent);
  ~PortField() override;

  QComboBox* Box() const { return box_; }
  // The whole text of the field: COM10 is COM10, and a device path or a device server's address
  // (tcp://HOST:PORT, rfc2217://HOST:PORT) works as typed.
  std::string Typed() const;
  // Puts the name of the port in use back in the field.
  void Show(const std::string& port);
  // Where the list looks for adapters coming and going (/dev and /dev/serial/by-id); tests give
  // folders of their own.
  void SetFolders(const platform::PortFolders& folders);

  // The port opened: its names, to tell its adapter when it comes back after a loss.
  void Connected(const std::string& port);
  // The line of the connected port was lost.
  void Lost(const std::string& port);

 signals:
  // What the operator should know about a lost port's adapter, in words.
  void said(const std::string& text);
  // A line for the log only.
  void noted(const QString& text);

 private:
  void OnChange(const std::string& path, platform::PortChange change);

  QComboBox* box_ = nullptr;
  platform::PortFolders folders_;
  // The port whose line was lost, as connected, with its device and stable name: what to look for
  // when adapters appear.
  std::string lostPort_;
  std::vector<std::string> lostNames_;
  std::vector<std::string> connectedNames_;
  std::unique_ptr<platform::PortMonitor> monitor_;
};

}  // namespace wick::ui
