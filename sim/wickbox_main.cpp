// wickbox: a simulated set-top box on a pseudo-terminal it creates or on a real serial device.
// Exit status: 0 when the upgrade run matched in every byte, 1 when a check failed, 2 on a usage or
// set-up error.

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "platform/open_failure.h"
#include "platform/signals.h"
#include "platform/termios_device.h"
#include "sim/box_line.h"
#include "sim/sim_box.h"
#include "util/format.h"
#include "wick_version.h"

namespace {

// Exit statuses of main: kExitFailedCheck comes only from a run that RunBox reports as not ok;
// every parse, usage, set-up or save error maps to kExitSetup, and --help or --version ends with
// kExitOk.
constexpr int kExitOk = 0;
constexpr int kExitFailedCheck = 1;
constexpr int kExitSetup = 2;

// Hexadecimal, with or without 0x, as codes are always written.
std::optional<uint16_t> ParseCode(const std::string& text) {
  // A 0x or 0X prefix is dropped only when something follows it, so "0x" alone keeps its x and
  // fails the digit check below; for example, "0x1005" becomes "1005" and parses to 4101.
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  // At most four hex digits, so the value always fits uint16_t and stoul below cannot throw;
  // "10005" (five digits) and "" both give nullopt.
  if (digits.empty() || digits.size() > 4 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(std::stoul(digits, nullptr, 16));
}

// A real serial line: raw 115200 8N1, no handshake, for our use alone, with nothing queued.
int OpenDevice(const std::string& path, bool shared, std::string& error) {
  // Opens the line with the box's settings; on failure err holds the reason and is turned into a
  // message, and the caller sees -1.
  wick::platform::DCB line = wick::platform::BoxLineSettings();
  int err = 0;
  int fd = wick::platform::OpenTermiosLine(path, line, err, shared);
  if (fd < 0) {
    error = wick::platform::ExplainOpenFailure(path, path, err);
    return -1;
  }
  // Drops anything already queued in either direction, so the run starts from the first byte the
  // tool sends after this point.
  tcflush(fd, TCIOFLUSH);
  return fd;
}

// The link to the slave path, made at start and removed at exit if it still points there.
class Link {
 public:
  // Replaces only an existing symbolic link, never a regular file or folder; path_ and target_ are
  // recorded only on success, so the destructor does nothing when Make failed or was never called.
  bool Make(const std::string& path, const std::string& target, std::string& error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = path + " exists and is not a symbolic link; not replacing it";
        return false;
      }
      // The result of unlink is not checked; if the old link stays, symlink below fails and its
      // reason is reported.
      unlink(path.c_str());  // a link left by an earlier run
    }
    if (symlink(target.c_str(), path.c_str()) != 0) {
      error = "cannot make the link " + path + ": " + wick::platform::SystemReason();
      return false;
    }
    path_ = path;
    target_ = target;
    return true;
  }

  // Removes the link only while it still points at this run's slave path, so a link that another
  // run has since replaced is left alone.
  ~Link() {
    if (path_.empty()) {
      return;
    }
    char buffer[4096];
    // readlink does not add a terminator; the length n bounds the compared string, and a target
    // longer than the buffer can never equal target_, so such a link is kept.
    ssize_t n = readlink(path_.c_str(), buffer, sizeof buffer - 1);
    if (n >= 0 && std::string(buffer, static_cast<size_t>(n)) == target_) {
      unlink(path_.c_str());
    }
  }

 private:
  std::string path_;
  std::string target_;
};

}  // namespace

