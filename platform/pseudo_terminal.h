// A pseudo-terminal pair, as the simulated box and the tests use one: the master side plays the
// box, the slave side is the device the tool opens.
#pragma once

#include <string>

namespace wick::platform {

struct PseudoTerminal {
  int master = -1;     // non-blocking, close-on-exec, raw: all 256 byte values pass unchanged
  int keptSlave = -1;  // a slave descriptor held open (see OpenPseudoTerminal)
  std::string slavePath;
  std::string error;  // why there is no pair, when master is -1
};

// Opens a pair. Without an open slave the master reports a hang-up before the tool has opened its
// side, so one slave descriptor is kept open; whoever plays the box closes it once the tool has
// spoken, so that the tool closing its side shows on the master as a hang-up.
PseudoTerminal OpenPseudoTerminal();

}  // namespace wick::platform
