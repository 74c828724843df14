// wickflash-cli as the CLI's tests run it: a real process of the program this build made, or of
// the one WICKFLASH_CLI_UNDER_TEST names (an older build, to judge it by the same cases).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace wick {

inline std::string CliPath() {
  const char* other = std::getenv("WICKFLASH_CLI_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : WICKFLASH_CLI;
}

inline test::ProcessResult Cli(std::vector<std::string> args, test::ProcessOptions options = {}) {
  args.insert(args.begin(), CliPath());
  return test::RunProcess(args, options);
}

}  // namespace wick