// Parses the options into BoxOptions, opens a pty or a device, runs the box until it ends or a
// signal stops it, saves the image, and maps the outcome to the exit status.
int main(int argc, char** argv) {
  CLI::App app{
      "wickbox plays a set-top box for Wickflash: it waits for the tool's announcement, drives the "
      "upgrade run the way a box does, and checks every reply, block and CRC the tool sends.\n"
      "With --pty it makes a pseudo-terminal and prints the path the tool should open as the first "
      "line on stdout.",
      "wickbox"};
  bool usePty = false;
  bool shared = false;
  std::string device;
  std::string linkPath;
  std::string code;
  std::string savePath;
  double timeoutSeconds = 10;
  double announceSeconds = 0;
  double jamSeconds = wick::sim::BoxOptions{}.jamMs / 1000.0;
  bool verbose = false;
  wick::sim::BoxOptions options;

  // pty and dev are kept for the excludes and needs rules and for the count() check after parsing.
  auto* pty = app.add_flag("--pty", usePty, "Make a pseudo-terminal and play the box on it");
  auto* dev = app.add_option("--device", device, "Play the box on this serial device instead")
                  ->type_name("PATH")
                  ->excludes(pty);
  app.add_flag("--shared", shared,
               "With --device: open it even when another program has it open (a test rig that "
               "keeps a pseudo-terminal open for a virtual machine); it is still locked")
      ->needs(dev);
  app.add_option("--link", linkPath, "Make a symbolic link here to the pseudo-terminal's path")
      ->type_name("PATH")
      ->needs(pty);
  app.add_option("--baud", options.baud,
                 "Give the pseudo-terminal a UART's line time at this rate, 10 bits a byte, in "
                 "both directions (a real line has its own)")
      ->type_name("RATE")
      ->check(CLI::PositiveNumber)
      ->needs(pty);
  app.add_option("--code,--start-code", code,
                 "Start-of-transfer code to send instead of the announced kind's own, in hex "
                 "(e.g. 0x1005)")
      ->type_name("CODE");
  app.add_option("--noise", options.noiseBytes, "Send N noise bytes before every header")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--bad-header-at", options.badHeaderAtBlock,
                 "Before block request K (from 0), send one header with a wrong end mark")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--vanish-mid-block", options.vanishMidBlock,
                 "Close the line halfway through the data of the block after N blocks")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--flood-at", options.floodAtBlock,
                 "Before block request K (from 0), send a flood of garbage (see --flood-bytes)")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--flood-bytes", options.floodBytes, "Size of the flood of garbage")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option_function<std::string>(
         "--flood-byte",
         [&options](const std::string& text) {
           // Runs only after the check below has accepted the text; base 0 lets stoul read 0x hex,
           // leading-0 octal or decimal, and "sync-rich" becomes the kSyncRichFlood value.
           options.floodByte = text == "sync-rich" ? wick::sim::BoxOptions::kSyncRichFlood
                                                   : static_cast<int>(std::stoul(text, nullptr, 0));
         },
         "The flood's bytes: one value (0xfd: every byte a false start of a header), or "
         "sync-rich (any value, every other one 0xfd); any value by default")
      ->type_name("BYTE")
      ->check([](const std::string& text) -> std::string {
        // An empty string accepts the value: "0xfd" is 253 and passes, "0x100" is over 0xff,
        // "12ab" stops after two characters so used differs from the size, "-1" wraps to a huge
        // value, and non-numbers throw.
        if (text == "sync-rich") {
          return {};
        }
        try {
          size_t used = 0;
          const unsigned long value = std::stoul(text, &used, 0);
          return used == text.size() && value <= 0xFF ? "" : "a byte is 0 to 0xff: " + text;
        } catch (const std::exception&) {
          return "not a byte: " + text;
        }
      });
  app.add_option("--resend-every", options.resendEvery,
                 "After every N-th block, ask for it once more")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--corrupt-every", options.corruptEvery,
                 "Corrupt every N-th data block received, so that it is asked for again")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--vanish-after", options.vanishAfterBlocks, "Close the line after N blocks")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--silent", options.silent, "Read the announcement, then never answer");
  app.add_flag("--garbage-only", options.garbageOnly,
               "After the announcement, send only garbage and unknown codes, never a request");
  app.add_flag("--crc-first", options.crcFirst,
               "Ask for the final CRC (0x1023) before any transfer; the box gets no image");
  app.add_option("--crc-after", options.crcAfterBlocks,
                 "Ask for the final CRC (0x1023) after N blocks, before the transfer is over; the "
                 "box does not get the whole image")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--late-end", options.lateEndBlocks,
                 "Ask for the last N blocks and the final CRC at once, then read nothing for "
                 "--late-for (a box busy writing its flash): the answers must still all arrive")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  app.add_option("--late-for", options.lateEndMs, "How long --late-end reads nothing, in ms")
      ->type_name("MS")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option(
         "--jam-at", options.jamAtBlock,
         "Jam the line at the first data block after N blocks: ask for it twice more and read "
         "nothing until the tool's writes fail (see --jam-for), then drop what came and ask "
         "for the final CRC; the box does not get the whole image")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--jam-for", jamSeconds,
                 "Seconds the line stays jammed, unless the tool hangs up sooner (see --jam-at)")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--restart-at", options.restartAtBlock,
                 "Start over (0x1001, 0x1011, the whole transfer) after N blocks")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  app.add_option("--timeout", timeoutSeconds, "Seconds to wait for each answer of the tool")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--announce-timeout", announceSeconds,
                 "Seconds to wait for the announcement (0: until ended by a signal)")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--save", savePath, "Write the image received to this file")->type_name("FILE");
  app.add_flag("-v,--verbose", verbose, "Print each step checked on stderr");
  app.footer(
      "Exit status: 0 when the run matched, 1 when a check failed, 2 on a usage or set-up error.");
  app.set_version_flag("--version", "wickbox " WICK_VERSION);

  // CLI11 reports --help and --version as ParseErrors whose exit code is 0, so they return kExitOk
  // after printing; any other parse error prints its message and returns kExitSetup.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitSetup;
  }
  // excludes only forbids giving both options; this check requires one of the two.
  if (!usePty && dev->count() == 0) {
    std::cerr << "wickbox: give --pty or --device PATH (see --help)\n";
    return kExitSetup;
  }
  // With no --code, transferCode stays unset and the box sends the announced kind's own code.
  if (!code.empty()) {
    options.transferCode = ParseCode(code);
    if (!options.transferCode) {
      std::cerr << "wickbox: --code " << code << " is not a 16-bit hexadecimal code\n";
      return kExitSetup;
    }
  }
  // Seconds become whole milliseconds, cut toward zero: for example, 2.5 s gives 2500.
  options.answerTimeoutMs = static_cast<int>(timeoutSeconds * 1000);
  options.jamMs = static_cast<int>(jamSeconds * 1000);
  // Zero stays 0 ms, which the help text describes as waiting until a signal ends the run.
  options.announcementTimeoutMs =
      announceSeconds > 0 ? static_cast<int>(announceSeconds * 1000) : 0;
  if (verbose) {
    // The log callback is set only with --verbose; otherwise options.log keeps its default.
    options.log = [](const std::string& line) { std::cerr << "wickbox: " << line << std::endl; };
  }

  // SIGINT, SIGTERM and SIGHUP become a stop request: the box ends its run, the link goes.
  wick::platform::StopSignals signals;
  // The signal catcher must work before the run starts; otherwise a stop signal could not end the
  // run or remove the link.
  if (!signals.ok()) {
    std::cerr << "wickbox: cannot catch the stop signals: " << signals.error() << "\n";
    return kExitSetup;
  }
  std::stop_source stopBox;
  // Wait(-1, done) blocks with no time limit until a signal arrives or the jthread's own token is
  // stopped as main returns; a nonzero result means a signal, which stops the box. The thread is
  // declared after signals and stopBox, so it is joined before they are destroyed.
  std::jthread signalWatch([&](std::stop_token done) {
    if (signals.Wait(-1, done) != 0) {
      stopBox.request_stop();
    }
  });

  // boxPty is made only with --pty; link is declared after it, so it is destroyed first and the
  // link goes while the pty still exists.
  std::optional<wick::sim::BoxPty> boxPty;
  Link link;
  int fd = -1;
  if (usePty) {
    boxPty.emplace();
    if (!boxPty->ok()) {
      std::cerr << "wickbox: " << boxPty->error() << "\n";
      return kExitSetup;
    }
    std::string error;
    if (!linkPath.empty() && !link.Make(linkPath, boxPty->slavePath(), error)) {
      std::cerr << "wickbox: " << error << "\n";
      return kExitSetup;
    }
    // The slave path is the first line on stdout, and endl flushes it, so a program reading
    // through a pipe gets it before the run begins.
    std::cout << boxPty->slavePath() << std::endl;
    fd = boxPty->master();
  } else {
    std::string error;
    fd = OpenDevice(device, shared, error);
    if (fd < 0) {
      std::cerr << "wickbox: " << error << "\n";
      return kExitSetup;
    }
  }

  // With a pty, the BoxPty::Master overload is used so that the kept slave closes after the tool's
  // first byte and the tool hanging up can be seen; a device uses the plain descriptor.
  wick::sim::BoxResult result =
      boxPty ? wick::sim::RunBox(boxPty->master(), options, stopBox.get_token())
             : wick::sim::RunBox(fd, options, stopBox.get_token());
  // Only a descriptor this function opened is closed here; the pty's master is left to boxPty.
  if (!usePty) {
    close(fd);
  }

  // The image is saved even after a failed run, if any bytes arrived; a failed write returns
  // kExitSetup before the check result is looked at.
  if (!savePath.empty() && !result.image.empty()) {
    std::ofstream out(savePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(result.image.data()),
              static_cast<std::streamsize>(result.image.size()));
    if (!out.flush()) {
      std::cerr << "wickbox: cannot write " << savePath << "\n";
      return kExitSetup;
    }
  }
  if (!result.ok) {
    std::cerr << "wickbox: " << result.failure << "\n";
    return kExitFailedCheck;
  }
  // A silent box never asks for the image, so it prints no summary.
  if (!options.silent) {
    const std::string crc = wick::FormatCrc(result.receivedCrc);
    std::cout << "upgrade received: " << result.announcedSize << " bytes, " << result.blocks
              << " blocks (" << result.blanks << " blank), crc " << crc << std::endl;
  }
  return kExitOk;
}
