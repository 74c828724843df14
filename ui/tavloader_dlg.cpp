#include "ui/tavloader_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTime>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "platform/debug_output.h"
#include "platform/port_list.h"
#include "platform/port_names.h"
#include "platform/stable_port.h"
#include "protocol/upgrade_kinds.h"
#include "ui/about_dlg.h"
#include "ui/chrome.h"
#include "ui/resource.h"
#include "ui/station_window.h"
#include "ui/status_text.h"
#include "wick_version.h"

namespace wick::ui {

namespace {

constexpr unsigned SC_CLOSE = 0xF060;

bool AskToLeave(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Upgrade running"), question,
                  QMessageBox::NoButton, parent);
  QPushButton* leave =
      box.addButton(QStringLiteral("Stop and leave"), QMessageBox::DestructiveRole);
  QPushButton* stay = box.addButton(QStringLiteral("Stay"), QMessageBox::RejectRole);
  // A stray Enter or Esc keeps the run going.
  box.setDefaultButton(stay);
  box.setEscapeButton(stay);
  box.exec();
  return box.clickedButton() == leave;
}

// The first local file of a drag, or an empty path.
std::string DraggedFile(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) {
    return {};
  }
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) {
      return url.toLocalFile().toStdString();
    }
  }
  return {};
}

QLabel* FieldLabel(QWidget* parent, const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

template <typename T>
T* Control(QWidget* parent, int id, const QString& text = {}) {
  auto* control = new T(parent);
  SetControlId(*control, id);
  if constexpr (std::is_base_of_v<QAbstractButton, T>) {
    control->setText(text);
  }
  return control;
}

}  // namespace

CTavLoaderDlg::CTavLoaderDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_hIcon(AppIcon()),
      m_chooseFile(ChooseWithDialog),
      m_confirmLeave([this](const QString& question) { return AskToLeave(this, question); }) {
  setObjectName(QString::number(IDD_MAIN));
  m_protocol.Queue().Send([this] {
    m_session = std::make_unique<UpgradeSession>(m_protocol.Queue());
    UpgradeSession& s = *m_session;
    // The run model has taken in the batch's events by now: its counts go with the offset.
    s.onProgress = [this, &s](int32_t offset) {
      RunOutcome run = s.Outcome();
      InWindow([this, offset, run] { OnProgress(offset, run); });
    };
    s.onEvent = [this](const EngineEvent& e) { InWindow([this, e] { OnEngineEvent(e); }); };
    s.onLineState = [this, &s](int error) {
      std::string port = s.Client().m_szPortName;
      InWindow([this, port, error] { OnLineState(port, error); });
    };
    s.onRunEnded = [this](const RunOutcome& o) { InWindow([this, o] { OnRunEnded(o); }); };
    // Port, link and error lines; the per-packet levels would bury them.
    s.Client().SetTraceSink([this](int level, const char* text) {
      if (level <= 1) {
        QString line = QString::fromUtf8(text);
        InWindow([this, line] { AppendLog(line); });
      }
    });
  });
  m_progressCheck.setInterval(250);
  connect(&m_progressCheck, &QTimer::timeout, this,
          [this] { PostToProtocol([](UpgradeSession& s) { s.CheckProgress(); }); });
  BuildControls();
  OnInitDialog();
}

CTavLoaderDlg::~CTavLoaderDlg() {
  // The session closes the port and joins the receive thread on the protocol thread, so that no
  // protocol step runs while it goes; work posted later finds no session and is dropped.
  m_protocol.Queue().Send([this] { m_session.reset(); });
  m_protocol.Queue().Shutdown();
}

