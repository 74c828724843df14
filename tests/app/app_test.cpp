// The application shell: the switch scan on whole command lines, registration with the desktop
// under a temporary XDG_DATA_HOME, and the built program started as a child process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/registration.h"
#include "app/tavloader_app.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/process.h"
#include "wick_version.h"

namespace wick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Registration = CTavLoaderModule::Registration;

// FindSwitch returns the position just past the first character from the set. With "-/" the
// leading '/' at index 0 gives text+1; with "-" alone, the hyphen at index 19 gives text+20. A set
// character at the very end gives the terminator's position, not nullptr.
TEST(FindSwitch, ReturnsThePositionAfterTheFirstCharacterOfTheSet) {
  const char* text = "/usr/bin/wickflash -x";
  EXPECT_EQ(CTavLoaderModule::FindSwitch(text, "-/"), text + 1);
  EXPECT_EQ(CTavLoaderModule::FindSwitch(text, "-"), text + 20);
  EXPECT_EQ(CTavLoaderModule::FindSwitch("wickflash", "-/"), nullptr);
  EXPECT_EQ(CTavLoaderModule::FindSwitch("", "-/"), nullptr);
  const char* last = "a-";
  EXPECT_EQ(CTavLoaderModule::FindSwitch(last, "-/"), last + 2);
}

// An empty last argument still adds its separating space, so the line ends in a space.
TEST(CommandLine, IsTheProgramPathAndTheArgumentsJoinedBySingleSpaces) {
  EXPECT_EQ(BuildCommandLine({"/usr/bin/wickflash"}), "/usr/bin/wickflash");
  EXPECT_EQ(BuildCommandLine({"wickflash", "-RegServer"}), "wickflash -RegServer");
  EXPECT_EQ(BuildCommandLine({"wickflash", "-RegServer", ""}), "wickflash -RegServer ");
}

// One table row: the arguments and the result each scanner should give for them; the defaults mean
// no embedding switch, no file, no station and no port.
struct SwitchCase {
  const char* what;
  std::vector<std::string> args;
  Registration registration;
  bool embedded = false;
  std::string file = "";
  bool station = false;
  std::string port = "";
};

// Lets gtest print the row's description instead of its raw bytes when a case fails.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.what;
}

class Switches : public ::testing::TestWithParam<SwitchCase> {};

// Registration is scanned on the joined line, the other four on the argument vector, so each row
// checks both forms of the same input.
TEST_P(Switches, AreRecognisedOnlyWhenTheyEndTheLineAndTheRestIsTheImageFile) {
  const SwitchCase& c = GetParam();
  EXPECT_EQ(CTavLoaderModule::ScanForRegistration(BuildCommandLine(c.args)), c.registration);
  EXPECT_EQ(HasEmbeddingSwitch(c.args), c.embedded);
  EXPECT_EQ(FirstFileArgument(c.args), c.file);
  EXPECT_EQ(HasStationSwitch(c.args), c.station);
  EXPECT_EQ(PortArgument(c.args), c.port);
}

