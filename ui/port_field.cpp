#include "ui/port_field.h"

#include <QComboBox>
#include <algorithm>

#include "platform/port_list.h"
#include "platform/port_names.h"
#include "platform/stable_port.h"
#include "ui/chrome.h"
#include "ui/resource.h"
#include "ui/status_text.h"

namespace wick::ui {

PortField::PortField(QWidget* parent) : QObject(parent) {
  box_ = new QComboBox(parent);
  SetControlId(*box_, IDC_PORT);
  box_->setEditable(true);
  box_->setInsertPolicy(QComboBox::NoInsert);
  box_->setMinimumContentsLength(14);
  // A long /dev/serial/by-id/ name shows whole once the window is wide enough.
  box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  box_->setToolTip(QStringLiteral(
      "A serial port (COM1, /dev/ttyUSB0, /dev/serial/by-id/...), or a port of a serial device "
      "server: tcp://HOST:PORT for raw bytes, rfc2217://HOST:PORT for Telnet COM-port control"));
  // COM1 to COM9, then the devices this machine has, so that a USB adapter can be picked too.
  for (const platform::PortChoice& port : platform::PortChoices(platform::ListSerialPorts())) {
    box_->addItem(QString::fromStdString(port.name));
    if (!port.byId.empty()) {
      box_->setItemData(box_->count() - 1, QString::fromStdString(port.byId), Qt::ToolTipRole);
    }
  }
  box_->setCurrentIndex(0);
}

PortField::~PortField() = default;

std::string PortField::Typed() const {
  return box_->currentText().trimmed().toStdString();
}

void PortField::Show(const std::string& port) {
  const QString name = QString::fromStdString(port);
  const int at = box_->findText(name);
  if (at >= 0) {
    box_->setCurrentIndex(at);
  } else {
    box_->setCurrentText(name);
  }
}

void PortField::SetFolders(const platform::PortFolders& folders) {
  monitor_.reset();  // no call comes from the old one after this
  folders_ = folders;
  monitor_ = std::make_unique<platform::PortMonitor>(
      [this](const std::string& path, platform::PortChange change) {
        QMetaObject::invokeMethod(
            this, [this, path, change] { OnChange(path, change); }, Qt::QueuedConnection);
      },
      folders);
  if (!monitor_->Watching()) {
    emit noted(QString::fromStdString(
        "The port list does not follow adapters plugged in or pulled: " + monitor_->error()));
  } else if (!monitor_->ok()) {
    emit noted(
        QString::fromStdString("The port list follows adapters plugged in or pulled "
                               "within a second (" +
                               monitor_->error() + ")."));
  }
}

void PortField::Connected(const std::string& port) {
  lostPort_.clear();
  lostNames_.clear();
  // As connected, the device, and the by-id link (gone with the adapter, so taken now).
  connectedNames_ = {port, platform::DevicePathForPort(port), platform::StablePortName(port)};
}

void PortField::Lost(const std::string& port) {
  lostPort_ = port;
  lostNames_ = connectedNames_;
}

void PortField::OnChange(const std::string& path, platform::PortChange change) {
  const bool appeared = change == platform::PortChange::kAppeared;
  // Device nodes join or leave the list; COM1 to COM9 stand for /dev/ttyS0 to /dev/ttyS8 already,
  // and by-id and by-path links show as the tooltips of their devices.
  const bool link = folders_.IsLink(path);
  const std::vector<platform::PortChoice> com = platform::PortChoices({});
  const bool namedByCom = std::any_of(com.begin(), com.end(), [&](const platform::PortChoice& c) {
    return platform::DevicePathForPort(c.name) == path;
  });
  const QString item = QString::fromStdString(path);
  if (!link && !namedByCom) {
    const int at = box_->findText(item);
    if (appeared && at < 0) {
      box_->addItem(item);
    } else if (!appeared && at >= 0 && box_->currentIndex() != at) {
      box_->removeItem(at);
    }
  }
  if (lostPort_.empty() ||
      std::find(lostNames_.begin(), lostNames_.end(), path) == lostNames_.end()) {
    return;
  }
  if (appeared) {
    emit said(AdapterBackText(lostPort_, path));
    lostPort_.clear();
    lostNames_.clear();
  } else {
    emit said(AdapterGoneText(lostPort_, path));
  }
}

}  // namespace wick::ui
