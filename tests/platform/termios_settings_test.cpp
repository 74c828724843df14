/*
 * Checks how a serial record in the Windows DCB form is turned into POSIX termios attributes and
 * read back again. Each case starts from a cooked terminal, so ApplyLineSettings has to clear
 * echo, canonical input and the byte translations itself, not find them already off.
 * LineSettingsOf turns the applied termios back into a record, which the tests compare with the
 * record that was asked for. LineSettingsTook compares a wanted termios with a later read-back on
 * speed and framing only. SpeedForBaud and BaudForSpeed are checked as a mapping that must give
 * the same rate back in both directions.
 */
#include "platform/termios_settings.h"

#include <gtest/gtest.h>

namespace wick::platform {
namespace {

// A tty's attributes as a cooked terminal has them: echo, canonical input, translations, XON/XOFF
// and input parity checking on, so that whatever survives a translation shows.
termios CookedTerminal() {
  // Value-initialised, so every flag and control character not set below is zero, and any bit a
  // case finds set came from here or from the code under test.
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
  t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  // Input and output speed both start at B9600, so a case that expects its own speed shows that
  // both were overwritten.
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

// Fills only the four framing fields; the handshake and flow fields are set by the callers that
// test them.
DCB Settings(uint32_t baud, uint8_t size, uint8_t parity, uint8_t stop) {
  DCB dcb;
  dcb.BaudRate = baud;
  dcb.ByteSize = size;
  dcb.Parity = parity;
  dcb.StopBits = stop;
  return dcb;
}

// One round trip: the record handed in, the speed and framing bits it must give, and the record
// LineSettingsOf must return, which can differ from the one asked for.
struct Framing {
  const char* name;
  DCB asked;
  speed_t speed;
  tcflag_t cflag;  // of CSIZE, PARENB, PARODD, CMSPAR, CSTOPB, CRTSCTS
  DCB readBack;    // rate, size, parity, stop bits, handshake
};

TEST(TermiosSettings, EachRecordBecomesItsFramingAndReadsBackAsItself) {
  DCB handshake = Settings(57600, 8, NOPARITY, ONESTOPBIT);
  handshake.fRtsControl = RTS_CONTROL_HANDSHAKE;
  // RTS handshake asked for alone comes back with CTS output flow on too, because both are carried
  // by the one CRTSCTS bit; ctsOnly sets that bit from the other side and reads back the same.
  DCB handshakeBack = handshake;
  handshakeBack.fOutxCtsFlow = 1;
  DCB ctsOnly = Settings(57600, 8, NOPARITY, ONESTOPBIT);
  ctsOnly.fOutxCtsFlow = 1;
  // Without CRTSCTS the cases expect RTS to read back as enabled, whatever the record left in
  // fRtsControl.
  auto enabled = [](DCB dcb) {
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return dcb;
  };
  const Framing cases[] = {
      {"115200 8N1", Settings(115200, 8, NOPARITY, ONESTOPBIT), B115200, CS8,
       enabled(Settings(115200, 8, NOPARITY, ONESTOPBIT))},
      {"9600 7E1", Settings(9600, 7, EVENPARITY, ONESTOPBIT), B9600, CS7 | PARENB,
       enabled(Settings(9600, 7, EVENPARITY, ONESTOPBIT))},
      {"300 6O2", Settings(300, 6, ODDPARITY, TWOSTOPBITS), B300, CS6 | PARENB | PARODD | CSTOPB,
       enabled(Settings(300, 6, ODDPARITY, TWOSTOPBITS))},
      {"50 5M1", Settings(50, 5, MARKPARITY, ONESTOPBIT), B50, CS5 | PARENB | PARODD | CMSPAR,
       enabled(Settings(50, 5, MARKPARITY, ONESTOPBIT))},
      {"4000000 8S1", Settings(4000000, 8, SPACEPARITY, ONESTOPBIT), B4000000,
       CS8 | PARENB | CMSPAR, enabled(Settings(4000000, 8, SPACEPARITY, ONESTOPBIT))},
      // termios has no one and a half stop bits; two is the nearest and reads back as two.
      {"1.5 stop bits", Settings(19200, 8, NOPARITY, ONE5STOPBITS), B19200, CS8 | CSTOPB,
       enabled(Settings(19200, 8, NOPARITY, TWOSTOPBITS))},
      {"RTS handshake", handshake, B57600, CS8 | CRTSCTS, handshakeBack},
      {"CTS flow alone", ctsOnly, B57600, CS8 | CRTSCTS, handshakeBack},
  };
  // HUPCL from the cooked start lies outside this mask, so whether ApplyLineSettings keeps it is
  // not checked here.
  constexpr tcflag_t kFramingBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  for (const Framing& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cooked terminal for each case, so no bits carry over from the case before.
    termios t = CookedTerminal();
    ASSERT_TRUE(ApplyLineSettings(c.asked, t));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & kFramingBits, c.cflag);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD) << "modem lines ignored, receiver on";

    DCB back = LineSettingsOf(t);
    EXPECT_EQ(back.BaudRate, c.readBack.BaudRate);
    EXPECT_EQ(back.ByteSize, c.readBack.ByteSize);
    EXPECT_EQ(back.Parity, c.readBack.Parity);
    EXPECT_EQ(back.StopBits, c.readBack.StopBits);
    EXPECT_EQ(back.fOutxCtsFlow, c.readBack.fOutxCtsFlow);
    EXPECT_EQ(back.fRtsControl, c.readBack.fRtsControl);
    // A termios compared with itself must pass, including the 1.5 stop bit case whose asked and
    // read-back records differ.
    EXPECT_TRUE(LineSettingsTook(t, t));
  }
}

// The exchange carries binary image data: whatever the record or the terminal had, no byte is
// translated, dropped, marked or held back, and a read returns at once with what is there.
TEST(TermiosSettings, TheLineBecomesRawAndEightBitCleanWhateverTheRecordAsks) {
  // Asks for XON/XOFF both ways and parity checking, all of which the raw line must drop.
  DCB asks = Settings(115200, 8, EVENPARITY, ONESTOPBIT);
  asks.fOutX = 1;
  asks.fInX = 1;
  asks.fParity = 1;
  termios t = CookedTerminal();
  ASSERT_TRUE(ApplyLineSettings(asks, t));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | ICRNL | BRKINT), 0u);
  // With IGNBRK set, the driver discards a break condition instead of passing it on as input.
  EXPECT_NE(t.c_iflag & IGNBRK, 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  // VMIN 0 with VTIME 0 makes a read poll: it returns at once with whatever is queued, which may
  // be nothing.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  DCB back = LineSettingsOf(t);
  EXPECT_EQ(back.fOutX, 0u);
  EXPECT_EQ(back.fInX, 0u);
  EXPECT_EQ(back.fParity, 0u);
  // Read back from the cooked terminal itself, the same flags show as on.
  DCB cooked = LineSettingsOf(CookedTerminal());
  // The same three flags read 0 from the applied terminal and 1 from the cooked one, so
  // LineSettingsOf takes them from the terminal's input flags and not from any stored record.
  EXPECT_EQ(cooked.fOutX, 1u);
  EXPECT_EQ(cooked.fInX, 1u);
  EXPECT_EQ(cooked.fParity, 1u);
}

