#include "ui/tavloader_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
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
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "platform/port_names.h"
#include "protocol/run_record.h"
#include "protocol/upgrade_kinds.h"
#include "ui/about_dlg.h"
#include "ui/chrome.h"
#include "ui/kind_buttons.h"
#include "ui/log_view.h"
#include "ui/port_field.h"
#include "ui/resource.h"
#include "ui/station_window.h"
#include "ui/status_text.h"
#include "wick_version.h"

namespace wick::ui {

namespace {

constexpr unsigned SC_CLOSE = 0xF060;

// A question whose default, for a stray Enter or Esc, keeps the run going.
bool AskToStop(QWidget* parent, const QString& question, const QString& stop) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Upgrade running"), question,
                  QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(stop, QMessageBox::DestructiveRole);
  QPushButton* stay = box.addButton(QStringLiteral("Stay"), QMessageBox::RejectRole);
  box.setDefaultButton(stay);
  box.setEscapeButton(stay);
  box.exec();
  return box.clickedButton() == yes;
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

std::string FileName(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

// The bar's chunk in the colour of the run's ending; the style's own while it goes on.
void ColourBar(QProgressBar& bar, const RunOutcome& run) {
  QPalette palette = QApplication::palette(&bar);
  if (run.Done()) {
    palette.setColor(QPalette::Highlight, QColor(0x2e, 0x8b, 0x3a));
  } else if (run.Ended()) {
    palette.setColor(QPalette::Highlight, QColor(0xc0, 0x39, 0x2b));
  }
  // Set only when it changes: a new palette repaints the bar and its children.
  if (bar.palette().color(QPalette::Highlight) != palette.color(QPalette::Highlight)) {
    bar.setPalette(palette);
  }
}

}  // namespace

CTavLoaderDlg::CTavLoaderDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_hIcon(AppIcon()),
      m_confirmLeave([this](const QString& question) {
        return AskToStop(this, question, QStringLiteral("Stop and leave"));
      }),
      m_confirmReplace([this](const QString& question) {
        return AskToStop(this, question, QStringLiteral("Stop and start"));
      }) {
  setObjectName(QString::number(IDD_MAIN));
  m_chooseFile = [this](const QString& filter) -> std::optional<std::string> {
    const QString path = QFileDialog::getOpenFileName(this, QString(), ChooserFolder(), filter);
    if (path.isEmpty()) {
      return std::nullopt;
    }
    return path.toStdString();
  };
  connect(&m_host, &SessionHost::progress, this,
          [this](int32_t, const RunOutcome& run) { OnProgress(run); });
  connect(&m_host, &SessionHost::ticked, this, [this](const RunOutcome& run) { OnProgress(run); });
  connect(&m_host, &SessionHost::engineEvent, this, &CTavLoaderDlg::OnEngineEvent);
  connect(&m_host, &SessionHost::lineState, this, &CTavLoaderDlg::OnLineState);
  connect(&m_host, &SessionHost::runEnded, this,
          [this](const RunOutcome& o, const RunRecord&) { OnRunEnded(o); });
  connect(&m_host, &SessionHost::traceLine, this, &CTavLoaderDlg::AppendLog);
  // Port, link and error lines; the per-packet levels would bury them.
  m_host.ForwardTrace(1);
  m_progressCheck.setInterval(250);
  connect(&m_progressCheck, &QTimer::timeout, this, [this] { m_host.CheckProgress(); });
  BuildControls();
  OnInitDialog();
}

CTavLoaderDlg::~CTavLoaderDlg() = default;

void CTavLoaderDlg::BuildControls() {
  // Template order, which is also the tab order.
  m_btnClose = Control<QPushButton>(this, IDCANCEL, QStringLiteral("Close"));
  m_editPath = Control<QLineEdit>(this, IDC_PATH);
  m_btnLoad = Control<QPushButton>(this, IDC_LOAD, QStringLiteral("&Load"));
  m_btnUpgrade = Control<QPushButton>(this, IDC_UPGRADE, QStringLiteral("Upgrade"));
  m_btnConnect = Control<QPushButton>(this, IDC_CONNECT, QStringLiteral("&Connect"));
  m_port = new PortField(this);
  m_kinds = new KindButtons(this);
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
  m_log = new LogView(this);
  connect(m_btnLog, &QToolButton::toggled, this, [this](bool open) {
    m_btnLog->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    m_log->setVisible(open);
    adjustSize();
  });
  m_btnAbout = new QToolButton(this);
  m_btnAbout->setObjectName(QStringLiteral("about"));
  m_btnAbout->setText(QStringLiteral("&About"));
  m_btnAbout->setToolTip(QStringLiteral("Version and notice (F1)"));
  connect(m_btnAbout, &QToolButton::clicked, this, [this] { OnSysCommand(ID_ABOUT_CMD, 0); });

  m_editPath->setReadOnly(true);
  // The bar carries its own words (ProgressText); none before the first Connect.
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
  const auto& radios = m_kinds->Buttons();
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  grid->addWidget(FieldLabel(this, QStringLiteral("&Port"), m_port->Box()), 0, 0);
  grid->addWidget(m_port->Box(), 0, 1);
  grid->addWidget(m_btnConnect, 0, 2, 1, 2);
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(radios[static_cast<size_t>(i)], 1 + i, 1, 1, 3);
  }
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
  // The layout keeps the window at least as large as all its controls need (a minimum width set on
  // the window itself would take that from it); the fields' column gives the window its least
  // width.
  grid->setColumnMinimumWidth(1, fontMetrics().averageCharWidth() * 40);
  grid->setSizeConstraint(QLayout::SetMinimumSize);
  // Wide enough at the start for an image's path in a folder or two and a by-id port name.
  resize(std::max(sizeHint().width(), fontMetrics().averageCharWidth() * 100), sizeHint().height());

