// Several boxes at once: one child process per port, each a single-port run that reports in lines,
// gathered here into one progress line per port and a summary table.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "cli/flash.h"
#include "platform/child_process.h"
#include "platform/open_failure.h"
#include "platform/system_reason.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"
#include "protocol/upgrade_run.h"

namespace wick::cli {

namespace {

// One port's child run: its pipes, the unfinished lines read from each, messages held back for the
// end, and the progress fields parsed from its lines output. The children live by value in a
// vector sized once, so pointers to them stay valid.
struct Child {
  std::string port;
  // pid, out and err stay -1 when no child was started; a descriptor below 0 is never polled.
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::string outPending;
  std::string errPending;
  std::vector<std::string> messages;
  // -1 until a failed spawn or WaitChild sets it.
  int exitCode = -1;
  int n = 0;
  int of = 0;
  int blanks = 0;
  long long sent = 0;
  long long size = 0;
  std::string state = "connecting";
  std::string crc;
  std::string seconds;
  std::string reason;
};

// key=value fields of a progress line; a quoted value may hold spaces.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> out;
  size_t i = line.find(' ');
  while (i != std::string::npos && i < line.size()) {
    ++i;
    size_t eq = line.find('=', i);
    if (eq == std::string::npos) {
      break;
    }
    std::string key = line.substr(i, eq - i);
    size_t end;
    std::string value;
    if (eq + 1 < line.size() && line[eq + 1] == '"') {
      end = line.find('"', eq + 2);
      value = line.substr(eq + 2, end == std::string::npos ? std::string::npos : end - eq - 2);
      // After a closing quote the scan resumes at the next space. An unclosed quote takes the rest
      // of the line and ends the scan.
      i = end == std::string::npos ? end : line.find(' ', end);
    } else {
      end = line.find(' ', eq);
      value = line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
      i = end;
    }
    // A repeated key keeps its last value.
    out[key] = value;
  }
  return out;
}

void TakeLine(Child& c, const std::string& line, ProgressStyle style) {
  if (style == ProgressStyle::kLines) {
    // In lines style each child's lines go straight to this stdout, flushed as they arrive, and
    // still feed the summary below.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  auto f = Fields(line);
  // A missing key counts as 0.
  auto num = [&](const char* key) { return f.count(key) ? std::atoll(f[key].c_str()) : 0; };
  if (line.rfind("start ", 0) == 0) {
    c.of = static_cast<int>(num("blocks"));
    c.size = num("size");
    c.state = "sending";
  } else if (line.rfind("block ", 0) == 0) {
    // n only grows, so a resent earlier block does not move the count back; of, sent and size take
    // the latest values.
    c.n = std::max(c.n, static_cast<int>(num("n")));
    c.of = static_cast<int>(num("of"));
    c.sent = num("sent");
    c.size = num("size");
    // Resent blank blocks are not counted again.
    if (f["type"] == "blank" && f["resend"] != "1") {
      ++c.blanks;
    }
  } else if (line.rfind("done ", 0) == 0) {
    c.state = "done";
    c.crc = f["crc"];
    c.seconds = f["seconds"];
  } else if (line.rfind("fail ", 0) == 0) {
    c.state = "failed";
    c.reason = f["reason"];
  }
}

std::string BarLine(const Child& c, size_t width) {
  std::string port = c.port;
  port.resize(std::max(width, port.size()), ' ');
  // Example: 4096 sent of 16384 gives 0.25, which draws 5 '#' of 20 and shows 25%. A finished run
  // is drawn full whatever its last block line said.
  double fraction = c.size > 0 ? static_cast<double>(c.sent) / static_cast<double>(c.size) : 0;
  if (c.state == "done") {
    fraction = 1;
  }
  std::string bar(static_cast<size_t>(fraction * 20 + 0.5), '#');
  bar.resize(20, '.');
  char text[256];
  std::snprintf(text, sizeof text, "%s [%s] %3d%%  block %d/%d (%d blank)  %s", port.c_str(),
                bar.c_str(), static_cast<int>(fraction * 100), c.n, c.of, c.blanks,
                c.state.c_str());
  return text;
}

bool Spawn(Child& c, const FlashOptions& options, const std::string& self) {
  // The child is this same program run as a single-port flash with lines progress, so its stdout
  // is the format TakeLine reads.
  std::vector<std::string> args = {self,         "flash",
                                   "-p",         c.port,
                                   "-k",         options.kind->name,
                                   "-t",         std::to_string(options.silenceSeconds),
                                   "--progress", "lines"};
  if (options.verbosity > 0) {
    args.push_back(options.verbosity > 1 ? "-vv" : "-v");
  }
  if (!options.logDir.empty()) {
    args.insert(args.end(), {"--log-dir", options.logDir});
  }
  // Each run appends its own lines: one write per line on an O_APPEND descriptor keeps them whole.
  if (!options.report.empty()) {
    args.insert(args.end(), {"--report", options.report});
  }
  if (options.waitPortSeconds > 0) {
    args.insert(args.end(), {"--wait-port", std::to_string(options.waitPortSeconds)});
  }
  // The -- before the image lets an image whose name starts with '-' reach the child as IMAGE.
  args.insert(args.end(), {"--", options.image});
  platform::ChildStreams streams;
  streams.out = platform::ChildStream::kPipe;
  streams.err = platform::ChildStream::kPipe;
  platform::SpawnedChild spawned;
  int rc = platform::SpawnChild(args, streams, spawned);
  c.pid = spawned.pid;
  c.out = spawned.out;
  c.err = spawned.err;
  // A failed spawn marks the child failed with the port's exit code; the loops below signal and
  // wait only for pids above 0.
  if (rc != 0) {
    c.messages.push_back(c.port + ": cannot start a run: " + platform::SystemReason(rc));
    c.exitCode = ExitCodeOf(RunEnding::kPort);
    c.state = "failed";
    return false;
  }
  return true;
}

}  // namespace

int RunFlashOnPorts(const FlashOptions& options, const std::string& self) {
  // Two names of one device (a by-id link and its /dev/ttyUSB0) would be two runs into one box.
  for (size_t i = 0; i < options.ports.size(); ++i) {
    for (size_t j = i + 1; j < options.ports.size(); ++j) {
      if (platform::SameDevice(options.ports[i], options.ports[j])) {
        std::fprintf(stderr, "%s and %s name the same device: give each box's port once\n",
                     options.ports[i].c_str(), options.ports[j].c_str());
        return kExitUsage;
      }
    }
  }
  ProgressStyle style = StyleFor(options.progress);
  std::vector<Child> children(options.ports.size());
  size_t width = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    children[i].port = options.ports[i];
    width = std::max(width, children[i].port.size());
    // A failed spawn does not stop the others; its failure shows in the summary.
    Spawn(children[i], options, self);
  }

