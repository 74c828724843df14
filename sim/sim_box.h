// The simulated set-top box: plays the box's side of an upgrade run on an open line (a
// pseudo-terminal master or a serial device) and checks every byte the tool sends against what the
// protocol asks of it. wickbox is a thin program around it; the tests drive it directly.
//
// Its parts: the line (box_line), the pseudo-terminal (box_pty), the headers on the wire
// (box_wire), what the box expects of a transfer (box_expectations), the run itself (box), its
// faults (box_faults) and its modes (box_modes), all set by BoxOptions (box_options).
#pragma once

#include <stop_token>

#include "sim/box_options.h"
#include "sim/box_pty.h"

namespace wick::sim {

// Plays the box on an open file descriptor (a pty master or a serial device), until the run ends or
// fails. Puts the descriptor into non-blocking mode; it stays the caller's. When vanishAfterBlocks
// closes the line, the descriptor is left pointing at /dev/null, so that closing it later is
// still safe.
BoxResult RunBox(int fd, const BoxOptions& options, std::stop_token stop = {});
// The same on a BoxPty's master (RunBox(pty.master(), ...)): the pair's kept slave descriptor is
// closed once the tool's first byte has arrived, so that the tool closing its side shows as a
// hang-up.
BoxResult RunBox(BoxPty::Master master, const BoxOptions& options, std::stop_token stop = {});

}  // namespace wick::sim