  m_tabOrder = {m_btnClose, m_editPath, m_btnLoad, m_btnUpgrade, m_btnConnect, m_port->Box()};
  m_tabOrder.insert(m_tabOrder.end(), radios.begin(), radios.end());
  m_tabOrder.insert(m_tabOrder.end(), {m_btnLog, m_log, m_btnAbout});
  for (size_t i = 1; i < m_tabOrder.size(); ++i) {
    setTabOrder(m_tabOrder[i - 1], m_tabOrder[i]);
  }
  setAcceptDrops(true);

  connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_btnConnect, &QPushButton::clicked, this, &CTavLoaderDlg::OnConnect);
  connect(m_btnLoad, &QPushButton::clicked, this, &CTavLoaderDlg::OnLoad);
  connect(m_btnUpgrade, &QPushButton::clicked, this, &CTavLoaderDlg::OnUpgrade);
  connect(m_port, &PortField::said, this, &CTavLoaderDlg::ShowStatus);
  connect(m_port, &PortField::noted, this, &CTavLoaderDlg::AppendLog);
}

void CTavLoaderDlg::OnInitDialog() {
  // The About item lives in the context menu (F1 too): a toolkit cannot extend the window
  // manager's own menu.
  setWindowIcon(m_hIcon);
  SetPortFolders({});
  setWindowTitle(QStringLiteral("Wickflash  ver." WICK_VERSION "  (Jul  3 2009)"));
  m_progress->setValue(0);
  ShowStatus("Choose the port the box is wired to and press Connect.");
  m_btnClose->setFocus();
}

void CTavLoaderDlg::SetPortFolders(const platform::PortFolders& folders) {
  m_port->SetFolders(folders);
}

void CTavLoaderDlg::ShowStatus(const std::string& text) {
  QString line = QString::fromStdString(text);
  m_status->setText(line);
  AppendLog(line);
}

void CTavLoaderDlg::AppendLog(const QString& line) {
  m_log->Append(line);
}

int32_t CTavLoaderDlg::Mode() const {
  return m_kinds->Mode();
}

QString CTavLoaderDlg::StatusText() const {
  return m_status->text();
}

QString CTavLoaderDlg::OutcomeText() const {
  return m_outcome->text();
}

QString CTavLoaderDlg::LogText() const {
  return m_log->toPlainText();
}

QString CTavLoaderDlg::ProgressText() const {
  return m_progress->format();
}

QString CTavLoaderDlg::ChooserFolder() const {
  if (!m_strPath.isEmpty()) {
    const QFileInfo folder(QFileInfo(m_strPath).absolutePath());
    if (folder.isDir()) {
      return folder.absoluteFilePath();
    }
  }
  return QDir::homePath();
}

void CTavLoaderDlg::SetSilenceLimit(int ms) {
  m_silenceLimitMs = ms;
}

