// The translation between the port's line settings record (DCB) and termios, with no device in
// it: what a settings record makes of a tty's attributes, what a tty's attributes read back as, and
// the baud rates termios has a speed constant for.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "platform/comm_types.h"

namespace wick::platform {

// The speed constant of a baud rate; nothing for a rate termios has no constant for.
std::optional<speed_t> SpeedForBaud(uint32_t rate);
// The baud rate of a speed constant; 0 for one that is not in the table.
uint32_t BaudForSpeed(speed_t speed);

// Makes `t` (the tty's current attributes) raw and 8-bit clean with the record's rate, data bits,
// parity, stop bits and CTS/RTS handshaking. False, with `t` not to be used, when the record asks
// for something the line cannot be set to: a rate without a speed constant, a byte size other
// than 5 to 8, an unknown parity or stop-bit value.
bool ApplyLineSettings(const DCB& dcb, termios& t);

// The settings record that a tty's attributes read back as.
DCB LineSettingsOf(const termios& t);

// Whether the attributes read back after tcsetattr carry the speed, byte size, parity and stop
// bits that were asked for: tcsetattr succeeds when any one change took.
bool LineSettingsTook(const termios& wanted, const termios& got);

}  // namespace wick::platform
