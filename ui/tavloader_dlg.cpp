#include "ui/tavloader_dlg.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <algorithm>
#include <utility>

#include "platform/port_address.h"
#include "platform/port_names.h"
#include "protocol/run_record.h"
#include "protocol/upgrade_kinds.h"
#include "ui/kind_buttons.h"
#include "ui/log_view.h"
#include "ui/port_field.h"
#include "ui/port_identity.h"
#include "ui/resource.h"
#include "ui/result_view.h"
#include "ui/status_text.h"
#include "ui/window_settings.h"
#include "ui/wrap_label.h"
#include "wick_version.h"

namespace wick::ui {

namespace {

std::string FileName(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

}  // namespace

CTavLoaderDlg::CTavLoaderDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_hIcon(AppIcon()),
      m_confirmLeave([this](const QString& question) {
        return AskToStop(this, question, QStringLiteral("Stop and leave"));
      }),
      m_confirmStop([this](const QString& question) {
        return AskToStop(this, question, QStringLiteral("Stop"));
      }),
      m_confirmReplace([this](const QString& question) {
        return AskToStop(this, question, QStringLiteral("Stop"));
      }),
      m_quickReplies(window_settings::QuickReplies()) {
  setObjectName(QString::number(IDD_MAIN));
  m_chooseFile = [this](const QString& filter) -> std::optional<std::string> {
    const QString path = QFileDialog::getOpenFileName(this, QString(), ChooserStart(), filter);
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

  m_c = BuildWindowControls(*this);
  m_normalSize = size();
  setAcceptDrops(true);
  connect(m_c.close, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_c.connect, &QPushButton::clicked, this, &CTavLoaderDlg::OnConnect);
  connect(m_c.load, &QPushButton::clicked, this, &CTavLoaderDlg::OnLoad);
  connect(m_c.upgrade, &QPushButton::clicked, this, &CTavLoaderDlg::OnUpgrade);
  connect(m_c.nextBox, &QPushButton::clicked, this, &CTavLoaderDlg::OnNextBox);
  connect(m_c.stop, &QPushButton::clicked, this, &CTavLoaderDlg::OnStop);
  connect(m_c.about, &QToolButton::clicked, this, [this] { OnSysCommand(ID_ABOUT_CMD, 0); });
  connect(m_c.port, &PortField::said, this, &CTavLoaderDlg::ShowStatus);
  connect(m_c.port, &PortField::noted, this, &CTavLoaderDlg::AppendLog);
  // Wherever the focus is: a pedal or a scanner sends the key without looking.
  auto* nextBoxKey = new QShortcut(QKeySequence(QString::fromLatin1(kNextBoxKey)), this);
  connect(nextBoxKey, &QShortcut::activated, this, &CTavLoaderDlg::OnNextBox);

  // The About item lives in the context menu (F1 too): a toolkit cannot extend the window
  // manager's own menu.
  setWindowIcon(m_hIcon);
  SetPortFolders({});
  setWindowTitle(QStringLiteral("Wickflash  ver." WICK_VERSION "  (Jul  3 2009)"));
  ShowStatus("Choose the port the box is wired to and press Connect.");
  m_c.port->Box()->setFocus();
}

CTavLoaderDlg::~CTavLoaderDlg() = default;

void CTavLoaderDlg::SetPortFolders(const platform::PortFolders& folders) {
  m_c.port->SetFolders(folders);
}

void CTavLoaderDlg::ShowStatus(const std::string& text) {
  QString line = QString::fromStdString(text);
  m_c.status->setText(line);
  AppendLog(line);
}

void CTavLoaderDlg::AppendLog(const QString& line) {
  m_c.log->Append(line);
}

int32_t CTavLoaderDlg::Mode() const {
  return m_c.kinds->Mode();
}

QString CTavLoaderDlg::StatusText() const {
  return m_c.status->text();
}

QString CTavLoaderDlg::OutcomeText() const {
  return m_c.result->EndingText();
}

QString CTavLoaderDlg::LogText() const {
  m_c.log->Flush();
  return m_c.log->toPlainText();
}

QString CTavLoaderDlg::ProgressText() const {
  return m_c.result->BarText();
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

QString CTavLoaderDlg::ChooserStart() const {
  return !m_strPath.isEmpty() && QFileInfo(m_strPath).isFile() ? m_strPath : ChooserFolder();
}

void CTavLoaderDlg::SetQuickReplies(bool on) {
  m_quickReplies = on;
  window_settings::SetQuickReplies(on);
}

void CTavLoaderDlg::SetSilenceLimit(int ms) {
  m_silenceLimitMs = ms;
}

void CTavLoaderDlg::ConnectTo(const std::string& port) {
  m_c.port->Show(port);
  OnConnect();
}

void CTavLoaderDlg::OnConnect() {
  // Another box may be on the line now: what is on screen belongs to the last one.
  if (!m_runActive) {
    ShowLastBox("");
  }
  const std::string typed = m_c.port->Typed();
  // A name that now leads to another device than the open port's is that other device.
  const bool elsewhere = m_portOpen && platform::PortKey(typed) != m_openDevice;
  m_host.Post([this, typed, elsewhere](UpgradeSession& s) {
    const bool running = s.Run().Running();
    // Outside a run the open port goes for another device; during one it stays.
    if (elsewhere && !running && !s.LineLost()) {
      s.Client().Close();
    }
    // A port whose line was lost is opened afresh: that is a new connection.
    const bool wasOpen = s.Client().IsOpen() != 0 && !s.LineLost();
    const bool ok = s.Connect(typed);
    std::string openPort = s.Client().m_szPortName;
    // Worded here, off the window's thread: for a busy port it looks through /proc for the holder.
    std::string failure =
        ok ? std::string()
           : ConnectFailedText(typed, platform::DevicePathForPort(typed), s.Client().LastError());
    m_host.Back([=, this] { OnConnected(ok, wasOpen, running, typed, openPort, failure); });
  });
}

void CTavLoaderDlg::OnConnected(bool ok, bool wasOpen, bool running, const std::string& typed,
                                const std::string& openPort, const std::string& failure) {
  m_c.load->setEnabled(ok);
  m_c.upgrade->setEnabled(false);
  m_portOpen = ok;
  if (!ok) {
    if (!m_runActive) {
      ShowLastBox(kNotConnected);
    }
    ShowStatus(failure);
    return;
  }
  if (!m_runActive) {
    ShowLastBox(kNotUpgradedYet);
  }
  if (wasOpen) {
    // The field shows the port in use, not the one typed meanwhile.
    m_c.port->Show(openPort);
    ShowStatus(StillConnectedText(openPort, typed, running));
  } else {
    m_c.port->Connected(openPort);
    m_openPort = openPort;
    m_openDevice = platform::PortKey(openPort);
    // A new connection: whatever box is there now has not been told anything.
    m_awaitRestart = false;
    ShowStatus(ConnectedText(openPort, platform::DevicePathForPort(openPort)));
  }
  // A file named before the port was open starts now, with the kind checked at this moment.
  if (!m_pendingImage.empty()) {
    TakeImage(std::exchange(m_pendingImage, {}));
  }
}

void CTavLoaderDlg::ShowLastBox(const char* barText) {
  if (m_anyRunEnded && m_lastRun.announced) {
    m_c.result->ShowLastBox(LastBoxText(m_runPort, m_lastRun), QString::fromUtf8(barText));
  } else {
    // An attempt that never reached a box says nothing about this one.
    m_c.result->Clear(QString::fromUtf8(barText));
  }
}

bool CTavLoaderDlg::MayReplaceRun(const std::string& path) {
  if (m_starting) {
    // The box has not been told yet; another start now would be a second announcement.
    ShowStatus(StartingText(FileName(m_strPath.toStdString())));
    return false;
  }
  if (!m_runActive) {
    return true;
  }
  const std::string name = FileName(path);
  if (!m_confirmReplace ||
      !m_confirmReplace(QString::fromStdString(ReplaceQuestionText(m_lastRun, name))) ||
      m_leaving) {
    return false;
  }
  // The box is mid-transfer: an announcement now would reach a box that waits for a block.
  StopRun("the operator chose " + name);
  m_awaitRestart = true;
  return true;
}

void CTavLoaderDlg::OnLoad() {
  QString filter = QString::fromStdString(ChooserFilter(FileFilterForMode(Mode())));
  std::optional<std::string> chosen = m_chooseFile ? m_chooseFile(filter) : std::nullopt;
  if (!chosen) {
    if (!m_runActive) {
      m_c.upgrade->setEnabled(false);
    }
    return;
  }
  if (!MayReplaceRun(*chosen)) {
    return;
  }
  m_pendingImage.clear();
  TakeImage(*chosen);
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
  m_c.kinds->Select(checked != kinds.end() ? Mode() : kinds.front()->mode);
  if (!m_portOpen) {
    m_pendingImage = path;
    ShowImage(path);
    ShowStatus(PendingImageText(name));
    return;
  }
  m_pendingImage.clear();
  TakeImage(path);
}

void CTavLoaderDlg::ShowImage(const std::string& path) {
  m_strPath = QString::fromStdString(path);
  m_c.path->setText(m_strPath);
  m_c.path->setToolTip(m_strPath);
  UpdateActions();
}

void CTavLoaderDlg::TakeImage(const std::string& path) {
  if (m_leaving) {
    return;  // a stop signal came while the file was chosen
  }
  m_c.upgrade->setEnabled(true);
  ShowImage(path);
  if (m_awaitRestart) {
    ShowStatus(RestartTheBoxText(FileName(path)));
    return;
  }
  StartRun(path);
}

void CTavLoaderDlg::OnUpgrade() {
  const std::string path = m_strPath.toStdString();
  if (MayReplaceRun(path)) {
    TakeImage(path);
  }
}

void CTavLoaderDlg::OnNextBox() {
  // A pedal that bounces, or a key pressed twice, starts one run.
  if (m_runActive || m_starting || m_strPath.isEmpty() || m_leaving) {
    return;
  }
  m_awaitRestart = false;
  m_pendingImage.clear();
  // The last box's result goes at once: nothing on screen belongs to the box now on the line.
  m_c.result->Clear(QString::fromUtf8(kNewBox));
  ShowStatus("Next box: " + FileName(m_strPath.toStdString()) + " on " +
             (m_openPort.empty() ? m_c.port->Typed() : m_openPort) + ".");
  // On the port of the last Connect, opened again when its line was lost.
  StartRun(m_strPath.toStdString(), m_portOpen ? std::string() : m_openPort);
}

void CTavLoaderDlg::OnStop() {
  if (!m_runActive || m_leaving) {
    return;
  }
  if (!m_confirmStop || !m_confirmStop(QString::fromStdString(StopQuestionText(m_lastRun))) ||
      m_leaving || !m_runActive) {
    return;
  }
  StopRun("the operator pressed Stop");
}

void CTavLoaderDlg::StopRun(const std::string& how, const std::string& purpose, bool closePort) {
  m_host.Post([how, purpose, closePort](UpgradeSession& s) {
    std::string reason = how + " " + WhereTheRunIs(s.Outcome());
    if (!purpose.empty()) {
      reason += " " + purpose;
    }
    s.Stop(
        reason + "; the box has not got the whole image",
        closePort ? UpgradeSession::AfterStop::kClosePort : UpgradeSession::AfterStop::kKeepPort);
  });
}

void CTavLoaderDlg::StartRun(const std::string& path, const std::string& port) {
  // Every run leaves its lines in the day's record, as the station's do.
  const RunRequest request{.port = port,
                           .kind = KindOfMode(Mode()),
                           .image = path,
                           .stepLimitMs = m_silenceLimitMs,
                           .quickReplies = m_quickReplies,
                           .recordPath = DailyRunRecordPath()};
  m_starting = true;
  UpdateActions();
  m_host.Post([this, request](UpgradeSession& s) {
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
  if (!m_portOpen) {
    // Next box opened the port again.
    m_c.port->Connected(port);
    m_openPort = port;
    m_openDevice = platform::PortKey(port);
    m_portOpen = true;
    m_c.load->setEnabled(true);
  }
  // The next run has started: the last one's ending leaves the screen.
  m_starting = false;
  m_runActive = true;
  m_runPort = port;
  m_progressCheck.start();
  m_lastRun = run;
  m_c.result->Clear({});
  m_c.result->ShowRun(run, m_silenceLimitMs);
  UpdateActions();
  for (const std::string& warning : warnings) {
    AppendLog(QString::fromStdString("Warning: " + warning));
  }
  ShowStatus(StartSentText(run.kind, port, name, static_cast<int32_t>(run.fileSize)));
}

void CTavLoaderDlg::OnProgress(const RunOutcome& run) {
  // Progress that comes after the run's ending leaves its words on the bar.
  if (m_runActive && run.Running()) {
    m_lastRun = run;
    m_c.result->ShowRun(run, m_silenceLimitMs);
  }
}

void CTavLoaderDlg::OnRunEnded(const RunOutcome& outcome) {
  m_starting = false;  // a start refused ends here too
  m_runActive = false;
  m_anyRunEnded = true;
  m_progressCheck.stop();
  m_lastRun = outcome;
  m_c.result->ShowEnding(outcome);
  UpdateActions();
  std::string text = ui::OutcomeText(outcome);
  if (outcome.ending == RunEnding::kInterrupted && outcome.announced) {
    // The box was left mid-transfer: it takes a new image only once restarted.
    m_awaitRestart = true;
    text += " " + RestartTheBoxText(FileName(m_strPath.toStdString()));
  }
  ShowStatus(text);
}

void CTavLoaderDlg::UpdateActions() {
  m_c.kinds->SetEnabled(!m_runActive);
  m_c.nextBox->setEnabled(!m_runActive && !m_starting && !m_strPath.isEmpty());
  m_c.stop->setEnabled(m_runActive);
}

void CTavLoaderDlg::OnLineState(const std::string& port, int error) {
  m_portOpen = error == 0;
  if (error != 0) {
    m_c.port->Lost(port);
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
    m_c.status->setText(QString::fromStdString(RunningText(m_lastRun.kind, m_runPort, text)));
  }
  AppendLog(QString::fromStdString(text));
}

void CTavLoaderDlg::reject() {
  if (m_runActive) {
    if (!m_confirmLeave || !m_confirmLeave(QString::fromStdString(LeaveQuestionText(m_lastRun)))) {
      return;
    }
    // The run may have ended while the question was open; otherwise it ends here, in words, and
    // the engine sends nothing more.
    StopRun("the window was closed", {}, true);
  }
  QDialog::reject();
}

}  // namespace wick::ui
