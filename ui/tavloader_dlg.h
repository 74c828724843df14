// The upgrade window: port and Connect, the kind of upgrade, Load, the progress bar, a status line
// and a log view. Every protocol step runs on the window's session host (its own protocol thread);
// results, progress and trace lines come back as queued signals carrying copies, so the window
// never waits for the line and keeps repainting while a block is being written.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/port_monitor.h"
#include "protocol/upgrade_run.h"
#include "ui/chrome.h"
#include "ui/session_host.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace wick::ui {

class KindButtons;
class LogView;
class PortField;

class CTavLoaderDlg : public QDialog {
  Q_OBJECT

 public:
  using FileChooser = ui::FileChooser;
  // A question about a running run (leaving the window, or replacing the run by another file):
  // true to stop the run. The window asks with a message box whose default is to stay; tests
  // replace it.
  using Confirm = std::function<bool(const QString& question)>;
  using LeaveConfirm = Confirm;

  explicit CTavLoaderDlg(QWidget* parent = nullptr);
  ~CTavLoaderDlg() override;

  // The chooser of Load; by default the toolkit's file dialog, opened in ChooserFolder().
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  // Where the port list looks for adapters coming and going (/dev and /dev/serial/by-id); tests
  // give folders of their own.
  void SetPortFolders(const platform::PortFolders& folders);
  void SetLeaveConfirm(Confirm confirm) { m_confirmLeave = std::move(confirm); }
  void SetReplaceConfirm(Confirm confirm) { m_confirmReplace = std::move(confirm); }
  // How long a run may go without a step forward (a request answered, a block sent) before it
  // fails; bytes the tool does not know do not count.
  void SetSilenceLimit(int ms);

  // The handlers of the controls.
  void OnConnect();
  void OnLoad();
  void OnUpgrade();
  // An image named from outside the window (the command line, a file dropped on it): its kind is
  // taken from the extension and the upgrade starts as after Load's choice; before a port is open
  // it waits for the next successful Connect. During a run the operator is asked first.
  void OpenImageFile(const std::string& path);
  // A command of the window menu: the About item opens the About box, whatever the low four bits.
  void OnSysCommand(unsigned id, long lParam);
  // What a drag of the minimised window shows.
  QIcon OnQueryDragIcon() const { return m_hIcon; }

  int32_t Mode() const;
  QString StatusText() const;
  // How the last run ended; empty while a run goes on and before the first.
  QString OutcomeText() const;
  QString LogText() const;
  bool RunActive() const { return m_runActive; }
  // What the progress bar says: share, block and time left during a run, its ending after it.
  QString ProgressText() const;
  // Where the file dialog of Load opens: the folder of the last image chosen, else the home folder.
  QString ChooserFolder() const;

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
  void ShowStatus(const std::string& text);
  void AppendLog(const QString& line);
  // failure: why the port did not open, in words, when !ok.
  void OnConnected(bool ok, bool wasOpen, const std::string& typed, const std::string& openPort,
                   const std::string& failure);
  // A file chosen during a run replaces it only when the operator says so; true to go on.
  bool MayReplaceRun(const std::string& path);
  // Load's choice: shows the path and starts the upgrade of the file for the checked kind.
  void LoadImage(const std::string& path);
  void OnEngineEvent(const EngineEvent& event);
  void OnLineState(const std::string& port, int error);
  // Starts a run of the image through the session's one start path, on the port that is open; a
  // run that goes on is ended first, in words.
  void StartRun(const std::string& path);
  void OnAnnounced(const RunOutcome& run, const std::string& port, const std::string& name,
                   const std::vector<std::string>& warnings);
  void OnProgress(const RunOutcome& run);
  void OnRunEnded(const RunOutcome& outcome);
  // The bar for a run: its words, its fill and its colour.
  void ShowBar(const RunOutcome& run);
  // The bar before this box's first run.
  void ClearBar(const QString& text);

  QProgressBar* m_progress = nullptr;
  QPushButton* m_btnUpgrade = nullptr;
  QPushButton* m_btnLoad = nullptr;
  QPushButton* m_btnClose = nullptr;
  QPushButton* m_btnConnect = nullptr;
  QLineEdit* m_editPath = nullptr;
  PortField* m_port = nullptr;
  KindButtons* m_kinds = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_outcome = nullptr;
  QToolButton* m_btnLog = nullptr;
  LogView* m_log = nullptr;
  QToolButton* m_btnAbout = nullptr;
  // The tab order: every radio button is a stop, not only the checked one.
  std::vector<QWidget*> m_tabOrder;

  QString m_strPath;
  QIcon m_hIcon;
  FileChooser m_chooseFile;
  Confirm m_confirmLeave;
  Confirm m_confirmReplace;
  // The port opened at the last Connect and its line has not been lost since.
  bool m_portOpen = false;
  // An image named from outside before the port was open; its upgrade starts after Connect.
  std::string m_pendingImage;

  // A run is active from the announcement until the run model says it ended; while it is, the
  // session is asked now and then whether the box still makes progress.
  bool m_runActive = false;
  bool m_anyRunEnded = false;
  RunOutcome m_lastRun;   // the latest state of the current or last run
  std::string m_runPort;  // the port of the current or last run
  int m_silenceLimitMs = static_cast<int>(kDefaultStepLimitMs);
  QTimer m_progressCheck;

  // Last: the session and its thread go first, so that nothing comes back once the members above
  // are gone.
  SessionHost m_host;
};

}  // namespace wick::ui
