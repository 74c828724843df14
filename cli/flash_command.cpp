/*
 * Sets up the flash subcommand: its options, validators and help footer, and the checks made
 * before any run. FlashExitCodes turns the run model's table of endings into help text, joining
 * endings that share an exit code and wrapping at 100 columns. Register binds the options to
 * FlashCommand's fields. Run copies the verbosity and resolves the kind and the record path. It
 * refuses a bad log folder, port name or record path, each with its own exit code, and only then
 * sets up the stop signals and calls RunFlash.
 */
#include <cstdio>

#include "cli/flash.h"
#include "platform/paths.h"
#include "platform/port_names.h"
#include "protocol/run_record.h"
#include "util/log_writer.h"

namespace wick::cli {

std::string FlashExitCodes() {
  std::string text =
      "Exit codes:\n  0    the box got the whole image and its final CRC\n"
      "  1    the command line is wrong\n";
  const std::vector<EndingInfo>& endings = Endings();
  for (size_t i = 0; i < endings.size(); ++i) {
    const EndingInfo& e = endings[i];
    // Code 0 is written by hand above. A code equal to the previous entry's was already printed
    // with that entry, so equal codes are merged only when they sit next to each other in the
    // table.
    if (e.exitCode == 0 || (i > 0 && endings[i - 1].exitCode == e.exitCode)) {
      continue;
    }
    char code[16];
    // Two spaces and %-5d make a 7-column prefix such as "  4    ", which the wrap below reuses as
    // its indent.
    std::snprintf(code, sizeof code, "  %-5d", e.exitCode);
    std::string meaning = e.meaning;
    // Example: two adjacent endings with code 5 print as one entry, "first meaning; or second
    // meaning".
    for (size_t j = i + 1; j < endings.size() && endings[j].exitCode == e.exitCode; ++j) {
      meaning += "; or " + std::string(endings[j].meaning);
    }
    // Wrapped under its first word, within 100 columns.
    std::string line = code;
    size_t from = 0;
    while (from < meaning.size()) {
      size_t end = meaning.find(' ', from);
      end = end == std::string::npos ? meaning.size() : end;
      const std::string word = meaning.substr(from, end - from);
      // The first word on a line is always added, so a word wider than the limit still goes out
      // whole; any later word that would pass column 100 starts a new line, indented 7 spaces.
      if (line.size() > 7 && line.size() + 1 + word.size() > 100) {
        text += line + "\n";
        line = std::string(7, ' ');
      } else if (line.size() > 7) {
        line += ' ';
      }
      line += word;
      // end + 1 steps over the space; after the last word end is meaning.size(), which ends the
      // loop.
      from = end + 1;
    }
    text += line + "\n";
  }
  return text;
}

CLI::App* FlashCommand::Register(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "flash", "Upgrade the box on PORT with IMAGE. Several -p run several boxes at once.");
  cmd->add_option("-p,--port", options_.ports,
                  "Serial port: COM1 to COM9 (/dev/ttyS0 ...), or a device path such as "
                  "/dev/ttyUSB0 or /dev/serial/by-id/...; repeat for several boxes")
      ->required()
      // One name per -p, so that `-p PORT -- IMAGE` ends the options as everywhere.
      ->allow_extra_args(false);
  cmd->add_option("-k,--kind", kind_,
                  "What to upgrade: firmware, bootloader (boot loader and firmware), module, "
                  "channel (channel data), or the mode numbers 1 to 4")
      ->required();
  cmd->add_option("-t,--timeout", options_.silenceSeconds,
                  "Fail when the box makes no step forward (a request answered, a block sent) "
                  "for this many seconds (1 to 3600); bytes the tool does not know do not count")
      ->capture_default_str()
      ->check(SecondsWithin(1, 3600));
  cmd->add_flag("-v,--verbose", verbose_,
                "-v shows the port, link and error trace lines; -vv every trace line");
  cmd->add_option("--log-dir", options_.logDir,
                  "Also write every trace line to DIR/[wickflash]YYYYMMDD.log (DIR is made "
                  "when missing)");
  cmd->add_option("--progress", options_.progress,
                  "bar (on the terminal), lines (one parseable line per block on stdout), none, "
                  "or auto: bar on a terminal, else lines")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}));
  cmd->add_option("--wait-port", options_.waitPortSeconds,
                  "Wait up to SECONDS (0 to 86400) for the port's device to appear (an adapter "
                  "being plugged in) before opening it")
      ->type_name("SECONDS")
      ->check(SecondsWithin(0, 86400));
  cmd->add_option("--report", options_.report,
                  "Append a record of each run to FILE (a regular file, made when missing): "
                  "one JSON object per line, a started line and a final line per run")
      ->type_name("FILE");
  cmd->add_option("IMAGE", options_.image, "The image file (.tav, .exx, .tvu)")->required();
  // The same table also serves as the top-level footer in main.
  cmd->footer(FlashExitCodes());
  return cmd;
}

int FlashCommand::Run(const std::string& self) {
  // The flag counts how many times it was given, so -vv gives 2.
  options_.verbosity = verbose_;
  if (!options_.report.empty()) {
    // The children of a run on several ports write there too, whatever their folder.
    options_.report = platform::AbsolutePath(options_.report);
  }
  // The kind can be given as a name or a mode number, and is resolved only after parsing; an
  // unknown one has already been reported on stderr.
  options_.kind = KindOfArgument(kind_);
  if (options_.kind == nullptr) {
    return kExitUsage;
  }
  // What the run would write to, and the ports' names, are checked before any box is told anything
  // and before any port is opened.
  auto refuse = [](const std::string& why, int exitCode) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return exitCode;
  };
  if (!options_.logDir.empty()) {
    if (std::string why = CheckLogFolder(options_.logDir); !why.empty()) {
      return refuse(why, kExitUsage);
    }
  }
  for (const std::string& port : options_.ports) {
    if (std::string why = platform::CheckPortName(port); !why.empty()) {
      // A bad port name and a bad record path exit with the codes of the run endings they match,
      // so a script sees the same codes as from a failing run.
      return refuse(why, ExitCodeOf(RunEnding::kPort));
    }
  }
  if (!options_.report.empty()) {
    if (std::string why = CheckRecordPath(options_.report); !why.empty()) {
      return refuse(why, ExitCodeOf(RunEnding::kRecord));
    }
  }
  // Ctrl-C, SIGTERM and SIGHUP end a run in words; output to a closed pipe does not end it.
  platform::StopSignals stopSignals;
  // stopSignals is a local, so it lives through the whole RunFlash call.
  return RunFlash(options_, self);
}

}  // namespace wick::cli