TEST(TermiosSettings, RecordsTheLineCannotTakeAreRefused) {
  const struct {
    const char* name;
    DCB dcb;
  } cases[] = {
      {"a rate without a speed constant", Settings(12345, 8, NOPARITY, ONESTOPBIT)},
      {"rate 0", Settings(0, 8, NOPARITY, ONESTOPBIT)},
      {"4 data bits", Settings(9600, 4, NOPARITY, ONESTOPBIT)},
      {"9 data bits", Settings(9600, 9, NOPARITY, ONESTOPBIT)},
      {"parity 5", Settings(9600, 8, 5, ONESTOPBIT)},
      {"stop bits 3", Settings(9600, 8, NOPARITY, 3)},
  };
  for (const auto& c : cases) {
    termios t = CookedTerminal();
    // Only the refusal is checked; what a refused call leaves in t is not.
    EXPECT_FALSE(ApplyLineSettings(c.dcb, t)) << c.name;
  }
}

TEST(TermiosSettings, BaudRatesAndSpeedConstantsMapBothWays) {
  // Each rate must map to a constant and back to the same number, so no listed rate reads back
  // rounded to a neighbour.
  for (uint32_t rate : {50u, 134u, 1800u, 9600u, 38400u, 115200u, 576000u, 921600u, 4000000u}) {
    std::optional<speed_t> speed = SpeedForBaud(rate);
    ASSERT_TRUE(speed) << rate;
    EXPECT_EQ(BaudForSpeed(*speed), rate);
  }
  EXPECT_EQ(SpeedForBaud(115200), B115200);
  // Rate 0 gets no constant even though B0 exists, and B0 read back is 0, so a hang-up never
  // passes for a usable rate.
  EXPECT_FALSE(SpeedForBaud(0));
  EXPECT_FALSE(SpeedForBaud(14400));
  EXPECT_EQ(BaudForSpeed(B0), 0u) << "hang-up is not a rate";
}

// The driver may take some changes and not others; only a read-back shows which.
TEST(TermiosSettings, ARefusedSpeedSizeParityOrStopBitShowsInTheReadBack) {
  termios wanted = CookedTerminal();
  // The wanted state is 115200 8E2, so each refusal below changes exactly one field away from it.
  ASSERT_TRUE(ApplyLineSettings(Settings(115200, 8, EVENPARITY, TWOSTOPBITS), wanted));
  const struct {
    const char* name;
    void (*change)(termios&);
  } refusals[] = {
      {"speed", [](termios& t) { cfsetospeed(&t, B9600); }},
      {"size", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; }},
      {"parity", [](termios& t) { t.c_cflag &= ~PARENB; }},
      {"odd parity", [](termios& t) { t.c_cflag |= PARODD; }},
      {"stop bits", [](termios& t) { t.c_cflag &= ~CSTOPB; }},
  };
  for (const auto& r : refusals) {
    termios got = wanted;
    r.change(got);
    EXPECT_FALSE(LineSettingsTook(wanted, got)) << r.name;
  }
  // HUPCL and IXON lie outside speed and framing, so a driver that changes them still counts as
  // having taken the settings.
  termios unrelated = wanted;
  unrelated.c_cflag |= HUPCL;
  unrelated.c_iflag |= IXON;
  EXPECT_TRUE(LineSettingsTook(wanted, unrelated)) << "flags not checked do not count";
}

}  // namespace
}  // namespace wick::platform
