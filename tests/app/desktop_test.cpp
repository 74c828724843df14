// Registration as the desktop sees it: the Exec value a launcher reads back, the files the package
// installs carried in the program, the cache tools run without hanging, and the freedesktop tools
// (desktop-file-validate, gio, update-*-database) on what the built program registers.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/desktop_tool.h"
#include "app/registration.h"
#include "app/tavloader_app.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/process.h"

namespace wick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tool's full path when it is on PATH, else empty.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// desktop-file-validate's verdict on an entry: empty when it accepts it.
std::string Validate(const std::string& entryFile) {
  test::ProcessResult run =
      test::RunProcess({OnPath("desktop-file-validate"), entryFile}, {.limit = 20s});
  return run.exitCode == 0 && run.out.empty() ? std::string() : run.out + run.err;
}

struct ExecCase {
  const char* what;
  std::string path;
  std::string value;  // as written in the file
};

void PrintTo(const ExecCase& c, std::ostream* os) {
  *os << c.what;
}

class ExecValues : public ::testing::TestWithParam<ExecCase> {};

// Quoting first (", `, $ and \ get a backslash inside double quotes), then the string escapes
// over the whole value (every backslash doubled), which a reader undoes first.
TEST_P(ExecValues, QuoteThePathAndEscapeTheQuotingAsAString) {
  const ExecCase& c = GetParam();
  EXPECT_EQ(ExecValue(c.path), c.value);
  std::string entry = DesktopEntry(c.path);
  EXPECT_NE(entry.find("\nExec=" + c.value + " %f\n"), std::string::npos) << entry;
  if (OnPath("desktop-file-validate").empty()) {
    GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  }
  test::TempDir dir;
  std::string file = dir.path() + "/wickflash.desktop";
  std::ofstream(file) << entry;
  EXPECT_EQ(Validate(file), "") << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecValues,
    ::testing::Values(
        ExecCase{"plain", "/usr/bin/wickflash", "/usr/bin/wickflash"},
        ExecCase{"space", "/opt/my tools/wickflash", R"("/opt/my tools/wickflash")"},
        ExecCase{"backslash", R"(/opt/a\b/wickflash)", R"("/opt/a\\\\b/wickflash")"},
        ExecCase{"double quote", R"(/opt/say "hi"/wickflash)", R"("/opt/say \\"hi\\"/wickflash")"},
        ExecCase{"dollar", "/opt/$HOME/wickflash", R"("/opt/\\$HOME/wickflash")"},
        ExecCase{"backtick", "/opt/`id`/wickflash", R"("/opt/\\`id\\`/wickflash")"},
        ExecCase{"single quote and tilde", "/opt/o'neil/~/wickflash",
                 R"("/opt/o'neil/~/wickflash")"},
        ExecCase{"tab", "/opt/a\tb/wickflash", R"("/opt/a\tb/wickflash")"},
        ExecCase{"all at once", R"(/o p/\"$`/w)", R"("/o p/\\\\\\"\\$\\`/w")"},
        // A literal % is doubled, so that it is not read as a field code.
        ExecCase{"percent", "/opt/100%/wick%f", "/opt/100%%/wick%%f"},
        ExecCase{"percent in quotes", "/opt/50% off/wickflash", R"("/opt/50%% off/wickflash")"}),
    [](const auto& param) {
      std::string name;
      for (char ch : std::string(param.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

TEST(DesktopFiles, RegistrationCarriesTheFilesThePackageInstalls) {
  EXPECT_EQ(DesktopEntry("wickflash"), test::ReadText(WICK_SOURCE_DIR "/app/wickflash.desktop"));
  EXPECT_EQ(MimePackage(), test::ReadText(WICK_SOURCE_DIR "/app/wickflash.xml"));
  EXPECT_NE(DesktopEntry("wickflash").find(std::string("\nX-Wickflash-AppID=") + kAppId + "\n"),
            std::string::npos);

  test::TempDir dir;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  std::string error;
  ASSERT_TRUE(RegisterServer("/usr/bin/wickflash", error)) << error;
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(test::ReadText(dir.path() + "/icons/hicolor/16x16/apps/wickflash.png"),
            test::ReadText(WICK_SOURCE_DIR "/ui/icons/wickflash-16.png"));
  EXPECT_EQ(test::ReadText(dir.path() + "/icons/hicolor/32x32/apps/wickflash.png"),
            test::ReadText(WICK_SOURCE_DIR "/ui/icons/wickflash-32.png"));
}

TEST(DesktopTool, EveryWayAToolCanEndIsTold) {
  struct Case {
    std::vector<std::string> argv;
    ToolOutcome outcome;
  };
  for (const Case& c :
       {Case{{"true"}, ToolOutcome::kDone}, Case{{"false"}, ToolOutcome::kFailed},
        Case{{"sh", "-c", "echo noise; echo more >&2"}, ToolOutcome::kDone},
        Case{{"wickflash-no-such-tool"}, ToolOutcome::kMissing}, Case{{}, ToolOutcome::kMissing},
        Case{{"sleep", "30"}, ToolOutcome::kTimedOut}}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunDesktopTool(c.argv, 300ms), c.outcome) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// The built program registered under a data folder of the test's own, as the desktop tools see
// it. Each tool that is missing skips its part with a message.
class Registered : public ::testing::Test {
 protected:
  test::ProcessResult Run(std::vector<std::string> argv, const std::string& dataHome = {}) {
    argv.insert(argv.begin(),
                {"/usr/bin/env", "XDG_DATA_HOME=" + (dataHome.empty() ? dir_.path() : dataHome)});
    return test::RunProcess(argv, {.limit = 30s});
  }
  // What gio (or xdg-mime) says a file of that name is, or empty without either tool.
  std::string TypeOf(const std::string& name) {
    std::string file = dir_.Write(name, test::Bytes(64, 0x5a));
    if (!OnPath("gio").empty()) {
      std::string out = Run({"gio", "info", "-a", "standard::content-type", file}).out;
      size_t at = out.find("standard::content-type: ");
      return at == std::string::npos ? out : out.substr(at + 24, out.find('\n', at) - at - 24);
    }
    if (!OnPath("xdg-mime").empty()) {
      std::string out = Run({"xdg-mime", "query", "filetype", file}).out;
      return out.substr(0, out.find('\n'));
    }
    return {};
  }

  test::TempDir dir_;
};

// A registration switch that cannot write or remove its files says which file and why on stderr
// and ends with its own code, leaving what was there as it was. The program runs as a user who
// cannot write the folder (as root: "nobody", through setpriv).
TEST_F(Registered, ASwitchThatCannotWriteOrRemoveSaysWhatFailedAndEndsNonZero) {
  const bool root = geteuid() == 0;
  if (root && OnPath("setpriv").empty()) {
    GTEST_SKIP() << "running as root without setpriv (util-linux): every folder is writable";
  }
  fs::permissions(dir_.path(), fs::perms(0755));
  const std::string empty = dir_.path() + "/empty";
  const std::string full = dir_.path() + "/full";
  fs::create_directory(empty);
  ASSERT_EQ(Run({WICKFLASH_PROGRAM, "-RegServer"}, full).exitCode, 0);
  const std::string entry = full + "/applications/wickflash.desktop";
  ASSERT_TRUE(fs::exists(entry));
  // Read-only for the user the program runs as.
  for (const std::string& top : {empty, full}) {
    fs::permissions(top, fs::perms(0555));
    for (const auto& sub : fs::recursive_directory_iterator(top)) {
      if (sub.is_directory()) {
        fs::permissions(sub.path(), fs::perms(0555));
      }
    }
  }
  const struct {
    const char* what;
    std::string dataHome;
    const char* sw;
    std::string words;
  } cases[] = {
      {"register", empty, "-RegServer",
       "wickflash: registration failed: cannot make the folder " + empty +
           "/applications: Permission denied; register as the user whose desktop it is, or set "
           "XDG_DATA_HOME to a folder that user can write\n"},
      {"unregister", full, "/UnregServer",
       "wickflash: unregistration failed: cannot remove " + full +
           "/icons/hicolor/16x16/apps/wickflash.png: Permission denied; register as the user "
           "whose desktop it is, or set XDG_DATA_HOME to a folder that user can write\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {WICKFLASH_PROGRAM, c.sw};
    if (root) {
      argv.insert(argv.begin(),
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    test::ProcessResult run = Run(argv, c.dataHome);
    EXPECT_EQ(run.exitCode, CTavLoaderApp::kRegistrationFailed) << run.err;
    EXPECT_EQ(run.err, c.words);
  }
  EXPECT_FALSE(fs::exists(empty + "/applications"));
  EXPECT_TRUE(fs::exists(entry));
  for (const auto& sub : fs::recursive_directory_iterator(dir_.path())) {
    if (sub.is_directory()) {
      fs::permissions(sub.path(), fs::perms(0755));  // for the clean-up as a user other than root
    }
  }
}

TEST_F(Registered, TheDesktopToolsAcceptTheEntryAndKnowTheImageTypesUntilUnregistered) {
  test::ProcessResult reg = Run({WICKFLASH_PROGRAM, "-RegServer"});
  ASSERT_EQ(reg.exitCode, 0) << reg.err;
  std::string entry = dir_.path() + "/applications/wickflash.desktop";
  ASSERT_TRUE(fs::exists(entry));
  std::vector<std::string> skipped;
  if (!OnPath("desktop-file-validate").empty()) {
    EXPECT_EQ(Validate(entry), "");
  } else {
    skipped.push_back("desktop-file-validate (desktop-file-utils)");
  }
  if (!OnPath("update-desktop-database").empty()) {
    EXPECT_NE(test::ReadText(dir_.path() + "/applications/mimeinfo.cache")
                  .find("application/x-wickflash-tav=wickflash.desktop;"),
              std::string::npos);
  } else {
    skipped.push_back("update-desktop-database (desktop-file-utils)");
  }
  bool typesKnown = !OnPath("update-mime-database").empty() &&
                    !(OnPath("gio").empty() && OnPath("xdg-mime").empty());
  if (typesKnown) {
    EXPECT_EQ(TypeOf("fw.tav"), "application/x-wickflash-tav");
    EXPECT_EQ(TypeOf("module.exx"), "application/x-wickflash-exx");
    EXPECT_EQ(TypeOf("channels.tvu"), "application/x-wickflash-tvu");
  } else {
    skipped.push_back(
        "update-mime-database with gio or xdg-mime (shared-mime-info, libglib2.0-bin)");
  }

  test::ProcessResult unreg = Run({WICKFLASH_PROGRAM, "-UnregServer"});
  ASSERT_EQ(unreg.exitCode, 0) << unreg.err;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(dir_.path() + "/icons/hicolor/32x32/apps/wickflash.png"));
  if (typesKnown) {
    EXPECT_NE(TypeOf("fw2.tav"), "application/x-wickflash-tav");
  }
  for (const std::string& tool : skipped) {
    std::printf("[  SKIPPED ] %s is not installed\n", tool.c_str());
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped.size() << " checks skipped";
  }
}

}  // namespace
}  // namespace wick::app
