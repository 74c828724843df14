/*
 * Translates between the line settings record and termios attributes. A table of rates with speed
 * constants is searched linearly in both directions. ApplyLineSettings writes a record into
 * attributes, LineSettingsOf reads attributes back into a record, and LineSettingsTook compares
 * what was asked for with what the driver kept.
 */
#include "platform/termios_settings.h"

namespace wick::platform {
namespace {

struct BaudEntry {
  uint32_t rate;
  speed_t code;
};

// Only exact rates match. A rate that is not listed, such as 14400, makes SpeedForBaud give
// nothing and ApplyLineSettings fail.
constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1500000, B1500000},
    {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

}  // namespace

std::optional<speed_t> SpeedForBaud(uint32_t rate) {
  for (const auto& b : kBauds) {
    if (b.rate == rate) {
      return b.code;
    }
  }
  return std::nullopt;
}

uint32_t BaudForSpeed(speed_t speed) {
  for (const auto& b : kBauds) {
    if (b.code == speed) {
      return b.rate;
    }
  }
  // LineSettingsOf stores this 0 as the baud rate of a speed that is not in the table.
  return 0;
}

// The line always becomes raw and 8-bit clean, whatever it was before: the exchange carries binary
// image data, so XON/XOFF, input parity marking and every character translation stay off even
// where the settings record asks for them.
bool ApplyLineSettings(const DCB& dcb, termios& t) {
  std::optional<speed_t> speed = SpeedForBaud(dcb.BaudRate);
  if (!speed) {
    return false;
  }
  cfmakeraw(&t);
  // cfmakeraw leaves IXOFF, IXANY and INPCK as they were, so they are cleared here. IGNBRK makes a
  // break on the line get dropped instead of read as a byte.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP);
  t.c_iflag |= IGNBRK;
  // Every framing bit is cleared so that the switches below set them from nothing. CRTSCTS stays
  // off unless it is asked for further down. CLOCAL keeps the port from waiting on carrier detect,
  // and CREAD turns the receiver on.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  switch (dcb.ByteSize) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    case 8:
      t.c_cflag |= CS8;
      break;
    default:
      return false;
  }
  switch (dcb.Parity) {
    case NOPARITY:
      break;
    case ODDPARITY:
      t.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      t.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      // With CMSPAR set, PARODD picks mark parity, where the parity bit is always 1, and leaving
      // it clear gives space parity.
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SPACEPARITY:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  // termios has no one and a half stop bits: two is the nearest.
  if (dcb.StopBits == ONE5STOPBITS || dcb.StopBits == TWOSTOPBITS) {
    t.c_cflag |= CSTOPB;
  } else if (dcb.StopBits != ONESTOPBIT) {
    return false;
  }
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
    t.c_cflag |= CRTSCTS;
  }
  // With VMIN and VTIME both 0, a read returns at once with whatever is waiting, even nothing.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, *speed);
  cfsetospeed(&t, *speed);
  return true;
}

DCB LineSettingsOf(const termios& t) {
  DCB dcb;
  // Only the output speed is read back, since ApplyLineSettings sets both speeds to the same
  // value.
  dcb.BaudRate = BaudForSpeed(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }
  if (!(t.c_cflag & PARENB)) {
    dcb.Parity = NOPARITY;
  } else if (t.c_cflag & CMSPAR) {
    dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  } else {
    dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  }
  // One and a half stop bits were stored as CSTOPB, so they read back as two.
  dcb.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
  dcb.fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  dcb.fParity = (t.c_iflag & INPCK) ? 1 : 0;
  return dcb;
}

bool LineSettingsTook(const termios& wanted, const termios& got) {
  // Only speed, byte size, parity and stop bits are compared, not CMSPAR, CRTSCTS or the input
  // flags. For example, asking for 921600 when the driver kept 115200 gives false.
  constexpr tcflag_t kFraming = PARENB | PARODD | CSTOPB;
  return cfgetospeed(&got) == cfgetospeed(&wanted) &&
         (got.c_cflag & CSIZE) == (wanted.c_cflag & CSIZE) &&
         (got.c_cflag & kFraming) == (wanted.c_cflag & kFraming);
}

}  // namespace wick::platform
