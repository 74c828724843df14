// wickflash-cli: the upgrade of a set-top box over a serial line, headless.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/flash.h"
#include "cli/info.h"
#include "cli/ports.h"
#include "protocol/upgrade_kinds.h"
#include "protocol/upgrade_run.h"
#include "wick_version.h"

namespace {

// flash's exit codes, from the one table of how a run ends.
std::string FlashExitCodes() {
  std::string text =
      "Exit codes:\n  0    the box got the whole image and its final CRC\n"
      "  1    the command line is wrong\n";
  const std::vector<wick::EndingInfo>& endings = wick::Endings();
  for (size_t i = 0; i < endings.size(); ++i) {
    const wick::EndingInfo& e = endings[i];
    if (e.exitCode == 0 || (i > 0 && endings[i - 1].exitCode == e.exitCode)) {
      continue;
    }
    char code[16];
    std::snprintf(code, sizeof code, "  %-5d", e.exitCode);
    std::string meaning = e.meaning;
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
      if (line.size() > 7 && line.size() + 1 + word.size() > 100) {
        text += line + "\n";
        line = std::string(7, ' ');
      } else if (line.size() > 7) {
        line += ' ';
      }
      line += word;
      from = end + 1;
    }
    text += line + "\n";
  }
  return text;
}

// A number of seconds within [low, high]: nan, infinities and absurd values are refused.
CLI::Validator SecondsWithin(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        double value = 0;
        try {
          size_t used = 0;
          value = std::stod(text, &used);
          if (used != text.size()) {
            return "not a number of seconds: " + text;
          }
        } catch (const std::exception&) {
          return "not a number of seconds: " + text;
        }
        if (!std::isfinite(value) || value < low || value > high) {
          char bounds[96];
          std::snprintf(bounds, sizeof bounds, "seconds must be from %g to %g, not %s", low, high,
                        text.c_str());
          return bounds;
        }
        return {};
      },
      "", "SecondsWithin");
}

constexpr const char* kInfoExitCodes =
    "Exit codes:\n"
    "  0    the image was read (with -k: and that kind can use it)\n"
    "  1    the command line is wrong\n"
    "  3    the image cannot be read; or, with -k, that kind refuses it\n";

constexpr const char* kPortsExitCodes =
    "Exit codes:\n"
    "  0    the devices were listed (with --watch: until Ctrl-C)\n"
    "  1    the command line is wrong; or the device folders cannot be watched\n";

std::string Self(const char* argv0) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    return path;
  }
  return argv0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wick::cli;
  CLI::App app{
      "wickflash-cli upgrades the software of a set-top box over a serial line: the box pulls the "
      "image in 8 KiB blocks, each checked by CRC-32.",
      "wickflash-cli"};
  app.require_subcommand(1);
  const std::string exitCodes = FlashExitCodes();
  app.footer(exitCodes);
  app.set_version_flag("--version", "wickflash-cli " WICK_VERSION);

  FlashOptions flash;
  std::string kindText;
  int verbose = 0;
  CLI::App* flashCmd = app.add_subcommand(
      "flash", "Upgrade the box on PORT with IMAGE. Several -p run several boxes at once.");
  flashCmd
      ->add_option("-p,--port", flash.ports,
                   "Serial port: COM1 to COM9 (/dev/ttyS0 ...), or a device path such as "
                   "/dev/ttyUSB0 or /dev/serial/by-id/...; repeat for several boxes")
      ->required();
  flashCmd
      ->add_option("-k,--kind", kindText,
                   "What to upgrade: firmware, bootloader (boot loader and firmware), module, "
                   "channel (channel data), or the mode numbers 1 to 4")
      ->required();
  flashCmd
      ->add_option("-t,--timeout", flash.silenceSeconds,
                   "Fail when the box makes no step forward (a request answered, a block sent) "
                   "for this many seconds (1 to 3600); bytes the tool does not know do not count")
      ->capture_default_str()
      ->check(SecondsWithin(1, 3600));
  flashCmd->add_flag("-v,--verbose", verbose,
                     "-v shows the port, link and error trace lines; -vv every trace line");
  flashCmd->add_option("--log-dir", flash.logDir,
                       "Also write every trace line to DIR/[wickflash]YYYYMMDD.log");
  flashCmd
      ->add_option("--progress", flash.progress,
                   "bar (on the terminal), lines (one parseable line per block on stdout), none, "
                   "or auto: bar on a terminal, else lines")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}));
  flashCmd
      ->add_option("--wait-port", flash.waitPortSeconds,
                   "Wait up to SECONDS (0 to 86400) for the port's device to appear (an adapter "
                   "being plugged in) before opening it")
      ->type_name("SECONDS")
      ->check(SecondsWithin(0, 86400));
  flashCmd
      ->add_option("--report", flash.report,
                   "Append a record of each run to FILE: one JSON object per line, a started "
                   "line and a final line per run")
      ->type_name("FILE");
  flashCmd->add_option("IMAGE", flash.image, "The image file (.tav, .exx, .tvu)")->required();
  flashCmd->footer(exitCodes);

  std::string infoImage;
  std::string infoKind;
  CLI::App* infoCmd = app.add_subcommand(
      "info",
      "Check and describe an image: size, kind, trailer CRC, blocks, blank blocks and "
      "how long each kind of transfer takes.");
  infoCmd->add_option("IMAGE", infoImage, "The image file")->required();
  infoCmd->add_option("-k,--kind", infoKind,
                      "Only this kind (firmware, bootloader, module, "
                      "channel, or 1 to 4); an image it refuses fails with exit 3");
  infoCmd->footer(kInfoExitCodes);

  CLI::App* portsCmd = app.add_subcommand(
      "ports",
      "List the serial devices present: the adapter behind each (maker, product, serial number), "
      "its stable by-id and by-path names, and who holds it.");
  bool watchPorts = false;
  portsCmd->add_flag("--watch", watchPorts,
                     "Then print each device plugged in (+) or pulled (-) until Ctrl-C");
  portsCmd->footer(kPortsExitCodes);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  auto kindOf = [&](const std::string& text, int32_t& mode) {
    const wick::UpgradeKind* kind = wick::FindKind(text);
    if (kind == nullptr) {
      std::fprintf(stderr,
                   "unknown kind '%s': use firmware, bootloader, module, channel or 1 to 4\n",
                   text.c_str());
      return false;
    }
    mode = kind->mode;
    return true;
  };

  if (*flashCmd) {
    flash.verbosity = verbose;
    if (!flash.report.empty()) {
      // The children of a run on several ports write there too, whatever their folder.
      flash.report = std::filesystem::absolute(flash.report).lexically_normal().string();
    }
    if (!kindOf(kindText, flash.mode)) {
      return kExitUsage;
    }
    // Ctrl-C, SIGTERM and SIGHUP end a run in words; output to a closed pipe does not end it.
    wick::platform::StopSignals stopSignals;
    return RunFlash(flash, Self(argv[0]));
  }
  if (*infoCmd) {
    int32_t mode = 0;
    if (!infoKind.empty() && !kindOf(infoKind, mode)) {
      return kExitUsage;
    }
    return RunInfo(infoImage, mode);
  }
  if (*portsCmd) {
    return watchPorts ? WatchPorts() : RunPorts();
  }
  return kExitUsage;
}
