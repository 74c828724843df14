/*
 * Opens a pseudo-terminal pair: the master is made, granted, unlocked, named and set raw, then the
 * slave is opened and kept.
 */
#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include "platform/system_reason.h"

namespace wick::platform {

PseudoTerminal OpenPseudoTerminal() {
  PseudoTerminal pty;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) {
    pty.error = std::string("no pseudo-terminal: ") + SystemReason();
    return pty;
  }
  char name[128];
  // Each failure after posix_openpt closes the master, so a pair with an error holds no
  // descriptor.
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    pty.error = std::string("setting up the pseudo-terminal: ") + SystemReason();
    close(master);
    return pty;
  }
  // Raw from the start, so that all 256 byte values pass even before the tool sets up its side.
  termios t{};
  // When the settings cannot be read, the master is left as the system made it.
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  int keep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keep < 0) {
    pty.error = std::string("opening ") + name + ": " + SystemReason();
    close(master);
    return pty;
  }
  pty.master = master;
  pty.keptSlave = keep;
  pty.slavePath = name;
  return pty;
}

}  // namespace wick::platform
