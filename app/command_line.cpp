/*
 * Reads the program's arguments in two ways: as the vector the system passes, where each helper
 * skips the program's path and matches whole arguments, and as one joined line, where the
 * registration scan finds a switch character and compares the rest of the line. BuildCommandLine
 * makes that line for ScanForRegistration, which walks it with FindSwitch. The helpers keep no
 * state, so they can be called in any order.
 */
#include "app/command_line.h"

#include <strings.h>

#include <cstring>

namespace wick::app {

namespace {

// Shared by PortArgument and FirstFileArgument, so that the port after the switch is read by one
// and not taken for a file by the other.
constexpr const char* kPortSwitch = "--port";

}  // namespace

std::string BuildCommandLine(const std::vector<std::string>& args) {
  std::string line;
  // Example: {"/usr/bin/wickflash", "-RegServer"} gives "/usr/bin/wickflash -RegServer"; an empty
  // vector gives an empty line.
  for (size_t i = 0; i < args.size(); ++i) {
    if (i != 0) {
      line += ' ';
    }
    line += args[i];
  }
  return line;
}

// Each character of text is checked against every character of set. When the last character
// matches, the result points at the terminating null, and the caller then compares an empty rest.
const char* CTavLoaderModule::FindSwitch(const char* text, const char* set) {
  for (const char* p = text; *p != '\0'; ++p) {
    for (const char* s = set; *s != '\0'; ++s) {
      if (*p == *s) {
        return p + 1;
      }
    }
  }
  return nullptr;
}

CTavLoaderModule::Registration CTavLoaderModule::ScanForRegistration(
    const std::string& commandLine) {
  static constexpr char kSwitchChars[] = "-/";
  // Each candidate is compared with the whole rest of the line: a "-" inside the program's path,
  // or a switch followed by anything, does not match, and the scan goes on after it.
  for (const char* t = FindSwitch(commandLine.c_str(), kSwitchChars); t != nullptr;
       t = FindSwitch(t, kSwitchChars)) {
    // Example: in "/opt/my-app/wickflash /RegServer" the rests after the leading "/", after the
    // "-" and after the later slashes fail, and only the final "RegServer" matches. An empty rest
    // or "regserver x" never matches.
    if (strcasecmp(t, "UnregServer") == 0) {
      return Registration::kUnregister;
    }
    if (strcasecmp(t, "RegServer") == 0) {
      return Registration::kRegister;
    }
  }
  return Registration::kNone;
}

bool HasEmbeddingSwitch(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only one leading character is skipped, so "--Embedding" compares as "-Embedding" and does
    // not match.
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) {
      continue;
    }
    const char* name = arg.c_str() + 1;
    if (strcasecmp(name, "Embedding") == 0 || strcasecmp(name, "Automation") == 0) {
      return true;
    }
  }
  return false;
}

bool HasVersionSwitch(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    // A whole-argument, case-sensitive match: "--Version" or "--version=1" is not this switch.
    if (args[i] == "--version") {
      return true;
    }
  }
  return false;
}

bool HasHelpSwitch(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      return true;
    }
  }
  return false;
}

std::string Usage() {
  return "Usage: wickflash [--port PORT] [FILE]\n"
         "       wickflash --station [FILE]\n"
         "       wickflash -RegServer | -UnregServer\n"
         "       wickflash -Embedding | -Automation\n"
         "       wickflash --help | --version\n"
         "\n"
         "The upgrade window: choose the port the box is wired to, press Connect, choose the kind "
         "of\n"
         "upgrade and press Load. FILE is an image (*.tav, *.exx, *.tvu): its kind is taken from "
         "its\n"
         "extension and its upgrade starts after the next Connect that opens the port. Every run "
         "is\n"
         "recorded in $XDG_DATA_HOME/wickflash/runs-YYYY-MM-DD.jsonl (default ~/.local/share).\n"
         "Next box (F5) upgrades the next box on the same port with the same image.\n"
         "\n"
         "Options:\n"
         "  --port PORT      connect to PORT at the start (with FILE: and upgrade the box there)\n"
         "  --station        many ports at once, a tile each; FILE is the image for every tile\n"
         "  -RegServer       register the program and its image types with the desktop, and end\n"
         "  -UnregServer     remove what -RegServer wrote, and end\n"
         "  -Embedding, -Automation\n"
         "                   show no window; wait until SIGINT or SIGTERM\n"
         "  -h, --help       print this help and end\n"
         "  --version        print the version and end\n"
         "\n"
         "The registration switches work after - or /, in any case, and only at the end of the "
         "line.\n"
         "See wickflash(1) and, for upgrades without a window, wickflash-cli(1).\n";
}

bool HasStationSwitch(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--station") {
      return true;
    }
  }
  return false;
}

std::string PortArgument(const std::vector<std::string>& args) {
  const std::string joined = std::string(kPortSwitch) + "=";
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kPortSwitch) {
      // A "--port" that is the last argument gives an empty port, the same as no switch. Only the
      // first "--port" counts.
      return i + 1 < args.size() ? args[i + 1] : std::string();
    }
    // "--port=" with nothing after it also gives an empty port.
    if (args[i].starts_with(joined)) {
      return args[i].substr(joined.size());
    }
  }
  return {};
}

std::string FirstFileArgument(const std::vector<std::string>& args) {
  static constexpr const char* kSlashSwitches[] = {"RegServer", "UnregServer", "Embedding",
                                                   "Automation"};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kPortSwitch) {
      // If "--port" is the last argument, the increment ends the loop.
      ++i;  // its port
      continue;
    }
    // Every argument starting with "-", a lone "-" included, is taken as a switch. Empty arguments
    // are skipped.
    if (arg.empty() || arg[0] == '-') {
      continue;
    }
    bool slashSwitch = false;
    if (arg[0] == '/') {
      for (const char* name : kSlashSwitches) {
        // Example: "/embedding" is a switch and is skipped, while "/home/op/image.tav" is returned
        // as the file.
        slashSwitch = slashSwitch || strcasecmp(arg.c_str() + 1, name) == 0;
      }
    }
    if (!slashSwitch) {
      return arg;
    }
  }
  return {};
}

}  // namespace wick::app
