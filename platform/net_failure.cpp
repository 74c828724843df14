// Why a device server's port did not open, in words, with what to do.
#include <cstdio>
#include <cstring>

#include "platform/net_connect.h"
#include "platform/network_device.h"
#include "platform/open_failure.h"
#include "platform/port_address.h"
#include "platform/system_reason.h"

namespace wick::platform {

namespace {

// Milliseconds become seconds through %g, so 5000 gives "5 s" and 1500 gives "1.5 s".
std::string Seconds(std::chrono::milliseconds bound) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(bound.count()) / 1000);
  return text;
}

}  // namespace

// Each message is "cannot open <given>: " followed by the reason chosen from the error and what to
// check. An error of 0 gives "it did not open", and any error not listed gives the system's
// reason.
std::string ExplainNetworkFailure(const PortAddress& a, int error) {
  const std::string text = "cannot open " + a.given + ": ";
  const std::string server = a.HostPort();
  const std::string running = "Check the port number, and that the device server at " + a.host +
                              " runs and has a serial port set up on TCP port " +
                              std::to_string(a.port) + ".";
  switch (error) {
    case kNetNameUnknown:
      return text + "the host name " + a.host +
             " is not known. Check its spelling, or give the device server's address instead "
             "(such as 192.0.2.10).";
    case kNetNameLookupFailed:
      return text + "the host name " + a.host +
             " could not be looked up now (no name server answered). Check the network, or give "
             "the device server's address instead.";
    case kNetClosedAtOnce: {
      // This is looked up under the same PortKey of the given address that the device noted the
      // words under. It is empty when the server sent nothing printable.
      const std::string said = ServerWords(PortKey(a.given));
      return text + "the server at " + server + " closed the connection as soon as it was made" +
             (said.empty() ? ". Another client may hold the port (ser2net says \"Port already in "
                             "use\")"
                           : ", saying \"" + said + "\". Another client may hold the port") +
             ": close it, then try again. Otherwise the server cannot open its serial device, or "
             "takes no client from this machine: see its set-up.";
    }
    case kNetOptionRefused:
      return text + "the server at " + server +
             " refused COM-port control (RFC 2217). If the port passes raw bytes, name it "
             "tcp://" +
             server +
             "; otherwise turn RFC 2217 on for it (ser2net: accepter: "
             "telnet(rfc2217),tcp," +
             std::to_string(a.port) + ").";
    // kNegotiationBound is shown in seconds through Seconds.
    case kNetNoOptionAnswer:
      return text + "the server at " + server +
             " did not answer the offer of COM-port control (RFC 2217) within " +
             Seconds(kNegotiationBound) +
             ": it does not speak Telnet. If the port passes raw "
             "bytes, name it tcp://" +
             server + ".";
    case kNetSettingsRefused:
      return text + "the server at " + server + " did not take the line settings (" + kBoxLineText +
             ", no flow control) within " + Seconds(kNegotiationBound) +
             ". Check the port's set-up on the device server.";
    case ECONNREFUSED:
      return text + "the server at " + server + " refused the connection (" + SystemReason(error) +
             "). " + running;
    // The wait shown is kConnectBound, which gives "5 s".
    case ETIMEDOUT:
      return text + "no answer from " + server + " within " + Seconds(kConnectBound) + " (" +
             SystemReason(error) +
             "). Check that the device server is on and reachable from this machine (network "
             "cable, address, firewall).";
    // EPIPE is worded with ECONNRESET's reason, so both give the same message.
    case ECONNRESET:
    case EPIPE:
      return text + "the server at " + server + " broke the connection off (" +
             SystemReason(ECONNRESET) + "). " + running;
    // These errors point at this machine's network or the address, so the device server's set-up
    // is not mentioned.
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return text + SystemReason(error) + ". Check this machine's network and the address " +
             a.host + ".";
    default:
      return text + (error == 0 ? std::string("it did not open") : SystemReason(error)) + ".";
  }
}

// The caller passes the waited time in seconds, which %g prints as given, such as 2.5 or 10.
std::string ExplainAbsentServer(const PortAddress& a, double seconds) {
  char waited[32];
  std::snprintf(waited, sizeof waited, "%g", seconds);
  return "cannot open " + a.given + ": the device server at " + a.HostPort() +
         " did not take a connection within " + waited +
         " s. Check that it is on and reachable, and the port number.";
}

}  // namespace wick::platform
