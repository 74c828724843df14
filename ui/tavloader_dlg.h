// The upgrade window: port and Connect, the kind of upgrade, Load, Next box and Stop, the progress
// bar, a status line and a log view. Every protocol step runs on the window's session host (its
// own protocol thread); results, progress and trace lines come back as queued signals carrying
// copies, so the window never waits for the line and keeps repainting while a block is being
// written.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QSize>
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
#include "ui/window_controls.h"

namespace wick::ui {

class QuitSignals;

class CTavLoaderDlg : public QDialog {
  Q_OBJECT

 public:
  using FileChooser = ui::FileChooser;
  // A question about a running run (leaving the window, stopping it, or replacing it by another
  // file): true to stop the run. The window asks with a message box whose default is to stay;
  // tests replace it.
  using Confirm = std::function<bool(const QString& question)>;
  using LeaveConfirm = Confirm;

  explicit CTavLoaderDlg(QWidget* parent = nullptr);
  ~CTavLoaderDlg() override;

  // The chooser of Load; by default the toolkit's file dialog, opened at ChooserStart().
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  // Where the port list looks for adapters coming and going (/dev and /dev/serial/by-id); tests
  // give folders of their own.
  void SetPortFolders(const platform::PortFolders& folders);
  void SetLeaveConfirm(Confirm confirm) { m_confirmLeave = std::move(confirm); }
  void SetStopConfirm(Confirm confirm) { m_confirmStop = std::move(confirm); }
  void SetReplaceConfirm(Confirm confirm) { m_confirmReplace = std::move(confirm); }
  // How long a run may go without a step forward (a request answered, a block sent) before it
  // fails; bytes the tool does not know do not count.
  void SetSilenceLimit(int ms);
  // SIGTERM, SIGHUP and SIGINT end a running run as interrupted (its record's final line written)
  // and close the window, without asking.
  void StopOnQuitSignals();

  // The handlers of the controls.
  void OnConnect();
  void OnLoad();
  void OnUpgrade();
  // Next box (F5): a new box is on the line. The last result goes, and the image of the last Load
  // is announced with the checked kind on the port of the last Connect.
  void OnNextBox();
  // Stop: asks first (Stay is the default), then the run ends as interrupted. The box is left
  // mid-transfer: a new image waits for Next box, once the box has been restarted.
  void OnStop();
  // An image named from outside the window (the command line, a file dropped on it): its kind is
  // taken from the extension and the upgrade starts as after Load's choice; before a port is open
  // it waits for the next successful Connect. During a run the operator is asked first.
  void OpenImageFile(const std::string& path);
  // Puts port in the port field and presses Connect (the command line's --port).
  void ConnectTo(const std::string& port);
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
  // What it opens with: the last image chosen, selected, while it is there; else ChooserFolder().
  QString ChooserStart() const;
  bool QuickReplies() const { return m_quickReplies; }
  void SetQuickReplies(bool on);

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
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowStatus(const std::string& text);
  void AppendLog(const QString& line);
  void OnConnected(bool ok, bool wasOpen, bool running, const std::string& typed,
                   const std::string& openPort, const std::string& failure);
  // What is on screen belongs to the last box: its ending in grey, the bar saying barText.
  void ShowLastBox(const char* barText);
  // A file chosen during a run replaces it only when the operator says so (the run is then
  // stopped); true to go on.
  bool MayReplaceRun(const std::string& path);
  // A file chosen: started at once, or, while the box waits for a restart, made the image of the
  // next Next box.
  void TakeImage(const std::string& path);
  void ShowImage(const std::string& path);
  void OnEngineEvent(const EngineEvent& event);
  void OnLineState(const std::string& port, int error);
  // Starts a run of the image through the session's one start path: on the port that is open, or
  // on port when given (opened when it is not).
  void StartRun(const std::string& path, const std::string& port = {});
  // Stops the running run on the protocol thread, in words: how (by whom), where it stood, and
  // what for.
  void StopRun(const std::string& how, const std::string& purpose = {}, bool closePort = false);
  void OnAnnounced(const RunOutcome& run, const std::string& port, const std::string& name,
                   const std::vector<std::string>& warnings);
  void OnProgress(const RunOutcome& run);
  void OnRunEnded(const RunOutcome& outcome);
  // Next box and Stop, and the kinds, as a run goes or not.
  void UpdateActions();

  WindowControls m_c;
  QSize m_normalSize;  // the size the window opens with: the result's usual size

  QString m_strPath;
  QIcon m_hIcon;
  FileChooser m_chooseFile;
  Confirm m_confirmLeave;
  Confirm m_confirmStop;
  Confirm m_confirmReplace;
  // The port opened at the last Connect, the device its name led to then, and whether its line
  // has not been lost since.
  bool m_portOpen = false;
  std::string m_openPort;
  std::string m_openDevice;
  // An image named from outside before the port was open; its upgrade starts after Connect.
  std::string m_pendingImage;
  // The last run was stopped mid-way: the box waits for blocks that will not come, and the next
  // image goes to it only on Next box, once it has been restarted.
  bool m_awaitRestart = false;
  bool m_quickReplies = false;
  // A stop signal came: the window is going, and no question is asked any more.
  bool m_leaving = false;
  QuitSignals* m_quitSignals = nullptr;

  // A run is active from the announcement until the run model says it ended; while it is, the
  // session is asked now and then whether the box still makes progress.
  bool m_runActive = false;
  // A start is on its way to the session (the image read and checked, the record's line
  // written): no second one until the box has been told or the start refused.
  bool m_starting = false;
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