void CTavLoaderDlg::BuildControls() {
  // Template order, which is also the tab order.
  m_btnClose = Control<QPushButton>(this, IDCANCEL, QStringLiteral("Close"));
  m_editPath = Control<QLineEdit>(this, IDC_PATH);
  m_btnLoad = Control<QPushButton>(this, IDC_LOAD, QStringLiteral("&Load"));
  m_btnUpgrade = Control<QPushButton>(this, IDC_UPGRADE, QStringLiteral("Upgrade"));
  m_btnConnect = Control<QPushButton>(this, IDC_CONNECT, QStringLiteral("&Connect"));
  m_cbPort = Control<QComboBox>(this, IDC_PORT);
  m_radioFirmware = Control<QRadioButton>(this, IDC_RADIO_FIRMWARE,
                                          QStringLiteral("Firmware upgrade (Recommended)"));
  m_radioBoot = Control<QRadioButton>(this, IDC_RADIO_BOOT,
                                      QStringLiteral("Boot Loader and Firmware upgrade"));
  m_radioChannel =
      Control<QRadioButton>(this, IDC_RADIO_CHANNEL, QStringLiteral("Channel data upgrade"));
  m_radioModule = Control<QRadioButton>(this, IDC_RADIO_MODULE, QStringLiteral("Module Upgrade"));
  m_progress = Control<QProgressBar>(this, IDC_PROGRESS);

  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("status"));
  m_status->setWordWrap(true);
  m_status->setTextFormat(Qt::PlainText);
  m_status->setFrameShape(QFrame::StyledPanel);
  m_status->setMinimumHeight(m_status->fontMetrics().lineSpacing() * 2 + 8);
  m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The last run's ending, apart from the status line so that nothing later takes its place.
  m_outcome = new QLabel(this);
  m_outcome->setObjectName(QStringLiteral("outcome"));
  m_outcome->setWordWrap(true);
  m_outcome->setTextFormat(Qt::PlainText);
  m_outcome->setVisible(false);
  m_btnLog = new QToolButton(this);
  m_btnLog->setObjectName(QStringLiteral("logToggle"));
  m_btnLog->setText(QStringLiteral("Log"));
  m_btnLog->setCheckable(true);
  m_btnLog->setChecked(true);
  m_btnLog->setArrowType(Qt::DownArrow);
  m_btnLog->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_btnLog->setAutoRaise(true);
  m_log = new QPlainTextEdit(this);
  m_log->setObjectName(QStringLiteral("log"));
  m_log->setReadOnly(true);
  m_log->setMaximumBlockCount(5000);
  m_log->setMinimumHeight(m_log->fontMetrics().lineSpacing() * 6);
  connect(m_btnLog, &QToolButton::toggled, this, [this](bool open) {
    m_btnLog->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    m_log->setVisible(open);
    adjustSize();
  });
  // The view follows new lines while it is at its last line; a scroll up stops that until the
  // operator scrolls back down. A new range (more lines, a resize, the view shown again) keeps a
  // following view at the end.
  QScrollBar* logBar = m_log->verticalScrollBar();
  connect(logBar, &QScrollBar::valueChanged, this,
          [this, logBar](int value) { m_logFollows = value >= logBar->maximum(); });
  connect(logBar, &QScrollBar::rangeChanged, this, [this, logBar](int, int maximum) {
    if (m_logFollows) {
      logBar->setValue(maximum);
    }
  });
  m_btnAbout = new QToolButton(this);
  m_btnAbout->setObjectName(QStringLiteral("about"));
  m_btnAbout->setText(QStringLiteral("&About"));
  m_btnAbout->setToolTip(QStringLiteral("Version and notice (F1)"));
  connect(m_btnAbout, &QToolButton::clicked, this, [this] { OnSysCommand(ID_ABOUT_CMD, 0); });

  m_editPath->setReadOnly(true);
  m_cbPort->setEditable(true);
  m_cbPort->setInsertPolicy(QComboBox::NoInsert);
  m_cbPort->setMinimumContentsLength(14);
  // A long /dev/serial/by-id/ name shows whole once the window is wide enough.
  m_cbPort->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The bar carries its own words (ProgressText); none before the first run.
  m_progress->setTextVisible(true);
  m_progress->setFormat(QString());
  m_progress->setAlignment(Qt::AlignCenter);
  m_progress->setFocusPolicy(Qt::NoFocus);
  m_btnLoad->setEnabled(false);
  m_btnUpgrade->setEnabled(false);
  m_btnUpgrade->setVisible(false);
  for (QPushButton* b : {m_btnClose, m_btnLoad, m_btnUpgrade, m_btnConnect}) {
    b->setAutoDefault(false);
  }

  // Labels on the left, the fields stretching with the window, their buttons on the right; Close
  // at the bottom right, About at the bottom left.
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  grid->addWidget(FieldLabel(this, QStringLiteral("&Port"), m_cbPort), 0, 0);
  grid->addWidget(m_cbPort, 0, 1);
  grid->addWidget(m_btnConnect, 0, 2, 1, 2);
  grid->addWidget(m_radioFirmware, 1, 1, 1, 3);
  grid->addWidget(m_radioBoot, 2, 1, 1, 3);
  grid->addWidget(m_radioChannel, 3, 1, 1, 3);
  grid->addWidget(m_radioModule, 4, 1, 1, 3);
  grid->addWidget(FieldLabel(this, QStringLiteral("&Image"), m_editPath), 5, 0);
  grid->addWidget(m_editPath, 5, 1);
  grid->addWidget(m_btnLoad, 5, 2);
  grid->addWidget(m_btnUpgrade, 5, 3);
  grid->addWidget(FieldLabel(this, QStringLiteral("Progress"), m_progress), 6, 0);
  grid->addWidget(m_progress, 6, 1, 1, 3);
  grid->addWidget(m_outcome, 7, 0, 1, 4);
  grid->addWidget(m_status, 8, 0, 1, 4);
  grid->addWidget(m_btnLog, 9, 0, 1, 4, Qt::AlignLeft);
  grid->addWidget(m_log, 10, 0, 1, 4);
  grid->setRowStretch(10, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_btnAbout);
  bottom->addStretch(1);
  bottom->addWidget(m_btnClose);
  grid->addLayout(bottom, 11, 0, 1, 4);
  setMinimumWidth(fontMetrics().averageCharWidth() * 66);
  // Wide enough at the start for an image's path in a folder or two and a by-id port name.
  resize(std::max(sizeHint().width(), fontMetrics().averageCharWidth() * 100), sizeHint().height());

  m_tabOrder = {m_btnClose, m_editPath,      m_btnLoad,   m_btnUpgrade,   m_btnConnect,
                m_cbPort,   m_radioFirmware, m_radioBoot, m_radioChannel, m_radioModule,
                m_btnLog,   m_log,           m_btnAbout};
  for (size_t i = 1; i < m_tabOrder.size(); ++i) {
    setTabOrder(m_tabOrder[i - 1], m_tabOrder[i]);
  }
  setAcceptDrops(true);

  connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_btnConnect, &QPushButton::clicked, this, &CTavLoaderDlg::OnConnect);
  connect(m_btnLoad, &QPushButton::clicked, this, &CTavLoaderDlg::OnLoad);
  connect(m_radioFirmware, &QRadioButton::clicked, this, &CTavLoaderDlg::OnRadio1);
  connect(m_radioBoot, &QRadioButton::clicked, this, &CTavLoaderDlg::OnRadio2);
  connect(m_radioChannel, &QRadioButton::clicked, this, &CTavLoaderDlg::OnRadio3);
  connect(m_btnUpgrade, &QPushButton::clicked, this, &CTavLoaderDlg::OnUpgrade);
  connect(m_radioModule, &QRadioButton::clicked, this, &CTavLoaderDlg::OnRadio4);
}

