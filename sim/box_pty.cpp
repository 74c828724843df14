/*
 * Opens the pseudo-terminal pair on construction, or keeps the reason it could not; Vanish closes
 * the kept slave and then the master.
 */
#include "sim/box_pty.h"

#include <unistd.h>

#include "platform/pseudo_terminal.h"

namespace wick::sim {

BoxPty::BoxPty() {
  platform::PseudoTerminal pty = platform::OpenPseudoTerminal();
  if (pty.master < 0) {
    error_ = pty.error;
    return;
  }
  master_ = pty.master;
  kept_slave_ = pty.keptSlave;
  slave_path_ = pty.slavePath;
}

BoxPty::~BoxPty() {
  Vanish();
}

void BoxPty::Vanish() {
  if (master_ >= 0) {
    ReleaseKeptSlave();
    close(master_);
    master_ = -1;
  }
}

void BoxPty::ReleaseKeptSlave() const {
  // The exchange lets only the first caller close it.
  int slave = kept_slave_.exchange(-1);
  if (slave >= 0) {
    close(slave);
  }
}

}  // namespace wick::sim
