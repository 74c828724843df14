/*
 * Tests the Telnet codec. Decoder::Feed splits a byte stream into plain data and Command records
 * (verb, option, payload, position), and keeps its state between calls, so an IAC sequence cut
 * across reads still decodes. Each case is decoded as given, then at every two-piece cut and byte
 * by byte, and all three must agree. The encoder doubles 0xFF in data and in subnegotiation
 * payloads, so encoding every byte value and decoding it in odd-sized pieces gives back the same
 * bytes with no commands.
 */
#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

namespace wick::platform::telnet {
namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  Bytes data;
  std::vector<Command> commands;
};

// A single Decoder takes every piece in turn, so a sequence left open at the end of one piece is
// finished by the next; Feed appends to out.data and out.commands.
Decoded Decode(const std::vector<Bytes>& pieces) {
  Decoder decoder;
  Decoded out;
  for (const Bytes& piece : pieces) {
    decoder.Feed(piece, out.data, out.commands);
  }
  return out;
}

Bytes Joined(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& p : pieces) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

TEST(TelnetDecoder, DataAndCommandsComeApartHoweverTheStreamIsCut) {
  const Bytes payload64(64, 0x11);
  // This gives 70 payload bytes and then IAC SE 0x41; the expected result keeps only the first 64
  // bytes, ends the subnegotiation at SE, and treats 0x41 after it as data.
  Bytes longSb = {kIac, kSb, kComPort};
  longSb.insert(longSb.end(), 70, 0x22);
  longSb.insert(longSb.end(), {kIac, kSe, 0x41});
  const struct {
    const char* name;
    std::vector<Bytes> pieces;  // as the socket hands them over
    Bytes data;
    // Expected commands are {verb, option, payload}; a command with no option, such as 241, has
    // option 0.
    std::vector<Command> commands;
  } cases[] = {
      {"plain data", {{0x00, 0x41, 0xFE, 0x0D, 0x0A}}, {0x00, 0x41, 0xFE, 0x0D, 0x0A}, {}},
      {"0xFF doubled", {{0x41, kIac, kIac, 0x42}}, {0x41, 0xFF, 0x42}, {}},
      {"0xFF doubled, split between the two", {{0x41, kIac}, {kIac, 0x42}}, {0x41, 0xFF, 0x42}, {}},
      {"0xFF doubled twice in a row", {{kIac, kIac, kIac}, {kIac}}, {0xFF, 0xFF}, {}},
      {"a negotiation inside data",
       {{0x41, kIac, kWill, kEcho, 0x42}},
       {0x41, 0x42},
       {{kWill, kEcho, {}}}},
      {"a negotiation split after IAC and after the verb",
       {{0x41, kIac}, {kDo}, {kComPort, 0x42}},
       {0x41, 0x42},
       {{kDo, kComPort, {}}}},
      {"a subnegotiation: the server's answer to SET-BAUDRATE",
       {{kIac, kSb, kComPort, 101, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}},
       {},
       {{kSb, kComPort, {101, 0x00, 0x01, 0xC2, 0x00}}}},
      {"a subnegotiation split across reads, between data",
       {{0x41, kIac, kSb, kComPort, 101}, {0x00, 0x01}, {0xC2, 0x00, kIac}, {kSe, 0x42}},
       {0x41, 0x42},
       {{kSb, kComPort, {101, 0x00, 0x01, 0xC2, 0x00}}}},
      {"0xFF doubled inside a subnegotiation, split between the two",
       {{kIac, kSb, kComPort, 101, 0x00, 0x00, kIac}, {kIac, 0x00, kIac, kSe}},
       {},
       {{kSb, kComPort, {101, 0x00, 0x00, 0xFF, 0x00}}}},
      {"other commands are reported and leave no data",
       {{0x41, kIac, 241, kIac, 249, 0x42}},
       {0x41, 0x42},
       {{241, 0, {}}, {249, 0, {}}}},
      {"a subnegotiation ended by another command instead of SE",
       {{kIac, kSb, kComPort, 107, 0x00, kIac, kWill, kSuppressGoAhead, 0x41}},
       {0x41},
       {{kSb, kComPort, {107, 0x00}}, {kWill, kSuppressGoAhead, {}}}},
      {"a subnegotiation longer than kept is cut, and data after it is data",
       {longSb},
       {0x41},
       {{kSb, kComPort, Bytes(64, 0x22)}}},
      {"what ser2net says when a client connects",
       {{kIac, kWill, kSuppressGoAhead,
         kIac, kDo,   kSuppressGoAhead,
         kIac, kWill, kEcho,
         kIac, kDont, kEcho,
         kIac, kDo,   kBinary,
         kIac, kWill, kBinary,
         kIac, kDo,   kComPort}},
       {},
       {{kWill, kSuppressGoAhead, {}},
        {kDo, kSuppressGoAhead, {}},
        {kWill, kEcho, {}},
        {kDont, kEcho, {}},
        {kDo, kBinary, {}},
        {kWill, kBinary, {}},
        {kDo, kComPort, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded as = Decode(c.pieces);
    EXPECT_EQ(as.data, c.data);
    EXPECT_EQ(as.commands, c.commands);
    // The same stream cut anywhere else, and byte by byte, decodes the same.
    const Bytes all = Joined(c.pieces);
    // The cut runs from 0 to the full size, so a piece may also be empty; a 5-byte stream gives 6
    // two-piece decodes.
    for (size_t cut = 0; cut <= all.size(); ++cut) {
      Decoded two = Decode({Bytes(all.begin(), all.begin() + static_cast<ptrdiff_t>(cut)),
                            Bytes(all.begin() + static_cast<ptrdiff_t>(cut), all.end())});
      EXPECT_EQ(two.data, c.data) << "cut at " << cut;
      EXPECT_EQ(two.commands, c.commands) << "cut at " << cut;
    }
    std::vector<Bytes> single;
    // One byte per Feed is the hardest case, since every IAC, verb and option arrives in a call of
    // its own.
    for (uint8_t b : all) {
      single.push_back({b});
    }
    Decoded one = Decode(single);
    EXPECT_EQ(one.data, c.data);
    EXPECT_EQ(one.commands, c.commands);
  }
}

TEST(TelnetDecoder, EachCommandSaysWhereInTheDataItCame) {
  Decoder decoder;
  // Command::at counts only the bytes appended by the Feed in which the command ends, so the 0x99
  // here and the 0x41 from the first Feed are not counted.
  Bytes data = {0x99};  // from an earlier Feed: not counted
  std::vector<Command> commands;
  decoder.Feed(Bytes{0x41, kIac, kSb, kComPort, 112, 1}, data, commands);
  // The subnegotiation ends on IAC SE before any data of this Feed, so at is 0; 241 follows 0x42
  // and the undoubled 0xFF, so at is 2.
  decoder.Feed(Bytes{kIac, kSe, 0x42, kIac, kIac, kIac, 241, 0x43}, data, commands);
  EXPECT_EQ(data, (Bytes{0x99, 0x41, 0x42, 0xFF, 0x43}));
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].at, 0u) << "ended before any data of its Feed";
  EXPECT_EQ(commands[1].at, 2u) << "after 0x42 0xFF";
}

TEST(TelnetEncoder, OnlyIacIsDoubledAndEveryByteValueComesBack) {
  Bytes out;
  // Only each 0xFF is doubled; 0x0D and 0x00 pass through unchanged.
  AppendData(Bytes{0x41, 0xFF, 0x0D, 0x00, 0xFF, 0xFF}, out);
  EXPECT_EQ(out, (Bytes{0x41, 0xFF, 0xFF, 0x0D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  // A block's piece of 0xFF (blank flash) doubles on the socket.
  out.clear();
  // 1024 bytes of 0xFF become 2048 on the wire.
  AppendData(Bytes(1024, 0xFF), out);
  EXPECT_EQ(out, Bytes(2048, 0xFF));

  out.clear();
  AppendOption(kWill, kComPort, out);
  // SET-BAUDRATE 33,023,999 carries a 0xFF in its value.
  AppendSubnegotiation(kComPort, Bytes{1, 0x01, 0xF7, 0xE3, 0xFF}, out);
  EXPECT_EQ(out, (Bytes{kIac, kWill, kComPort, kIac, kSb, kComPort, 1, 0x01, 0xF7, 0xE3, 0xFF, 0xFF,
                        kIac, kSe}));

  Bytes every;
  for (int i = 0; i < 256; ++i) {
    every.push_back(static_cast<uint8_t>(i));
  }
  Bytes encoded;
  AppendData(every, encoded);
  std::vector<Bytes> pieces;
  // The 256 values encode to 257 bytes (0xFF doubled), cut into 36 pieces of 7 bytes and a last
  // one of 5.
  for (size_t at = 0; at < encoded.size(); at += 7) {
    pieces.emplace_back(encoded.begin() + static_cast<ptrdiff_t>(at),
                        encoded.begin() + static_cast<ptrdiff_t>(std::min(at + 7, encoded.size())));
  }
  Decoded back = Decode(pieces);
  EXPECT_EQ(back.data, every);
  EXPECT_TRUE(back.commands.empty());
  // The encoder's output decodes into two commands, the option and the subnegotiation, with the
  // doubled 0xFF back to one in the payload.
  Decoded sb = Decode({out});
  ASSERT_EQ(sb.commands.size(), 2u);
  EXPECT_EQ(sb.commands[1].payload, (Bytes{1, 0x01, 0xF7, 0xE3, 0xFF}));
}

}  // namespace
}  // namespace wick::platform::telnet
