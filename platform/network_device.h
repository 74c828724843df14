// A port of a serial device server as a SerialDevice: a TCP connection that carries the line's
// bytes as they are (tcp://), or Telnet with RFC 2217 COM-port control (rfc2217://), where the
// device sets the line, drives DTR and RTS, purges the server's buffer, doubles 0xFF in what it
// writes and takes Telnet's commands out of what it reads.
#pragma once

#include <chrono>
#include <memory>

#include "platform/port_address.h"
#include "platform/serial_device.h"

namespace wick::platform {

// How long the server may take to answer the COM-port option and the line settings, which the run
// needs.
inline constexpr std::chrono::milliseconds kNegotiationBound{3000};
// How long an answer to SET-CONTROL or PURGE-DATA is waited for. A server whose port has no modem
// lines (ser2net in front of a pseudo-terminal) does not answer SET-CONTROL at all: its first
// missing answer is traced, and later ones are not waited for.
inline constexpr std::chrono::milliseconds kControlAnswerBound{300};
// A server that turns a client away (ser2net's "Port already in use") closes the connection as it
// comes; a raw port waits this long after connecting to tell such a refusal from a port taken.
inline constexpr std::chrono::milliseconds kTurnedAwayWindow{200};
// The most time a connection whose server stopped answering (a dead network, a server switched off)
// stays up: then the line is lost with ETIMEDOUT. Keepalive probes find it when nothing is being
// sent.
inline constexpr std::chrono::milliseconds kDeadConnectionLimit{5000};

// Opens a network port (address.IsNetwork()). Always returns a device: one whose connection or
// negotiation failed reports IsValid false and the reason in LastError (an errno, or one of
// net_connect.h's kNet... codes).
std::unique_ptr<SerialDevice> OpenNetworkDevice(const PortAddress& address);

// A device that did not open, for `error`.
std::unique_ptr<SerialDevice> UnopenedDevice(int error);

}  // namespace wick::platform
