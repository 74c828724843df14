// A TCP connection to a serial device server: made with a bounded wait, with the reasons it can
// fail that have no errno of their own, and the ports this process has open.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace wick::platform {

// Reasons a network port fails that no errno names, as a device's LastError reports them; above
// every errno, so that the two never meet.
inline constexpr int kNetNameUnknown = 10001;       // the host name is not known
inline constexpr int kNetNameLookupFailed = 10002;  // the name could not be looked up now
inline constexpr int kNetClosedAtOnce = 10003;      // the server closed the connection as it came
inline constexpr int kNetOptionRefused = 10004;     // the server refused RFC 2217 COM-port control
inline constexpr int kNetNoOptionAnswer = 10005;    // no answer to it: not a Telnet server
inline constexpr int kNetSettingsRefused = 10006;   // the server did not take the line settings
inline constexpr int kNetBadAddress = 10007;        // the address is malformed (ParsePortAddress)

// Whether an error is one of the above.
bool IsNetworkError(int error);

// How long a connection may take to be made.
inline constexpr std::chrono::milliseconds kConnectBound{5000};

// Connects to host:port within `bound` (the name lookup takes the resolver's own time), trying each
// address the name has. A non-blocking, close-on-exec socket, or -1 with `error` set: an errno
// (ECONNREFUSED, ETIMEDOUT, ENETUNREACH, ...) or kNetNameUnknown / kNetNameLookupFailed.
int ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds bound, int& error);

// The network ports this process has open, by PortKey: a presence probe does not connect to them
// (the server would turn the probe away, or kick the run off).
void MarkNetworkPortOpen(const std::string& key, bool open);
bool NetworkPortOpenHere(const std::string& key);

// What the server of a port (by PortKey) said as it closed a connection at once (kNetClosedAtOnce),
// for the words of the failure; the last time only.
void NoteServerWords(const std::string& key, const std::string& text);
std::string ServerWords(const std::string& key);

}  // namespace wick::platform