void CTavLoaderDlg::OnInitDialog() {
  // The About item lives in the context menu (F1 too): a toolkit cannot extend the window
  // manager's own menu.
  setWindowIcon(m_hIcon);

  // COM1 to COM9, then the devices this machine has, so that a USB adapter can be picked too.
  for (const platform::PortChoice& port : platform::PortChoices(platform::ListSerialPorts())) {
    m_cbPort->addItem(QString::fromStdString(port.name));
    if (!port.byId.empty()) {
      m_cbPort->setItemData(m_cbPort->count() - 1, QString::fromStdString(port.byId),
                            Qt::ToolTipRole);
    }
  }
  m_cbPort->setCurrentIndex(0);
  SetPortFolders({});

  m_radioFirmware->setChecked(true);
  OnRadio1();
  m_nMode = kModeFirmware;

  setWindowTitle(QStringLiteral("Wickflash  ver." WICK_VERSION "  (Jul  3 2009)"));
  m_progress->setValue(0);
  ShowStatus("Choose the port the box is wired to and press Connect.");
  m_btnClose->setFocus();
}

void CTavLoaderDlg::PostToProtocol(std::function<void(UpgradeSession&)> work) {
  m_protocol.Queue().Post([this, work = std::move(work)] {
    if (m_session) {
      work(*m_session);
    }
  });
}

