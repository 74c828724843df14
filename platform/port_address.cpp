#include "platform/port_address.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/net_connect.h"
#include "platform/port_names.h"

namespace wick::platform {

namespace {

constexpr std::string_view kSeparator = "://";

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool HostChar(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
}
bool Ipv6Char(unsigned char c) {
  return std::isxdigit(c) != 0 || c == ':' || c == '.';
}

// The text of an error: the address, what is wrong, and how it is written.
std::string Wrong(std::string_view text, const std::string& what) {
  return std::string(text) + ": " + what +
         "; a device server's port is tcp://HOST:PORT (raw bytes) or rfc2217://HOST:PORT (Telnet "
         "COM-port control), as in rfc2217://192.0.2.10:2001";
}

std::optional<PortAddress> ParseNetwork(std::string_view text, std::string& error) {
  const size_t sep = text.find(kSeparator);
  const std::string scheme = Lower(text.substr(0, sep));
  PortAddress a;
  a.given = std::string(text);
  if (scheme == "tcp" || scheme == "socket") {
    a.kind = PortKind::kTcp;
  } else if (scheme == "rfc2217") {
    a.kind = PortKind::kRfc2217;
  } else {
    error = Wrong(text, "\"" + scheme + "://\" is not a kind of port this program knows");
    return std::nullopt;
  }
  std::string_view rest = text.substr(sep + kSeparator.size());
  if (!rest.empty() && rest.back() == '/') {
    rest.remove_suffix(1);
  }
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      error = Wrong(text, "the IPv6 address has no closing ']'");
      return std::nullopt;
    }
    a.host = std::string(rest.substr(1, close - 1));
    // A zone (fe80::1%eth0) names the interface: its name is not hex.
    const size_t zone = a.host.find('%');
    // Only the part before '%' is checked for hex digits, colons and dots. With no '%', find
    // returns npos and substr keeps the whole host. The zone name itself is not checked, and "[]"
    // fails on the empty host.
    const std::string_view address = std::string_view(a.host).substr(0, zone);
    if (a.host.empty() || !std::all_of(address.begin(), address.end(), [](char c) {
          return Ipv6Char(static_cast<unsigned char>(c));
        })) {
      error = Wrong(text, "\"" + a.host + "\" is not an IPv6 address");
      return std::nullopt;
    }
    rest.remove_prefix(close + 1);
    if (rest.empty()) {
      error = Wrong(text, "no port number");
      return std::nullopt;
    }
    if (rest.front() != ':') {
      error = Wrong(text, "the address is followed by \"" + std::string(rest) +
                              "\" where the port number belongs");
      return std::nullopt;
    }
    portText = rest.substr(1);
  } else {
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      error = Wrong(text, rest.empty() ? "no host" : "no port number");
      return std::nullopt;
    }
    // Without brackets exactly one colon is allowed, so an unbracketed IPv6 address is caught here
    // rather than split at its first colon.
    if (rest.find(':', colon + 1) != std::string_view::npos) {
      error = Wrong(text, "an IPv6 address goes in brackets, as in tcp://[fd00::7]:2000");
      return std::nullopt;
    }
    a.host = std::string(rest.substr(0, colon));
    portText = rest.substr(colon + 1);
    if (a.host.empty()) {
      error = Wrong(text, "no host");
      return std::nullopt;
    }
    if (!std::all_of(a.host.begin(), a.host.end(),
                     [](char c) { return HostChar(static_cast<unsigned char>(c)); })) {
      error = Wrong(text, "\"" + a.host + "\" is not a host name or address");
      return std::nullopt;
    }
  }
  if (portText.empty()) {
    error = Wrong(text, "no port number");
    return std::nullopt;
  }
  unsigned long number = 0;
  for (char c : portText) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      error = Wrong(text, "\"" + std::string(portText) +
                              "\" is not a port number (nothing may follow the number)");
      return std::nullopt;
    }
    // The value saturates at 100000, so a long run of digits cannot overflow and still ends above
    // 65535. For example, "99999999" stops at 100000 and is rejected below. Leading zeros are
    // accepted: "0080" gives 80.
    number = std::min<unsigned long>(number * 10 + static_cast<unsigned long>(c - '0'), 100000);
  }
  if (number == 0 || number > 65535) {
    error = Wrong(text, "the port number must be 1 to 65535");
    return std::nullopt;
  }
  a.port = static_cast<uint16_t>(number);
  return a;
}

}  // namespace

std::string PortAddress::HostPort() const {
  if (!IsNetwork()) {
    return device;
  }
  // A colon in the host can only come from the bracketed form, because HostChar rejects ':'. The
  // brackets are put back, as in "[fd00::7]:2001".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool LooksLikeNetworkAddress(std::string_view text) {
  const size_t sep = text.find(kSeparator);
  if (sep == std::string_view::npos || sep == 0 ||
      std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return false;
  }
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
}

std::optional<PortAddress> ParsePortAddress(std::string_view text, std::string& error) {
  // error is emptied so that it is empty on every successful return. Device names never fail to
  // parse.
  error.clear();
  if (LooksLikeNetworkAddress(text)) {
    return ParseNetwork(text, error);
  }
  PortAddress a;
  a.given = std::string(text);
  a.device = DevicePathForPort(text);
  return a;
}

// A malformed address keys on its raw text, so two malformed names match only when they are
// identical.
std::string PortKey(const std::string& port) {
  std::string error;
  const std::optional<PortAddress> a = ParsePortAddress(port, error);
  if (!a) {
    return port;
  }
  if (a->IsNetwork()) {
    return "net " + Lower(a->host) + ":" + std::to_string(a->port);
  }
  struct stat st {};
  // Only a character device keys on its device number. For a pty slave the devpts filesystem's
  // st_dev is added, so /dev/pts/3 in two devpts instances gives two keys.
  if (stat(a->device.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    std::string key =
        "dev " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (IsPtySlave(st)) {
      key += " on " + std::to_string(st.st_dev);
    }
    return key;
  }
  // A device that is not there (pulled) is known by its path; a link's target still counts.
  char real[PATH_MAX];
  // realpath fails when any part of the path is missing. The path is then only cleaned as text:
  // "/dev/../dev/ttyUSB9" becomes "/dev/ttyUSB9".
  if (realpath(a->device.c_str(), real) != nullptr) {
    return real;
  }
  return std::filesystem::path(a->device).lexically_normal().string();
}

// Unix 98 pseudo-terminal slaves have majors 136 to 143.
bool IsPtySlave(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

bool SamePort(const std::string& a, const std::string& b) {
  return PortKey(a) == PortKey(b);
}

// A malformed address is never present. For a device, stat follows links, so a by-id link whose
// node is gone counts as absent.
bool PortPresent(const std::string& port, std::chrono::milliseconds bound) {
  std::string error;
  const std::optional<PortAddress> a = ParsePortAddress(port, error);
  if (!a) {
    return false;
  }
  if (!a->IsNetwork()) {
    struct stat st {};
    return stat(a->device.c_str(), &st) == 0;
  }
  // A port this process already has open counts as present without opening a second connection to
  // its server.
  if (NetworkPortOpenHere(PortKey(port))) {
    return true;
  }
  int connectError = 0;
  const int fd = ConnectTcp(a->host, a->port, bound, connectError);
  if (fd < 0) {
    return false;
  }
  // Only the success of the connect matters, so the probe socket is closed at once.
  close(fd);
  return true;
}

}  // namespace wick::platform