// Notable rows: an empty last argument leaves a trailing space that hides the switch; a later
// registration switch wins; argv[0] is never taken as a switch or file; "-Embeddingx" and
// "--stations" are not whole switches.
INSTANTIATE_TEST_SUITE_P(
    Table, Switches,
    ::testing::Values(
        SwitchCase{"plain start", {"/usr/bin/wickflash"}, Registration::kNone, false},
        SwitchCase{"register", {"/usr/bin/wickflash", "-RegServer"}, Registration::kRegister},
        SwitchCase{
            "lower case after a slash", {"wickflash", "/regserver"}, Registration::kRegister},
        SwitchCase{
            "upper case after a hyphen", {"wickflash", "-REGSERVER"}, Registration::kRegister},
        SwitchCase{"unregister", {"wickflash", "/UnregServer"}, Registration::kUnregister},
        SwitchCase{"another argument after it",
                   {"wickflash", "-RegServer", "x"},
                   Registration::kNone,
                   false,
                   "x"},
        SwitchCase{"a trailing space", {"wickflash", "-RegServer", ""}, Registration::kNone},
        SwitchCase{"unregister, then register",
                   {"wickflash", "/UnregServer", "/RegServer"},
                   Registration::kRegister},
        SwitchCase{"register, then unregister",
                   {"wickflash", "-RegServer", "-UnregServer"},
                   Registration::kUnregister},
        SwitchCase{"a path with hyphens",
                   {"/opt/wick-flash/wick-flash", "-UnregServer"},
                   Registration::kUnregister},
        SwitchCase{
            "a path with a hyphen, no switch", {"/opt/wick-flash/wickflash"}, Registration::kNone},
        SwitchCase{"no switch character",
                   {"wickflash", "RegServer"},
                   Registration::kNone,
                   false,
                   "RegServer"},
        SwitchCase{"embedding", {"wickflash", "-Embedding"}, Registration::kNone, true},
        SwitchCase{
            "automation in lower case", {"wickflash", "/automation"}, Registration::kNone, true},
        SwitchCase{"embedding among others",
                   {"wickflash", "x", "-embedding", "y"},
                   Registration::kNone,
                   true,
                   "x"},
        SwitchCase{"an image file as the desktop passes it",
                   {"/usr/bin/wickflash", "/home/op/images/fw-2.1.tav"},
                   Registration::kNone,
                   false,
                   "/home/op/images/fw-2.1.tav"},
        SwitchCase{"an image file in the current folder",
                   {"wickflash", "channels (new).tvu"},
                   Registration::kNone,
                   false,
                   "channels (new).tvu"},
        SwitchCase{"switches before the file are skipped",
                   {"wickflash", "/automation", "--version", "-x", "", "/srv/a.exx", "/srv/b.exx"},
                   Registration::kNone,
                   true,
                   "/srv/a.exx"},
        SwitchCase{"the station", {"wickflash", "--station"}, Registration::kNone, false, "", true},
        SwitchCase{"the station with its image",
                   {"wickflash", "--station", "/srv/c.tvu"},
                   Registration::kNone,
                   false,
                   "/srv/c.tvu",
                   true},
        SwitchCase{"registration still ends the line after the station switch",
                   {"wickflash", "--station", "-RegServer"},
                   Registration::kRegister,
                   false,
                   "",
                   true},
        SwitchCase{
            "only the whole switch", {"wickflash", "--stations", "-station"}, Registration::kNone},
        SwitchCase{"a file before a registration switch",
                   {"wickflash", "/srv/a.tav", "-RegServer"},
                   Registration::kRegister,
                   false,
                   "/srv/a.tav"},
        SwitchCase{"a port, then the image",
                   {"wickflash", "--port", "/dev/ttyUSB0", "/srv/a.tav"},
                   Registration::kNone,
                   false,
                   "/srv/a.tav",
                   false,
                   "/dev/ttyUSB0"},
        SwitchCase{"a port in one argument",
                   {"wickflash", "/srv/a.tav", "--port=COM3"},
                   Registration::kNone,
                   false,
                   "/srv/a.tav",
                   false,
                   "COM3"},
        SwitchCase{"a port switch without its port", {"wickflash", "--port"}, Registration::kNone},
        SwitchCase{"embedding with more", {"wickflash", "-Embeddingx"}, Registration::kNone, false},
        SwitchCase{"the program's own path", {"-Embedding"}, Registration::kNone, false}),
    [](const auto& param) {
      // gtest names may hold only letters, digits and underscores, so every other character
      // becomes '_': "a port, then the image" gives "a_port__then_the_image".
      std::string name;
      for (char ch : std::string(param.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

// Registration under a data folder of the test's own.
class Shell : public ::testing::Test {
 protected:
  // Points XDG_DATA_HOME at the test's temporary folder so registration writes there; the old
  // value, or its absence, is saved for TearDown to restore.
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  struct Outcome {
    int exitCode;
    bool windowShown;
    bool waited;
  };
  // Runs the application in this process with a fixed program path; the two callbacks record a
  // shown window and a wait for the quit message, and every run must leave m_bComInited false.
  Outcome Start(std::vector<std::string> args) {
    Outcome out{-1, false, false};
    CTavLoaderApp app(
        std::move(args), "/opt/wickflash/bin/wickflash", [&] { out.windowShown = true; },
        [&] { out.waited = true; });
    out.exitCode = app.Run();
    EXPECT_FALSE(app.m_bComInited);
    return out;
  }

  // Where registration is expected to write its entry and MIME types, under the temporary data
  // home.
  std::string Entry() const { return dir_.path() + "/applications/wickflash.desktop"; }
  std::string Types() const { return dir_.path() + "/mime/packages/wickflash.xml"; }

  test::TempDir dir_;
  std::optional<std::string> saved_;
};

// The Exec line uses the program path given to CTavLoaderApp plus %f, the entry lists three MIME
// types, each glob is in the types file, and every icon starts with the PNG signature.
TEST_F(Shell, RegisterWritesTheDesktopEntryAndEndsWithoutAWindow) {
  Outcome out = Start({"wickflash", "-RegServer"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_FALSE(out.windowShown);
  EXPECT_FALSE(out.waited);
  EXPECT_EQ(DesktopEntryPath(), Entry());
  std::string entry = test::ReadText(Entry());
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n")) << entry;
  EXPECT_NE(entry.find("\nExec=/opt/wickflash/bin/wickflash %f\n"), std::string::npos);
  EXPECT_NE(entry.find(std::string("\nX-Wickflash-AppID=") + kAppId + "\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=application/x-wickflash-tav;application/x-wickflash-exx;"
                       "application/x-wickflash-tvu;\n"),
            std::string::npos);
  std::string types = test::ReadText(Types());
  for (const char* glob : {"*.tav", "*.exx", "*.tvu"}) {
    EXPECT_NE(types.find(glob), std::string::npos) << glob;
  }
  for (const std::string& icon : IconPaths()) {
    EXPECT_TRUE(test::ReadText(icon).starts_with("\x89PNG")) << icon;
  }
}

// The second round has nothing to remove and must still exit 0; the applications folder itself is
// kept both times.
TEST_F(Shell, UnregisterRemovesTheEntryAndKeepsItsFolderAlsoWhenThereIsNothingToRemove) {
  Start({"wickflash", "/RegServer"});
  ASSERT_TRUE(fs::exists(Entry()));
  for (int round = 0; round < 2; ++round) {
    Outcome out = Start({"wickflash", "/unregserver"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_FALSE(out.windowShown);
    EXPECT_FALSE(fs::exists(Entry()));
    EXPECT_FALSE(fs::exists(Types()));
    for (const std::string& icon : IconPaths()) {
      EXPECT_FALSE(fs::exists(icon)) << icon;
    }
    EXPECT_TRUE(fs::is_directory(dir_.path() + "/applications"));
  }
}

// None of these lines ends in a registration switch, so each one shows the window, and the
// applications folder is never created.
TEST_F(Shell, ASwitchThatDoesNotEndTheLineShowsTheWindowAndWritesNothing) {
  for (auto args : {std::vector<std::string>{"wickflash", "-RegServer", "x"},
                    std::vector<std::string>{"wickflash", "-RegServer", ""},
                    std::vector<std::string>{"wickflash"}}) {
    Outcome out = Start(args);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(out.windowShown);
    EXPECT_FALSE(out.waited);
  }
  EXPECT_FALSE(fs::exists(dir_.path() + "/applications"));
}

// -Automation counts as embedding, as the table shows, so the run waits for its quit message
// without a window.
TEST_F(Shell, AnEmbeddedStartShowsNothingAndWaitsForItsQuitMessage) {
  Outcome out = Start({"wickflash", "-Automation"});
  EXPECT_TRUE(out.waited);
  EXPECT_FALSE(out.windowShown);
  EXPECT_EQ(out.exitCode, 0);
}

// A file named applications blocks the folder, so registration fails with its own exit code.
TEST_F(Shell, RegistrationThatCannotWriteEndsWithItsOwnCodeAndNoWindow) {
  // A file where the folder should be.
  std::ofstream(dir_.path() + "/applications") << "in the way";
  Outcome out = Start({"wickflash", "-RegServer"});
  EXPECT_EQ(out.exitCode, CTavLoaderApp::kRegistrationFailed);
  EXPECT_FALSE(out.windowShown);
  EXPECT_FALSE(out.waited);
  // Nothing to remove where the folder is a file: unregistration is done.
  EXPECT_EQ(Start({"wickflash", "-UnregServer"}).exitCode, 0);
}

// Both an unset and a relative XDG_DATA_HOME fall back to HOME/.local/share; the variable is
// restored afterwards.
TEST(DataHome, FallsBackToTheHomeFolderWhenTheVariableIsUnsetOrRelative) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DataHome(), home + "/.local/share");
  setenv("XDG_DATA_HOME", "relative/share", 1);
  EXPECT_EQ(DataHome(), home + "/.local/share");
  if (saved) {
    setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST(ImageArgument, IsTheFirstFileArgumentAsAFullPath) {
  auto image = [](std::vector<std::string> args) {
    // Empty callbacks are enough here, because ImageArgument is read without running the
    // application.
    return CTavLoaderApp(std::move(args), "/usr/bin/wickflash", {}, {}).ImageArgument();
  };
  EXPECT_EQ(image({"wickflash"}), "");
  EXPECT_EQ(image({"wickflash", "-Embedding"}), "");
  // An absolute path is returned as given, ".." included; a relative one is joined to the current
  // folder.
  EXPECT_EQ(image({"wickflash", "/srv/images/../fw.tav"}), "/srv/images/../fw.tav");
  EXPECT_EQ(image({"wickflash", "sub/fw.tav"}), (fs::current_path() / "sub/fw.tav").string());
}

// --- The built program ---------------------------------------------------------------------------

class Program : public ::testing::Test {
 protected:
  // The child sets its environment and execs the built program, with the program path as argv[0];
  // _exit(127) keeps the child from going on into the test runner if exec fails.
  pid_t Spawn(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
      // The offscreen platform lets the program run without a display.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::vector<char*> argv;
      std::string program = WICKFLASH_PROGRAM;
      argv.push_back(program.data());
      for (std::string& a : args) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  // The child's wait status once it ended, or -1 when it still runs after the limit.
  static int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    // Polls every 10 ms with WNOHANG; -1 leaves the child running and not yet reaped, so the
    // caller must kill and reap it.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  test::TempDir dir_;
};

TEST_F(Program, RegistersAndUnregistersAndEndsWithoutAWindow) {
  // The built program must end by itself within 10 s; a -1 from WaitFor fails the WIFEXITED check.
  int status = WaitFor(Spawn({"-RegServer"}), 10s);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string entry = test::ReadText(dir_.path() + "/applications/wickflash.desktop");
  // The Exec line holds the canonical path of the built program, not the path it was started with.
  EXPECT_NE(entry.find("\nExec=" + fs::canonical(WICKFLASH_PROGRAM).string() + " %f\n"),
            std::string::npos)
      << entry;
  status = WaitFor(Spawn({"/unregserver"}), 10s);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(dir_.path() + "/applications/wickflash.desktop"));
}

TEST(Programs, EachPrintsTheVersionOfTheBuildAndEndsWithoutAWindow) {
  struct Case {
    const char* program;
    const char* name;
  };
  // Each program must print exactly its name, a space, the build's version and a newline, and exit
  // 0.
  for (const Case& c :
       {Case{WICKFLASH_PROGRAM, "wickflash"}, Case{WICKFLASH_CLI_PROGRAM, "wickflash-cli"},
        Case{WICKBOX_PROGRAM, "wickbox"}}) {
    test::ProcessResult run = test::RunProcess({c.program, "--version"}, {.limit = 10s});
    EXPECT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, 0) << c.name << run.err;
    EXPECT_EQ(run.out, std::string(c.name) + " " WICK_VERSION "\n");
  }
}

TEST(Programs, WickflashHelpPrintsTheUsageAndEndsWithoutAWindow) {
  // No display: a window would make the toolkit abort.
  std::vector<std::pair<std::string, std::string>> saved;
  // With no display variables set, a window would make the toolkit abort, so a clean exit shows
  // that help opened none; the saved values are set back at the end.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (const char* value = std::getenv(name)) {
      saved.emplace_back(name, value);
      unsetenv(name);
    }
  }
  for (const char* help : {"--help", "-h"}) {
    test::ProcessResult run = test::RunProcess({WICKFLASH_PROGRAM, help}, {.limit = 10s});
    EXPECT_FALSE(run.timedOut) << help;
    EXPECT_EQ(run.exitCode, 0) << help << run.err;
    EXPECT_TRUE(run.out.starts_with("Usage: wickflash [--port PORT] [FILE]\n")) << run.out;
    // Every switch the usage text must mention, including the run-log file name pattern.
    for (const char* option : {"--station", "-RegServer", "-UnregServer", "-Embedding",
                               "-h, --help", "--version", "--port PORT", "runs-YYYY-MM-DD.jsonl"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
  }
  for (const auto& [name, value] : saved) {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

TEST_F(Program, AnEmbeddedStartRunsUntilSigterm) {
  pid_t pid = Spawn({"-Embedding"});
  ASSERT_GT(pid, 0);
  // An embedded start must still be running after 700 ms; only then is SIGTERM sent.
  EXPECT_EQ(WaitFor(pid, 700ms), -1) << "ended without being told to";
  kill(pid, SIGTERM);
  int status = WaitFor(pid, 5s);
  // If SIGTERM has not ended the child within 5 s, it is killed and reaped, so no process outlives
  // the test.
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "still running after SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace wick::app