  bool forwarded = false;
  bool drawn = false;
  auto draw = [&] {
    if (style != ProgressStyle::kBar) {
      return;
    }
    if (drawn) {
      // After the first draw the cursor moves up one line per child, so the bar lines are
      // rewritten in place.
      std::fprintf(stderr, "\x1b[%zuA", children.size());
    }
    for (const auto& c : children) {
      std::fprintf(stderr, "\r\x1b[K%s\n", BarLine(c, width).c_str());
    }
    std::fflush(stderr);
    drawn = true;
  };
  draw();

  for (;;) {
    std::vector<pollfd> fds;
    // owners runs parallel to fds, so the i-th revents maps to its child and stream.
    std::vector<std::pair<Child*, bool>> owners;  // child, is stdout
    for (auto& c : children) {
      if (c.out >= 0) {
        fds.push_back({c.out, POLLIN, 0});
        owners.emplace_back(&c, true);
      }
      if (c.err >= 0) {
        fds.push_back({c.err, POLLIN, 0});
        owners.emplace_back(&c, false);
      }
    }
    // The loop ends once no child has an open pipe left.
    if (fds.empty()) {
      break;
    }
    // The terminal sends Ctrl-C to the children as well; a stop sent to this process alone is
    // passed on, once.
    if (StopSignal() != 0 && !forwarded) {
      for (auto& c : children) {
        if (c.pid > 0) {
          kill(c.pid, SIGINT);
        }
      }
      forwarded = true;
    }
    // The 250 ms timeout lets a stop be noticed and forwarded even when no child writes.
    poll(fds.data(), fds.size(), 250);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      Child& c = *owners[i].first;
      if (owners[i].second) {
        platform::ReadLines(c.out, c.outPending,
                            [&](const std::string& l) { TakeLine(c, l, style); });
      } else {
        platform::ReadLines(c.err, c.errPending, [&](const std::string& l) {
          if (style == ProgressStyle::kBar) {
            // While the bar is drawn on stderr, child messages are held until the end so they do
            // not break the redrawn lines.
            c.messages.push_back(l);
          } else {
            std::fprintf(stderr, "%s\n", l.c_str());
          }
        });
      }
    }
    draw();
  }

  int result = 0;
  for (auto& c : children) {
    if (c.pid > 0) {
      // Children are waited for only after all their pipes have closed. The first nonzero code in
      // port order becomes the result.
      c.exitCode = platform::WaitChild(c.pid);
    }
    if (c.exitCode != 0 && result == 0) {
      result = c.exitCode;
    }
  }
  if (StopSignal() != 0) {
    // A stop overrides every child's code, so an interrupted batch exits as interrupted.
    result = ExitCodeOf(RunEnding::kInterrupted);
  }

  for (const auto& c : children) {
    for (const auto& m : c.messages) {
      std::fprintf(stderr, "%s\n", m.c_str());
    }
  }
  std::string header = "port";
  header.resize(std::max<size_t>(width, 4), ' ');
  std::fprintf(stderr, "\n%s  result   blocks        time   final CRC / reason\n", header.c_str());
  for (const auto& c : children) {
    std::string port = c.port;
    port.resize(std::max<size_t>(width, 4), ' ');
    char blocks[32];
    std::snprintf(blocks, sizeof blocks, "%d/%d", c.n, c.of);
    // The time comes from the done line's seconds; a run that never finished shows "-".
    std::string time = c.seconds.empty() ? "-" : FormatDuration(std::atof(c.seconds.c_str()));
    // A row with exit code 0 shows the final CRC; any other row shows the reason from its fail
    // line.
    std::fprintf(stderr, "%s  %-7s  %-12s  %-5s  %s\n", port.c_str(),
                 c.exitCode == 0 ? "ok" : ("exit " + std::to_string(c.exitCode)).c_str(), blocks,
                 time.c_str(), c.exitCode == 0 ? c.crc.c_str() : c.reason.c_str());
  }
  std::fflush(stderr);
  return result;
}

}  // namespace wick::cli
