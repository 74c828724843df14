// A subcommand of wickflash-cli as an object: it sets up its own options, help text and exit codes
// on the program's command line, and runs what the operator gave it. main only registers the
// commands and runs the one that was chosen.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace wick::cli {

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

// A port name: a malformed device server's address (tcp://HOST with no port, an unknown scheme) is
// refused with what is wrong (ParsePortAddress).
CLI::Validator PortAddressCheck();

// The mode of a kind given by name or number; false, after saying so on stderr, for an unknown
// one.
bool ModeOfKind(const std::string& text, int32_t& mode);

}  // namespace wick::cli
