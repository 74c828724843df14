/*
 * Holds helpers shared by the subcommands. One is a CLI11 validator for a bounded number of
 * seconds. One builds hints printed after a failed parse, for values that look like options. One
 * looks up an upgrade kind from its argument and reports an unknown one on stderr.
 */
#include "cli/command.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "protocol/upgrade_kinds.h"

namespace wick::cli {

CLI::Validator SecondsWithin(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        double value = 0;
        try {
          size_t used = 0;
          value = std::stod(text, &used);
          // stod stops at the first character it cannot read, so "5s" would read as 5 with used at
          // 1; a partial read is refused instead.
          if (used != text.size()) {
            return "not a number of seconds: " + text;
          }
        } catch (const std::exception&) {
          return "not a number of seconds: " + text;
        }
        // Comparisons with nan are always false, so only the isfinite test refuses "nan".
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

std::string OptionLikeHints(const CLI::App& command) {
  auto optionLike = [](const std::string& text) { return text.size() > 1 && text[0] == '-'; };
  std::string hints;
  for (const CLI::Option* option : command.get_options()) {
    // Flags and positionals are skipped: only an option that expects a value can have swallowed
    // the next option, as -p does in `-p -k channel`.
    if (!option->nonpositional() || option->get_expected_min() == 0) {
      continue;
    }
    for (const std::string& value : option->results()) {
      if (optionLike(value)) {
        hints += option->get_name() + " took " + value +
                 " as its value, which looks like an option: was the value left out?\n";
      }
    }
  }
  // What the parser left over and that names a file, or an image by its extension.
  if (command.get_option_no_throw("IMAGE") != nullptr) {
    for (const std::string& arg : command.remaining()) {
      struct stat st {};
      // An argument counts as an image when it exists on disk or its extension maps to a kind, so
      // a missing "-x.tav" still gets the hint.
      const bool file = stat(arg.c_str(), &st) == 0 || !KindsForFile(arg).empty();
      if (optionLike(arg) && arg != "--" && file) {
        hints += "an image whose name starts with '-': write ./" + arg + " or put -- before it\n";
      }
    }
  }
  return hints;
}

const UpgradeKind* KindOfArgument(const std::string& text) {
  const UpgradeKind* kind = FindKind(text);
  if (kind == nullptr) {
    std::fprintf(stderr, "unknown kind '%s': use firmware, bootloader, module, channel or 1 to 4\n",
                 text.c_str());
  }
  return kind;
}

}  // namespace wick::cli
