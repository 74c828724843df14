// wickflash-cli: the upgrade of a set-top box over a serial line, headless.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flash.h"
#include "cli/info.h"
#include "cli/ports.h"
#include "wick_version.h"

namespace {

std::string Self(const char* argv0) {
  char path[PATH_MAX];
  // readlink does not terminate its result, hence the size - 1 and the explicit '\0'. The full
  // path lets flash start this same program as each port's child.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    return path;
  }
  // When readlink fails, argv[0] is used as given.
  return argv0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wick::cli;
  CLI::App app{
      "wickflash-cli upgrades the software of a set-top box over a serial line: the box pulls the "
      "image in 8 KiB blocks, each checked by CRC-32.",
      "wickflash-cli"};
  // Exactly one subcommand is required, so a bare command line fails to parse.
  app.require_subcommand(1);
  app.footer(FlashExitCodes());
  app.set_version_flag("--version", "wickflash-cli " WICK_VERSION);

  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(std::make_unique<FlashCommand>());
  commands.push_back(std::make_unique<InfoCommand>());
  commands.push_back(std::make_unique<PortsCommand>());
  std::vector<CLI::App*> registered;
  for (const auto& command : commands) {
    registered.push_back(command->Register(app));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the error or the help. --help and --version also arrive here, with code 0,
    // and end without hints.
    int code = app.exit(e);
    if (code == 0) {
      return 0;
    }
    for (const CLI::App* command : registered) {
      // A subcommand tests true only when it was given on the command line, so only the chosen
      // one's hints are printed.
      if (*command) {
        std::fputs(OptionLikeHints(*command).c_str(), stderr);
      }
    }
    return kExitUsage;
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    if (*registered[i]) {
      return commands[i]->Run(Self(argv[0]));
    }
  }
  return kExitUsage;
}