void CTavLoaderDlg::InWindow(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void CTavLoaderDlg::ShowStatus(const std::string& text) {
  QString line = QString::fromStdString(text);
  m_status->setText(line);
  AppendLog(line);
}

void CTavLoaderDlg::AppendLog(const QString& line) {
  m_log->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz  ")) + line);
}

QString CTavLoaderDlg::StatusText() const {
  return m_status->text();
}

QString CTavLoaderDlg::OutcomeText() const {
  return m_outcome->text();
}

void CTavLoaderDlg::SetSilenceLimit(int ms) {
  m_silenceLimitMs = ms;
}

QString CTavLoaderDlg::LogText() const {
  return m_log->toPlainText();
}

void CTavLoaderDlg::OnConnect() {
  // The whole field: COM10 is COM10, and a device path works as typed.
  std::string typed = m_cbPort->currentText().trimmed().toStdString();
  PostToProtocol([this, typed](UpgradeSession& s) {
    // A port whose line was lost is opened afresh: that is a new connection.
    bool wasOpen = s.Client().IsOpen() != 0 && !s.LineLost();
    bool ok = s.Connect(typed);
    std::string openPort = s.Client().m_szPortName;
    // Worded here, off the window's thread: for a busy port it looks through /proc for the holder.
    std::string failure =
        ok ? std::string()
           : ConnectFailedText(typed, platform::DevicePathForPort(typed), s.Client().LastError());
    InWindow([=, this] { OnConnected(ok, wasOpen, typed, openPort, failure); });
  });
}

void CTavLoaderDlg::OnConnected(bool ok, bool wasOpen, const std::string& typed,
                                const std::string& openPort, const std::string& failure) {
  if (ok) {
    m_lostPort.clear();
    m_lostNames.clear();
    // Its names, to tell its adapter when it comes back after a loss: as connected, the device,
    // and the by-id link (gone with the adapter, so taken now).
    m_connectedNames = {openPort, platform::DevicePathForPort(openPort),
                        platform::StablePortName(openPort)};
  }
  m_btnLoad->setEnabled(ok);
  m_btnUpgrade->setEnabled(false);
  m_portOpen = ok;
  if (!ok) {
    ShowStatus(failure);
  } else if (wasOpen) {
    ShowStatus(StillConnectedText(openPort, typed));
  } else {
    ShowStatus(ConnectedText(openPort, platform::DevicePathForPort(openPort)));
  }
  // A file named before the port was open starts now, with the kind checked at this moment.
  if (ok && !m_pendingImage.empty()) {
    LoadImage(std::exchange(m_pendingImage, {}));
  }
}

void CTavLoaderDlg::OnLoad() {
  QString filter = QString::fromStdString(ChooserFilter(FileFilterForMode(m_nMode)));
  std::optional<std::string> chosen = m_chooseFile ? m_chooseFile(filter) : std::nullopt;
  if (!chosen) {
    m_btnUpgrade->setEnabled(false);
    return;
  }
  m_pendingImage.clear();
  LoadImage(*chosen);
}

void CTavLoaderDlg::OpenImageFile(const std::string& path) {
  const std::vector<const UpgradeKind*> kinds = KindsForFile(path);
  const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
  if (kinds.empty()) {
    ShowStatus(NotAnImageText(name));
    return;
  }
  // Two kinds take .tav images: the one checked stays when it is one of them.
  auto checked = std::find_if(kinds.begin(), kinds.end(),
                              [this](const UpgradeKind* k) { return k->mode == m_nMode; });
  SelectMode(checked != kinds.end() ? m_nMode : kinds.front()->mode);
  if (!m_portOpen) {
    m_pendingImage = path;
    m_strPath = QString::fromStdString(path);
    m_editPath->setText(m_strPath);
    m_editPath->setToolTip(m_strPath);
    ShowStatus(PendingImageText(name));
    return;
  }
  m_pendingImage.clear();
  LoadImage(path);
}

void CTavLoaderDlg::SelectMode(int32_t mode) {
  // As a click on the kind's radio button would: checked, and its handler run.
  struct Radio {
    int32_t mode;
    QRadioButton* button;
    void (CTavLoaderDlg::*handler)();
  };
  const Radio radios[] = {
      {kModeFirmware, m_radioFirmware, &CTavLoaderDlg::OnRadio1},
      {kModeBootAndFirmware, m_radioBoot, &CTavLoaderDlg::OnRadio2},
      {kModeChannel, m_radioChannel, &CTavLoaderDlg::OnRadio3},
      {kModeModule, m_radioModule, &CTavLoaderDlg::OnRadio4},
  };
  for (const Radio& r : radios) {
    if (r.mode == mode) {
      r.button->setChecked(true);
      (this->*r.handler)();
    }
  }
}

void CTavLoaderDlg::LoadImage(const std::string& chosen) {
  m_btnUpgrade->setEnabled(true);
  m_strPath = QString::fromStdString(chosen);
  m_editPath->setText(m_strPath);
  m_editPath->setToolTip(m_strPath);

  StartRun(chosen);
}

void CTavLoaderDlg::OnUpgrade() {
  StartRun(m_strPath.toStdString());
}

void CTavLoaderDlg::StartRun(const std::string& path) {
  RunRequest request{.mode = m_nMode, .image = path, .stepLimitMs = m_silenceLimitMs};
  PostToProtocol([this, request](UpgradeSession& s) {
    std::string error;
    const bool started = s.Start(request, error);
    // Every way of not starting ends the run model's run, which the window shows; a file whose
    // size was read still sets the bar's range.
    const int32_t size = static_cast<int32_t>(s.LastCheck().size);
    if (size > 0) {
      InWindow([this, size] {
        m_nFileSize = size;
        // An empty bar range would make the bar run as a busy indicator.
        m_progress->setRange(0, std::max(size, 1));
        m_progress->setValue(0);
      });
    }
    if (!started) {
      return;
    }
    std::string name = s.m_szFileName;
    std::vector<std::string> warnings = s.LastCheck().warnings;
    const int32_t mode = request.mode;
    InWindow([=, this] { OnAnnounced(mode, name, size, warnings); });
  });
}

void CTavLoaderDlg::OnAnnounced(int32_t mode, const std::string& name, int32_t size,
                                const std::vector<std::string>& warnings) {
  // The next run has started: the last one's ending leaves the screen.
  m_outcome->clear();
  m_outcome->setVisible(false);
  m_runActive = true;
  m_progressCheck.start();
  m_lastRun =
      RunOutcome{.state = RunState::kAnnounced, .announced = true, .mode = mode, .fileSize = size};
  m_progress->setFormat(QString::fromStdString(ui::ProgressText(m_lastRun)));
  for (const std::string& warning : warnings) {
    AppendLog(QString::fromStdString("Warning: " + warning));
  }
  ShowStatus(StartSentText(mode, name, size));
}

void CTavLoaderDlg::OnRunEnded(const RunOutcome& outcome) {
  m_runActive = false;
  m_anyRunEnded = true;
  m_progressCheck.stop();
  m_lastRun = outcome;
  m_progress->setFormat(QString::fromStdString(ui::ProgressText(outcome)));
  const std::string text = ui::OutcomeText(outcome);
  m_outcome->setText(QString::fromStdString(text));
  m_outcome->setStyleSheet(outcome.Done() ? QStringLiteral("color: #1a7f37; font-weight: bold;")
                                          : QStringLiteral("color: #c62828; font-weight: bold;"));
  m_outcome->setVisible(true);
  ShowStatus(text);
}

void CTavLoaderDlg::OnLineState(const std::string& port, int error) {
  m_portOpen = error == 0;
  if (error != 0) {
    m_lostPort = port;
    m_lostNames = m_connectedNames;
  }
  if (error != 0 && !m_runActive && m_anyRunEnded) {
    ShowStatus(LineClosedAfterRunText(port, error));
    return;
  }
  ShowStatus(LineStateText(port, error));
}

void CTavLoaderDlg::SetPortFolders(const platform::PortFolders& folders) {
  m_portMonitor.reset();  // no call comes from the old one after this
  m_portMonitor = std::make_unique<platform::PortMonitor>(
      [this](const std::string& path, platform::PortChange change) {
        InWindow([this, path, change] { OnPortChange(path, change); });
      },
      folders);
  if (!m_portMonitor->ok()) {
    AppendLog(QString::fromStdString(
        "The port list does not follow adapters plugged in or pulled: " + m_portMonitor->error()));
  }
}

void CTavLoaderDlg::OnPortChange(const std::string& path, platform::PortChange change) {
  const bool appeared = change == platform::PortChange::kAppeared;
  // Device nodes join or leave the list; COM1 to COM9 stand for /dev/ttyS0 to /dev/ttyS8 already,
  // and by-id links show as the tooltips of their devices.
  const bool byId = path.find("/by-id/") != std::string::npos;
  const std::vector<platform::PortChoice> com = platform::PortChoices({});
  const bool namedByCom = std::any_of(com.begin(), com.end(), [&](const platform::PortChoice& c) {
    return platform::DevicePathForPort(c.name) == path;
  });
  const QString item = QString::fromStdString(path);
  if (!byId && !namedByCom) {
    const int at = m_cbPort->findText(item);
    if (appeared && at < 0) {
      m_cbPort->addItem(item);
    } else if (!appeared && at >= 0 && m_cbPort->currentIndex() != at) {
      m_cbPort->removeItem(at);
    }
  }
  if (m_lostPort.empty() ||
      std::find(m_lostNames.begin(), m_lostNames.end(), path) == m_lostNames.end()) {
    return;
  }
  if (appeared) {
    ShowStatus(AdapterBackText(m_lostPort, path));
    m_lostPort.clear();
    m_lostNames.clear();
  } else {
    ShowStatus(AdapterGoneText(m_lostPort, path));
  }
}

void CTavLoaderDlg::OnRadio1() {
  platform::DebugTrace("OnRadio1\n");
  m_nMode = kModeFirmware;
}

void CTavLoaderDlg::OnRadio2() {
  platform::DebugTrace("OnRadio2\n");
  m_nMode = kModeBootAndFirmware;
}

// The third button is channel data, mode 4; the fourth is the module, mode 3.
void CTavLoaderDlg::OnRadio3() {
  platform::DebugTrace("OnRadio3\n");
  m_nMode = kModeChannel;
}

void CTavLoaderDlg::OnRadio4() {
  platform::DebugTrace("OnRadio4\n");
  m_nMode = kModeModule;
}

void CTavLoaderDlg::OnProgress(int32_t offset, const RunOutcome& run) {
  // The bar ignores values outside its range; the offset passes the file size at the last,
  // padded block.
  m_progress->setValue(std::clamp(offset, m_progress->minimum(), m_progress->maximum()));
  // Progress that comes after the run's ending leaves its words on the bar.
  if (m_runActive && run.Running()) {
    m_lastRun = run;
    m_progress->setFormat(QString::fromStdString(ui::ProgressText(run)));
  }
}

QString CTavLoaderDlg::ProgressText() const {
  return m_progress->format();
}

void CTavLoaderDlg::reject() {
  if (m_runActive) {
    if (!m_confirmLeave || !m_confirmLeave(QString::fromStdString(LeaveQuestionText(m_lastRun)))) {
      return;
    }
    // The run may have ended while the question was open; otherwise it ends here, in words, and
    // the engine sends nothing more.
    const RunOutcome run = m_lastRun;
    PostToProtocol([run](UpgradeSession& s) {
      s.FailRun(RunEnding::kInterrupted,
                "the window was closed at block " + std::to_string(run.blocksSent) + " of " +
                    std::to_string(run.blocksTotal) + "; the box has not got the whole image");
    });
  }
  QDialog::reject();
}

void CTavLoaderDlg::dragEnterEvent(QDragEnterEvent* event) {
  // Only a file whose extension a kind of upgrade takes is offered the drop.
  const std::string path = DraggedFile(event->mimeData());
  if (!path.empty() && !KindsForFile(path).empty()) {
    event->acceptProposedAction();
  }
}

void CTavLoaderDlg::dropEvent(QDropEvent* event) {
  const std::string path = DraggedFile(event->mimeData());
  if (path.empty()) {
    return;
  }
  event->acceptProposedAction();
  OpenImageFile(path);
}

bool CTavLoaderDlg::focusNextPrevChild(bool next) {
  // Qt takes the tab stop from the radio buttons of an exclusive set that are not checked (their
  // focus policy loses Qt::TabFocus); here every control of the order is a stop. Arrow keys and
  // clicks still move the check as before.
  QWidget* focus = QApplication::focusWidget();
  auto at = std::find_if(m_tabOrder.begin(), m_tabOrder.end(), [focus](QWidget* w) {
    return focus != nullptr && (w == focus || w->isAncestorOf(focus));
  });
  if (at == m_tabOrder.end()) {
    return QDialog::focusNextPrevChild(next);
  }
  const auto count = static_cast<std::ptrdiff_t>(m_tabOrder.size());
  std::ptrdiff_t index = at - m_tabOrder.begin();
  for (std::ptrdiff_t step = 1; step < count; ++step) {
    index = (index + (next ? 1 : count - 1)) % count;
    QWidget* candidate = m_tabOrder[static_cast<size_t>(index)];
    if (candidate->isVisible() && candidate->isEnabled() &&
        candidate->focusPolicy() != Qt::NoFocus) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return true;
}

void CTavLoaderDlg::OnEngineEvent(const EngineEvent& event) {
  std::string text = EventText(event);
  if (text.empty()) {
    return;
  }
  // After the run's ending, the engine's steps go to the log only.
  if (m_runActive) {
    ShowStatus(text);
  } else {
    AppendLog(QString::fromStdString(text));
  }
}

void CTavLoaderDlg::OnSysCommand(unsigned id, long lParam) {
  (void)lParam;
  if (IsAboutCommand(id)) {
    // Modal, on this thread: queued progress is still taken in while it is open.
    CAboutDlg about(this);
    about.exec();
    return;
  }
  if ((id & 0xFFF0) == SC_CLOSE) {
    reject();
  }
}

void CTavLoaderDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("systemMenu"));
  menu.addAction(QStringLiteral("&Close"))->setData(SC_CLOSE);
  menu.addAction(QStringLiteral("Open the &station"), [] { OpenStationWindow(); });
  AddAboutItem(menu, LoadString(IDS_ABOUT_ITEM));
  if (QAction* chosen = menu.exec(event->globalPos())) {
    OnSysCommand(chosen->data().toUInt(), 0);
  }
}

void CTavLoaderDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    OnSysCommand(ID_ABOUT_CMD, 0);
    return;
  }
  QDialog::keyPressEvent(event);
}

void CTavLoaderDlg::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QPoint origin = IconOrigin(width(), height(), 32, 32);
  painter.drawPixmap(origin, m_hIcon.pixmap(32, 32));
}

}  // namespace wick::ui
