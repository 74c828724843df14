// A port as the operator names it, parsed once: a serial device of this machine, or a port of a
// serial device server on the network. Every front end asks here whether two names are one port
// and whether a port is there.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wick::platform {

enum class PortKind {
  kDevice,   // a serial device here: /dev/ttyUSB0, ttyUSB0, COM1, a by-id or by-path link
  kTcp,      // tcp://host:port (socket:// the same): the server passes the line's bytes as they are
  kRfc2217,  // rfc2217://host:port: Telnet with the COM-port control of RFC 2217
};

struct PortAddress {
  PortKind kind = PortKind::kDevice;
  std::string given;   // the text as given: what records and messages name
  std::string device;  // kDevice: the device path (COMn and bare names resolved, see port_names.h)
  std::string host;    // a network port: the host name or address, an IPv6 one without brackets
  uint16_t port = 0;   // a network port: the server's TCP port

  bool IsNetwork() const { return kind != PortKind::kDevice; }
  // A network port named short: "rack-3:2001", "[fd00::7]:2001". A device: its path.
  std::string HostPort() const;
};

// Parses a port name. Text of the form scheme://... is a network port: tcp://host:port or
// socket://host:port (raw), rfc2217://host:port (Telnet COM-port control); the scheme in any case,
// an IPv6 address in brackets, at most a trailing '/'. Any other text is a device
// (DevicePathForPort). nullopt for a malformed network address (unknown scheme, no host, no port,
// port 0 or above 65535, anything after the port), with the reason and an example in `error`.
std::optional<PortAddress> ParsePortAddress(std::string_view text, std::string& error);

// Whether text is meant as a network address (scheme://...), well formed or not.
bool LooksLikeNetworkAddress(std::string_view text);

// The port's identity: two names with the same key are one port. A device: its device number
// ("dev 188:0", links followed), else the real path of what it names, else its path made plain (a
// device not there: pulled, or not plugged in yet); so COM1, ttyS0, /dev/ttyS0 and a by-id link to
// it are one port. A pseudo-terminal's key names its devpts instance too: each (a container's, a
// chroot's) numbers its own from 0. A network port: "net host:port", the host in lower case,
// whatever the scheme (tcp:// and rfc2217:// to one server port are one port). Names are not looked
// up: localhost and 127.0.0.1 are two keys. A malformed address is its own text.
std::string PortKey(const std::string& port);

// Whether a node is a Unix 98 pseudo-terminal's slave side (/dev/pts/N).
bool IsPtySlave(const struct stat& st);

// Whether two port names are one port (the same PortKey).
bool SamePort(const std::string& a, const std::string& b);

// How long a presence probe waits for a server to answer.
inline constexpr std::chrono::milliseconds kPresenceBound{1000};

// Whether the port is there now. A device: it exists (a link whose device is gone is not). A
// network port: this process has it open, or its server accepts a connection within `bound` (closed
// again at once; a server set to kick its old user off kicks another client's run with it). Waits
// up to `bound` (and the name lookup) for a network port: a window's thread asks PresenceWatch
// instead.
bool PortPresent(const std::string& port, std::chrono::milliseconds bound = kPresenceBound);

}  // namespace wick::platform
