// A subcommand of wickflash-cli as an object: it sets up its own options, help text and exit codes
// on the program's command line, and runs what the operator gave it. main only registers the
// commands and runs the one that was chosen.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace wick {
struct UpgradeKind;
}

namespace wick::cli {

// The command line is wrong: the one exit code that is not a run's ending (those are the run
// model's, Endings()).
inline constexpr int kExitUsage = 1;

class Command {
 public:
  virtual ~Command() = default;
  // Adds the subcommand with its options, help and exit-code footer to app.
  virtual CLI::App* Register(CLI::App& app) = 0;
  // Runs it once the command line was parsed; self is this program's path. The exit code.
  virtual int Run(const std::string& self) = 0;
};

// A number of seconds within [low, high]: nan, infinities and absurd values are refused.
CLI::Validator SecondsWithin(double low, double high);

// The kind given by name or number; null, after saying so on stderr, for an unknown one.
const UpgradeKind* KindOfArgument(const std::string& text);

// After a command line that did not parse, hints for what looks like an option but was meant as a
// value: an image whose name starts with '-' (CLI11 takes it for an unknown option), and an option
// that took another option as its value (`-p -k channel`). One line each; empty when none fits.
std::string OptionLikeHints(const CLI::App& command);

}  // namespace wick::cli