void CTavLoaderDlg::OnConnect() {
  const std::string typed = m_port->Typed();
  m_host.Post([this, typed](UpgradeSession& s) {
    // A port whose line was lost is opened afresh: that is a new connection.
    const bool wasOpen = s.Client().IsOpen() != 0 && !s.LineLost();
    const bool ok = s.Connect(typed);
    std::string openPort = s.Client().m_szPortName;
    // Worded here, off the window's thread: for a busy port it looks through /proc for the holder.
    std::string failure =
        ok ? std::string()
           : ConnectFailedText(typed, platform::DevicePathForPort(typed), s.Client().LastError());
    m_host.Back([=, this] { OnConnected(ok, wasOpen, typed, openPort, failure); });
  });
}

void CTavLoaderDlg::OnConnected(bool ok, bool wasOpen, const std::string& typed,
                                const std::string& openPort, const std::string& failure) {
  m_btnLoad->setEnabled(ok);
  m_btnUpgrade->setEnabled(false);
  m_portOpen = ok;
  if (!ok) {
    ShowStatus(failure);
    return;
  }
  if (wasOpen) {
    // The field shows the port in use, not the one typed meanwhile.
    m_port->Show(openPort);
    ShowStatus(StillConnectedText(openPort, typed));
  } else {
    m_port->Connected(openPort);
    // Another box may be on the line now: what is on screen belongs to the last one.
    if (m_anyRunEnded && !m_runActive && m_lastRun.announced) {
      m_outcome->setText(QString::fromStdString(LastBoxText(m_runPort, m_lastRun)));
      m_outcome->setStyleSheet(QStringLiteral("color: palette(mid);"));
    } else if (!m_runActive) {
      // An attempt that never reached a box says nothing about this one.
      m_outcome->clear();
      m_outcome->setVisible(false);
    }
    if (!m_runActive) {
      ClearBar(QString::fromLatin1(kNotUpgradedYet));
    }
    ShowStatus(ConnectedText(openPort, platform::DevicePathForPort(openPort)));
  }
  // A file named before the port was open starts now, with the kind checked at this moment.
  if (!m_pendingImage.empty()) {
    LoadImage(std::exchange(m_pendingImage, {}));
  }
}

bool CTavLoaderDlg::MayReplaceRun(const std::string& path) {
  if (!m_runActive) {
    return true;
  }
  return m_confirmReplace &&
         m_confirmReplace(QString::fromStdString(ReplaceQuestionText(m_lastRun, FileName(path))));
}

void CTavLoaderDlg::OnLoad() {
  QString filter = QString::fromStdString(ChooserFilter(FileFilterForMode(Mode())));
  std::optional<std::string> chosen = m_chooseFile ? m_chooseFile(filter) : std::nullopt;
  if (!chosen) {
    if (!m_runActive) {
      m_btnUpgrade->setEnabled(false);
    }
    return;
  }
  if (!MayReplaceRun(*chosen)) {
    return;
  }
  m_pendingImage.clear();
  LoadImage(*chosen);
}

