// Who a tile's port is: whether two names lead to one device, whether it is there, and the short
// name a line reads on the tile. The station asks the first two of these only, and they ask the
// platform: COMn, bare names, by-id and by-path names and links all resolve as the session's.
#pragma once

#include <QString>
#include <string>

namespace wick::ui {

// Whether two port names lead to one device (the same device node, else the same file, else the
// same name): two tiles on one device would fight over one box.
bool SamePort(const std::string& a, const std::string& b);

// Whether the port leads to something now (a link whose device is gone does not).
bool PortPresent(const std::string& port);

// The tile's name: a hub's socket from a by-path name ("usb 1.4", "usb 1.4:1.2" for the third
// port of a multi-port adapter), the adapter from a by-id name ("FTDI FT4232H A10K if02"), the
// link's or device's own name otherwise ("ttyUSB0", "bench-3"), with its folder when the name alone
// is a bare number ("pts/3").
QString TileName(const std::string& port);

}  // namespace wick::ui
