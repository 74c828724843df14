#include "cli/command.h"

#include <cmath>
#include <cstdio>

#include "platform/port_address.h"
#include "protocol/upgrade_kinds.h"

namespace wick::cli {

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

CLI::Validator PortAddressCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string error;
        return platform::ParsePortAddress(text, error) ? std::string() : error;
      },
      "", "PortAddressCheck");
}

bool ModeOfKind(const std::string& text, int32_t& mode) {
  const UpgradeKind* kind = FindKind(text);
  if (kind == nullptr) {
    std::fprintf(stderr, "unknown kind '%s': use firmware, bootloader, module, channel or 1 to 4\n",
                 text.c_str());
    return false;
  }
  mode = kind->mode;
  return true;
}

}  // namespace wick::cli
