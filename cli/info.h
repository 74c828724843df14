// `wickflash-cli info`.
#pragma once

#include <string>

#include "cli/command.h"

namespace wick::cli {

// Describes an image: size, kind by extension, trailer check, and per start code the prepared
// size, blocks, blank blocks and the time the transfer takes; only that kind when one is given.
int RunInfo(const std::string& image, const UpgradeKind* only);

// `info`: its options, help and exit codes, and the description.
class InfoCommand : public Command {
 public:
  CLI::App* Register(CLI::App& app) override;
  int Run(const std::string& self) override;

 private:
  std::string image_;
  std::string kind_;
};

}  // namespace wick::cli
