// The bash completion of wickflash-cli (cli/wickflash-cli.bash), run in bash with the
// bash-completion helpers it builds on; skipped where those are not installed.
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/process.h"

namespace wick::cli {
namespace {

using namespace std::chrono_literals;

constexpr char kHelpers[] = "/usr/share/bash-completion/bash_completion";

struct CompletionCase {
  std::string line;  // the words typed; the last one is the word being completed
  std::string offered;
};

// What the completion offers for the words typed, one per line, sorted.
std::string Offered(const std::string& folder, const std::string& line) {
  std::string script =
      std::string("source ") + kHelpers +
      " && source " WICK_SOURCE_DIR "/cli/wickflash-cli.bash && cd '" + folder +
      "' && COMP_WORDS=(" + line +
      ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && COMP_LINE=\"${COMP_WORDS[*]}\""
      " && COMP_POINT=${#COMP_LINE} && _wickflash_cli wickflash-cli "
      "\"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"; "
      "printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
  test::ProcessResult run = test::RunProcess({"/bin/bash", "-c", script}, {.limit = 20s});
  return run.exitCode == 0 ? run.out : "failed: " + run.err;
}

TEST(Completion, OffersCommandsKindsOptionsAndFiles) {
  if (access(kHelpers, R_OK) != 0) {
    GTEST_SKIP() << "bash-completion is not installed";
  }
  test::TempDir dir;
  dir.Write("fw.tav", {});
  dir.Write("module.exx", {});
  for (const CompletionCase& c : std::vector<CompletionCase>{
           {"wickflash-cli ''", "flash\ninfo\nports\n"},
           {"wickflash-cli --v", "--version\n"},
           {"wickflash-cli flash -k ''", "bootloader\nchannel\nfirmware\nmodule\n"},
           {"wickflash-cli flash -p /dev/null -k m", "module\n"},
           {"wickflash-cli flash --progress l", "lines\n"},
           {"wickflash-cli flash --p", "--port\n--progress\n"},
           {"wickflash-cli flash -k channel f", "fw.tav\n"},
           {"wickflash-cli info m", "module.exx\n"},
           {"wickflash-cli ports ''", "\n"},
           {"wickflash-cli flash -p /dev/nothing-like-this", "\n"},
       }) {
    EXPECT_EQ(Offered(dir.path(), c.line), c.offered) << c.line;
  }
}

// The long options a command's --help lists, and those its completion offers after "--".
std::set<std::string> LongOptions(const std::string& text) {
  std::set<std::string> found;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

// Every long option of every command is offered by the completion and described in the manual.
TEST(Completion, OffersEveryLongOptionTheHelpListsAndTheManualHasIt) {
  if (access(kHelpers, R_OK) != 0) {
    GTEST_SKIP() << "bash-completion is not installed";
  }
  std::string manual = test::ReadText(WICK_SOURCE_DIR "/docs/man/wickflash-cli.1");
  for (size_t at; (at = manual.find("\\-")) != std::string::npos;) {
    manual.erase(at, 1);  // roff's \- is a plain hyphen
  }
  const std::set<std::string> described = LongOptions(manual);
  test::TempDir dir;
  for (const char* command : {"flash", "info", "ports"}) {
    test::ProcessResult help = test::RunProcess({WICKFLASH_CLI, command, "--help"}, {.limit = 20s});
    ASSERT_EQ(help.exitCode, 0) << command;
    // Only the options block: the text above it and the exit codes below may name options too.
    const size_t from = help.out.find("Options:");
    const size_t to = help.out.find("Exit codes:");
    ASSERT_NE(from, std::string::npos) << help.out;
    EXPECT_EQ(LongOptions(Offered(dir.path(), std::string("wickflash-cli ") + command + " --")),
              LongOptions(help.out.substr(from, to - from)))
        << command;
    for (const std::string& option : LongOptions(help.out.substr(from, to - from))) {
      EXPECT_TRUE(described.contains(option)) << option << " is not in the manual";
    }
  }
}

TEST(Completion, OffersOnlySerialDevicesThatExistForAPort) {
  if (access(kHelpers, R_OK) != 0) {
    GTEST_SKIP() << "bash-completion is not installed";
  }
  test::TempDir dir;
  std::string offered = Offered(dir.path(), "wickflash-cli flash -p ''");
  for (size_t start = 0, end; (end = offered.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string device = offered.substr(start, end - start);
    if (device.empty()) {
      continue;
    }
    EXPECT_TRUE(device.starts_with("/dev/tty") || device.starts_with("/dev/serial/by-id/"))
        << device;
    EXPECT_EQ(access(device.c_str(), F_OK), 0) << device;
  }
}

}  // namespace
}  // namespace wick::cli
