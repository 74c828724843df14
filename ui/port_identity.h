// Who a tile's port is: whether two names lead to one port, whether it is there, and the short
// name a line reads on the tile. The first two ask the platform (platform/port_address.h): COMn,
// bare names, by-id and by-path names, links and device servers' addresses all resolve as the
// session's.
#pragma once

#include <QString>
#include <string>

namespace wick::ui {

// Whether two port names lead to one port (platform::SamePort): two tiles on one port would fight
// over one box.
bool SamePort(const std::string& a, const std::string& b);

// Whether the port leads to something now (a link whose device is gone does not); a device
// server's port when its server takes a connection. Never waits: a server is asked on a thread of
// its own (platform::PresenceWatch), and its last answer given.
bool PortPresent(const std::string& port);

// The tile's name: a hub's socket from a by-path name ("usb 1.4", "usb 1.4:1.2" for the third
// port of a multi-port adapter), the adapter from a by-id name ("FTDI FT4232H A10K if02"), the
// link's or device's own name otherwise ("ttyUSB0", "bench-3"), with its folder when the name alone
// is a bare number ("pts/3"); a device server's port by its host and port ("rack-3:2001").
QString TileName(const std::string& port);

}  // namespace wick::ui
