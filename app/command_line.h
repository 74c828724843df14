// The command line of wickflash as the system gives it, and the switches looked for in it.
#pragma once

#include <string>
#include <vector>

namespace wick::app {

// The whole line: the program's path first, then each argument, joined by single spaces. An empty
// argument leaves its space, so "-RegServer" followed by "" is not a switch that ends the line.
std::string BuildCommandLine(const std::vector<std::string>& args);

// The server module of the program: it serves no classes, so all it keeps is the switch scan.
class CTavLoaderModule {
 public:
  // The position just after the first character of text that is in set, or null at the end.
  static const char* FindSwitch(const char* text, const char* set);

  // What the registration scan finds: a switch is recognised only when it runs to the end of the
  // line, compared without regard to case.
  enum class Registration { kNone, kRegister, kUnregister };
  static Registration ScanForRegistration(const std::string& commandLine);
};

// The embedding switches "Embedding" and "Automation", each a whole argument after "-" or "/", in
// any case (the arguments after the program's path).
bool HasEmbeddingSwitch(const std::vector<std::string>& args);

// "--version" among the arguments after the program's path.
bool HasVersionSwitch(const std::vector<std::string>& args);

// "--help" or "-h" among the arguments after the program's path: the usage, and no window.
bool HasHelpSwitch(const std::vector<std::string>& args);
// What --help prints: how to start the window and the station, and every switch.
std::string Usage();

// "--station" among the arguments after the program's path: the station instead of the upgrade
// window. The registration switches still take effect first.
bool HasStationSwitch(const std::vector<std::string>& args);

// The image file given on the command line (wickflash FILE, as the desktop starts it): the first
// argument after the program's path that is not a switch, or empty. A switch starts with "-", or
// is "/" followed by the name of one of the program's own switches; any other argument, "/" paths
// included, is a file. The port after --port is not a file.
std::string FirstFileArgument(const std::vector<std::string>& args);

// The port of "--port PORT" or "--port=PORT" (the window connects to it at the start), or empty.
std::string PortArgument(const std::vector<std::string>& args);

}  // namespace wick::app