void CTavLoaderDlg::OpenImageFile(const std::string& path) {
  const std::vector<const UpgradeKind*> kinds = KindsForFile(path);
  const std::string name = FileName(path);
  if (kinds.empty()) {
    ShowStatus(NotAnImageText(name));
    return;
  }
  if (!MayReplaceRun(path)) {
    return;
  }
  // Two kinds take .tav images: the one checked stays when it is one of them.
  auto checked = std::find_if(kinds.begin(), kinds.end(),
                              [this](const UpgradeKind* k) { return k->mode == Mode(); });
  m_kinds->Select(checked != kinds.end() ? Mode() : kinds.front()->mode);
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

void CTavLoaderDlg::LoadImage(const std::string& chosen) {
  m_btnUpgrade->setEnabled(true);
  m_strPath = QString::fromStdString(chosen);
  m_editPath->setText(m_strPath);
  m_editPath->setToolTip(m_strPath);

  StartRun(chosen);
}

void CTavLoaderDlg::OnUpgrade() {
  const std::string path = m_strPath.toStdString();
  if (MayReplaceRun(path)) {
    StartRun(path);
  }
}

void CTavLoaderDlg::StartRun(const std::string& path) {
  // Every run leaves its lines in the day's record, as the station's do.
  const RunRequest request{.kind = KindOfMode(Mode()),
                           .image = path,
                           .stepLimitMs = m_silenceLimitMs,
                           .recordPath = DailyRunRecordPath()};
  const std::string replacedBy = FileName(path);
  m_host.Post([this, request, replacedBy](UpgradeSession& s) {
    if (s.Run().Running()) {
      // The operator chose to replace it: it ends in words before the next one is announced.
      s.Stop("stopped " + WhereTheRunIs(s.Outcome()) + " to start " + replacedBy +
                 "; the box has not got the whole image",
             UpgradeSession::AfterStop::kKeepPort);
    }
    std::string error;
    if (!s.Start(request, error)) {
      // The run model holds the refusal; the window shows it as the run's end.
      return;
    }
    m_host.Back([this, run = s.Outcome(), port = std::string(s.Client().m_szPortName),
                 name = FileName(s.LastCheck().path),
                 warnings = s.LastCheck().warnings] { OnAnnounced(run, port, name, warnings); });
  });
}

void CTavLoaderDlg::OnAnnounced(const RunOutcome& run, const std::string& port,
                                const std::string& name, const std::vector<std::string>& warnings) {
  // The next run has started: the last one's ending leaves the screen.
  m_outcome->clear();
  m_outcome->setVisible(false);
  m_runActive = true;
  m_runPort = port;
  m_progressCheck.start();
  m_lastRun = run;
  ShowBar(run);
  for (const std::string& warning : warnings) {
    AppendLog(QString::fromStdString("Warning: " + warning));
  }
  ShowStatus(StartSentText(run.kind, port, name, static_cast<int32_t>(run.fileSize)));
}

void CTavLoaderDlg::OnProgress(const RunOutcome& run) {
  // Progress that comes after the run's ending leaves its words on the bar.
  if (m_runActive && run.Running()) {
    m_lastRun = run;
    ShowBar(run);
  }
}

void CTavLoaderDlg::OnRunEnded(const RunOutcome& outcome) {
  m_runActive = false;
  m_anyRunEnded = true;
  m_progressCheck.stop();
  m_lastRun = outcome;
  // An attempt that reached no box leaves the bar as it was.
  if (outcome.announced) {
    ShowBar(outcome);
  }
  const std::string text = ui::OutcomeText(outcome);
  m_outcome->setText(QString::fromStdString(text));
  m_outcome->setStyleSheet(outcome.Done() ? QStringLiteral("color: #1a7f37; font-weight: bold;")
                                          : QStringLiteral("color: #c62828; font-weight: bold;"));
  m_outcome->setVisible(true);
  ShowStatus(text);
}

void CTavLoaderDlg::ShowBar(const RunOutcome& run) {
  // The range is the file's size, so that the bar's own share is the share its words say.
  const int size = static_cast<int>(std::clamp<int64_t>(run.fileSize, 1, INT32_MAX));
  if (m_progress->maximum() != size) {
    m_progress->setRange(0, size);
  }
  m_progress->setValue(ProgressValue(run));
  m_progress->setFormat(QString::fromStdString(ui::ProgressText(run, m_silenceLimitMs)));
  ColourBar(*m_progress, run);
}

void CTavLoaderDlg::ClearBar(const QString& text) {
  m_progress->setValue(0);
  m_progress->setFormat(text);
  ColourBar(*m_progress, RunOutcome{});
}

void CTavLoaderDlg::OnLineState(const std::string& port, int error) {
  m_portOpen = error == 0;
  if (error != 0) {
    m_port->Lost(port);
  }
  // A run that ended at a failed write lost the line itself: that is no note after the run.
  if (error != 0 && !m_runActive && m_anyRunEnded && m_lastRun.ending != RunEnding::kLine) {
    ShowStatus(LineClosedAfterRunText(port, error));
    return;
  }
  ShowStatus(LineStateText(port, error));
}

void CTavLoaderDlg::OnEngineEvent(const EngineEvent& event) {
  std::string text = EventText(event);
  if (text.empty()) {
    return;
  }
  // After the run's ending, the engine's steps go to the log only.
  if (m_runActive) {
    // The status line names the run's kind and port; the log has them from the start line.
    m_status->setText(QString::fromStdString(RunningText(m_lastRun.kind, m_runPort, text)));
    AppendLog(QString::fromStdString(text));
  } else {
    AppendLog(QString::fromStdString(text));
  }
}

void CTavLoaderDlg::reject() {
  if (m_runActive) {
    if (!m_confirmLeave || !m_confirmLeave(QString::fromStdString(LeaveQuestionText(m_lastRun)))) {
      return;
    }
    // The run may have ended while the question was open; otherwise it ends here, in words, and
    // the engine sends nothing more.
    m_host.Post([](UpgradeSession& s) {
      s.Stop("the window was closed " + WhereTheRunIs(s.Outcome()) +
             "; the box has not got the whole image");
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
