#include "app/tavloader_app.h"

#include <cstdio>
#include <filesystem>

#include "app/command_line.h"
#include "app/registration.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "wick_version.h"

namespace wick::app {

CTavLoaderApp::CTavLoaderApp(std::vector<std::string> args, std::string programPath,
                             DialogRunner runDialog, QuitWaiter waitForQuit)
    : m_args(std::move(args)),
      m_strCmdLine(BuildCommandLine(m_args)),
      m_strProgramPath(std::move(programPath)),
      m_runDialog(std::move(runDialog)),
      m_waitForQuit(std::move(waitForQuit)) {}

int CTavLoaderApp::Run() {
  // Both before the toolkit is started: neither needs a display.
  if (HasHelpSwitch(m_args)) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (HasVersionSwitch(m_args)) {
    std::printf("wickflash %s\n", WICK_VERSION);
    return 0;
  }
  if (InitInstance() && m_waitForQuit) {
    m_waitForQuit();
  }
  return ExitInstance();
}

bool CTavLoaderApp::InitInstance() {
  if (!InitComModule()) {
    return false;
  }
  // Started as a server the program shows nothing and stays until it is told to quit.
  if (HasEmbeddingSwitch(m_args)) {
    return true;
  }
  if (m_runDialog) {
    m_runDialog();
  }
  return false;
}

bool CTavLoaderApp::InitComModule() {
  m_bComInited = true;
  CTavLoaderModule::Registration found = CTavLoaderModule::ScanForRegistration(m_strCmdLine);
  if (found == CTavLoaderModule::Registration::kNone) {
    return true;
  }
  // A registration that failed says what failed, and the program ends with kRegistrationFailed.
  std::string error;
  const bool registering = found == CTavLoaderModule::Registration::kRegister;
  const bool done = registering ? RegisterServer(m_strProgramPath, error) : UnregisterServer(error);
  if (!done) {
    std::fprintf(stderr, "wickflash: %s failed: %s\n",
                 registering ? "registration" : "unregistration", error.c_str());
    m_nExitCode = kRegistrationFailed;
  }
  m_bComInited = false;
  return false;
}

std::string CTavLoaderApp::ImageArgument() const {
  std::string file = FirstFileArgument(m_args);
  if (file.empty()) {
    return file;
  }
  // The image is opened by its full path: the window may change its current folder later.
  return platform::AbsolutePath(file);
}

int CTavLoaderApp::ExitInstance() {
  m_bComInited = false;
  return m_nExitCode;
}

void WaitForQuitSignal() {
  platform::StopSignals signals;
  signals.Wait(-1);
}

std::string ProgramPath(const std::string& fallback) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? fallback : self.string();
}

}  // namespace wick::app
