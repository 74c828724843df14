// The upgrade window: port and Connect, the kind of upgrade, Load, the progress bar, a status line
// and a log view. Every protocol step runs on the window's own protocol thread; results, progress
// and trace lines come back as queued calls carrying copies, so the window never waits for the
// line and keeps repainting while a block is being written.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/port_monitor.h"
#include "protocol/upgrade_session.h"
#include "ui/chrome.h"
#include "util/task_queue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace wick::ui {

class CTavLoaderDlg : public QDialog {
  Q_OBJECT

 public:
  using FileChooser = ui::FileChooser;
  // The question before leaving a running run: true to stop the run and leave. The window asks
  // with a message box; tests replace it.
  using LeaveConfirm = std::function<bool(const QString& question)>;

  explicit CTavLoaderDlg(QWidget* parent = nullptr);
  ~CTavLoaderDlg() override;

  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  // Where the port list looks for adapters coming and going (/dev and /dev/serial/by-id); tests
  // give folders of their own.
  void SetPortFolders(const platform::PortFolders& folders);
  void SetLeaveConfirm(LeaveConfirm confirm) { m_confirmLeave = std::move(confirm); }
  // How long a run may go without a step forward (a request answered, a block sent) before it
  // fails; bytes the tool does not know do not count.
  void SetSilenceLimit(int ms);

  // The handlers of the controls.
  void OnConnect();
  void OnLoad();
  void OnUpgrade();
  void OnRadio1();
  void OnRadio2();
  void OnRadio3();
  void OnRadio4();
  // An image named from outside the window (the command line, a file dropped on it): its kind is
  // taken from the extension and the upgrade starts as after Load's choice; before a port is open
  // it waits for the next successful Connect.
  void OpenImageFile(const std::string& path);
  // A command of the window menu: the About item opens the About box, whatever the low four bits.
  void OnSysCommand(unsigned id, long lParam);
  // What a drag of the minimised window shows.
  QIcon OnQueryDragIcon() const { return m_hIcon; }

  int32_t Mode() const { return m_nMode; }
  QString StatusText() const;
  // How the last run ended; empty while a run goes on and before the first.
  QString OutcomeText() const;
  QString LogText() const;
  bool RunActive() const { return m_runActive; }
  // What the progress bar says: share, block and time left during a run, its ending after it.
  QString ProgressText() const;

  // Every way of leaving (Close, Esc, the window's close button, the menu's Close) comes here; a
  // running run is left only when the operator confirms.
  void reject() override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildControls();
  void OnInitDialog();
  // Runs on the protocol thread, with the session; dropped once the session is gone.
  void PostToProtocol(std::function<void(UpgradeSession&)> work);
  // Queued back to the window's thread.
  void InWindow(std::function<void()> work);
  void ShowStatus(const std::string& text);
  void AppendLog(const QString& line);
  // failure: why the port did not open, in words, when !ok.
  void OnConnected(bool ok, bool wasOpen, const std::string& typed, const std::string& openPort,
                   const std::string& failure);
  void OnProgress(int32_t offset, const RunOutcome& run);
  // Load's choice: shows the path and starts the upgrade of the file for the checked kind.
  void LoadImage(const std::string& path);
  void SelectMode(int32_t mode);
  void OnEngineEvent(const EngineEvent& event);
  void OnLineState(const std::string& port, int error);
  // An adapter plugged in or pulled: the port list follows, and the port whose line was lost is
  // said to be back when its device or its stable name appears again.
  void OnPortChange(const std::string& path, platform::PortChange change);
  // Runs on the protocol thread: sends the start request and tells the window when it went out.
  // Starts a run of the image through the session's one start path, on the port that is open.
  void StartRun(const std::string& path);
  void OnAnnounced(int32_t mode, const std::string& name, int32_t size,
                   const std::vector<std::string>& warnings);
  void OnRunEnded(const RunOutcome& outcome);

  // The protocol thread outlives the session it runs: the session is created and destroyed on it.
  ProtocolThread m_protocol;
  std::unique_ptr<UpgradeSession> m_session;  // touched on the protocol thread only

  QProgressBar* m_progress = nullptr;
  QRadioButton* m_radioFirmware = nullptr;
  QPushButton* m_btnUpgrade = nullptr;
  QPushButton* m_btnLoad = nullptr;
  QComboBox* m_cbPort = nullptr;
  QPushButton* m_btnClose = nullptr;
  QPushButton* m_btnConnect = nullptr;
  QLineEdit* m_editPath = nullptr;
  QRadioButton* m_radioBoot = nullptr;
  QRadioButton* m_radioChannel = nullptr;
  QRadioButton* m_radioModule = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_outcome = nullptr;
  QToolButton* m_btnLog = nullptr;
  QPlainTextEdit* m_log = nullptr;
  QToolButton* m_btnAbout = nullptr;
  // The tab order: every radio button is a stop, not only the checked one.
  std::vector<QWidget*> m_tabOrder;

  QString m_strPath;
  int32_t m_nMode = kModeFirmware;
  int32_t m_nFileSize = 0;  // the window's copy, for the bar's range
  QIcon m_hIcon;
  FileChooser m_chooseFile;
  LeaveConfirm m_confirmLeave;
  // The port opened at the last Connect and its line has not been lost since.
  bool m_portOpen = false;
  // The port whose line was lost, as connected, with its device and stable name: what to look for
  // when adapters appear.
  std::string m_lostPort;
  std::vector<std::string> m_lostNames;
  std::vector<std::string> m_connectedNames;
  std::unique_ptr<platform::PortMonitor> m_portMonitor;
  // An image named from outside before the port was open; its upgrade starts after Connect.
  std::string m_pendingImage;
  // The log view stays at its last line unless the operator has scrolled up.
  bool m_logFollows = true;

  // A run is active from the announcement until the run model says it ended; while it is, the
  // session is asked now and then whether the box still makes progress.
  bool m_runActive = false;
  bool m_anyRunEnded = false;
  RunOutcome m_lastRun;  // the latest state of the current or last run, from its progress
  int m_silenceLimitMs = static_cast<int>(kDefaultStepLimitMs);
  QTimer m_progressCheck;
};

}  // namespace wick::ui
