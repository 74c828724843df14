// The further requests, the reply parsers, the box's error texts and the chunk flow.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "util/crc32.h"

namespace wick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;

using Trace = std::pair<int, std::string>;
using Parser = int (CSerialClient1::*)(const PacketHeader&, const uint8_t*, size_t);
using CatalogueTest = EngineFixture;

// The marks default to the correct ones, so a case gets a bad mark only by passing one.
PacketHeader Header(uint16_t code, uint16_t arg, uint16_t data1 = 0,
                    uint16_t start = HEADER_START_MARK, uint16_t end = HEADER_END_MARK) {
  PacketHeader h;
  h.wStart = start;
  h.wCode = code;
  h.wArg = arg;
  h.wData1 = data1;
  h.wEnd = end;
  return h;
}

// Byte i is (from + i) * 7 truncated to 8 bits; for example i = 37 gives 259, stored as 3. Because
// 7 is odd, any 256 consecutive bytes are all different, so a byte moved within that span shows in
// a comparison.
Bytes Pattern(size_t n, size_t from = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>((from + i) * 7);
  }
  return out;
}

// A head-and-trailer image of n bytes in all whose trailer matches: what the check of a firmware
// or boot-loader run takes.
Bytes TavFile(size_t n) {
  // n must be at least 4: the last four bytes are the CRC-32 of the first n - 4, stored low byte
  // first.
  Bytes file = Pattern(n - 4);
  const uint32_t crc = Crc32(file.data(), static_cast<uint32_t>(file.size()));
  for (int i = 0; i < 4; ++i) {
    file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  }
  return file;
}

// --- Requests
// -------------------------------------------------------------------------------------

TEST_F(CatalogueTest, CommandsAreAHeaderAndAZeroTail) {
  // Each command packet is a 12-byte header, start mark FD C9, code, arg and data words, and the
  // end mark 8D C5, followed by a two-byte zero tail; only the code word differs between cases.
  struct Case {
    void (CSerialClient1::*request)();
    Bytes packet;
    std::string trace;
  };
  const Case cases[] = {
      {&CSerialClient1::ReqRebooting,
       {0xFD, 0xC9, 0x02, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xC5, 0x00, 0x00},
       "Send[ReqRebooting]: 0xc9fd, 0xc58d, 0x1002, 0x0, 0x0 = 0x0"},
      {&CSerialClient1::ReqPauseData,
       {0xFD, 0xC9, 0x14, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xC5, 0x00, 0x00},
       "Send[ReqPauseData]: 0xc9fd, 0xc58d, 0x1014, 0x0, 0x0 = 0x0"},
      {&CSerialClient1::ReqInitData,
       {0xFD, 0xC9, 0x16, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xC5, 0x00, 0x00},
       "Send[ReqInitData]: 0xc9fd, 0xc58d, 0x1016, 0x0, 0x0 = 0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // traces is cleared for each case so the single-element match sees only that request's line.
    traces.clear();
    (client.*c.request)();
    EXPECT_THAT(TakeWrites(), ElementsAre(c.packet));
    EXPECT_THAT(traces, ElementsAre(Pair(5, c.trace)));
  }
}

TEST_F(CatalogueTest, ReadAndWriteDataUseTheStartRequestPackets) {
  const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

  // The read request carries no data: wData1 is 12, the length 4096 appears little-endian as 00 10
  // 00 00 inside the body marks FE C5 and 0D C9, and the index -1 appears only in the trace.
  EXPECT_EQ(client.ReqReadData(nullptr, 4096, -1), 0);
  EXPECT_THAT(TakeWrites(), ElementsAre(Bytes{0xFD, 0xC9, 0x08, 0x10, 0x01, 0x00, 0x0C, 0x00,
                                              0x00, 0x00, 0x8D, 0xC5, 0xFE, 0xC5, 0x00, 0x00,
                                              0x00, 0x10, 0x00, 0x00, 0x0D, 0xC9, 0x00, 0x00}));

  EXPECT_EQ(client.ReqWriteData(digits.data(), 9, 2), 0);
  std::vector<Bytes> writes = TakeWrites();
  ASSERT_EQ(writes.size(), 1u);
  // The packet is 1052 bytes whatever the data length: 24 bytes before the data, a fixed data
  // room, and the body end mark 0D C9 as its last two bytes.
  ASSERT_EQ(writes[0].size(), 1052u);
  // Index 2 is a 16-bit field here, length 9 is 32-bit, and 26 39 F4 CB is the CRC-32 of the nine
  // digits, 0xCBF43926, which the trace prints as the signed -873187034.
  EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 33),
            (Bytes{0xFD, 0xC9, 0x10, 0x10, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x8D,
                   0xC5, 0xFE, 0xC5, 0x02, 0x00, 0x09, 0x00, 0x00, 0x00, 0x26, 0x39,
                   0xF4, 0xCB, '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9'}));
  EXPECT_EQ(Bytes(writes[0].end() - 4, writes[0].end()), (Bytes{0x00, 0x00, 0x0D, 0xC9}));

  // A length above the 1024-byte room is refused before anything is written, with a level 1 trace.
  EXPECT_EQ(client.ReqReadData(digits.data(), 1025, 4), -1);
  EXPECT_THAT(TakeWrites(), IsEmpty());

  EXPECT_THAT(
      traces,
      ElementsAre(
          Pair(5, "Send[ReqReadData:-1]: 0xc9fd, 0xc58d, 0x1008, 0x1, 0xc = 0xc5fe, 0xc90d, 4096"),
          Pair(5,
               "Send[ReqWriteData:2]: 0xc9fd, 0xc58d, 0x1010, 0x0, 0x410 = 0xc5fe, 0xc90d, 2, 9, "
               "-873187034"),
          Pair(1, "Send[ReqReadData:4]: chunk of 1025 bytes refused, at most 1024")));
}

// Unlike the write request, the index here is a full 32-bit field after two zero bytes, and the
// data room is 1026 bytes.
TEST_F(CatalogueTest, IndexDataLayout) {
  Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes full(1026);
  for (size_t i = 0; i < full.size(); ++i) {
    full[i] = static_cast<uint8_t>(i);
  }
  struct Case {
    const char* what;
    Bytes data;
    int32_t index;
    Bytes frame;  // the 28 bytes before the data field and the 2 after it
    std::string trace;
  };
  // -3 appears as FD FF FF FF (32-bit two's complement), and 70000 = 0x11170 as 70 11 01 00, so
  // neither is cut to 16 bits. The CRC follows the length, and the trace prints it signed:
  // 0x2520577B is 622876539.
  const Case cases[] = {
      {"ten bytes, negative index kept whole",
       ten,
       -3,
       {0xFD, 0xC9, 0x12, 0x10, 0x00, 0x00, 0x14, 0x04, 0x00, 0x00, 0x8D, 0xC5, 0xFE, 0xC5, 0x00,
        0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x00, 0x7B, 0x57, 0x20, 0x25, 0x0D, 0xC9},
       "Send[ReqIndexData]: 0xc9fd, 0xc58d, 0x1012, 0x0, 0x414 = 0xc5fe, 0xc90d, -3, 10, "
       "622876539"},
      {"all 1026 bytes of room, index above 16 bits",
       full,
       70000,
       {0xFD, 0xC9, 0x12, 0x10, 0x00, 0x00, 0x14, 0x04, 0x00, 0x00, 0x8D, 0xC5, 0xFE, 0xC5, 0x00,
        0x00, 0x70, 0x11, 0x01, 0x00, 0x02, 0x04, 0x00, 0x00, 0xFD, 0x1B, 0x6A, 0x8A, 0x0D, 0xC9},
       "Send[ReqIndexData]: 0xc9fd, 0xc58d, 0x1012, 0x0, 0x414 = 0xc5fe, 0xc90d, 70000, 1026, "
       "-1972757507"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traces.clear();
    EXPECT_EQ(client.ReqIndexData(c.data.data(), static_cast<int32_t>(c.data.size()), c.index), 0);
    std::vector<Bytes> writes = TakeWrites();
    ASSERT_EQ(writes.size(), 1u);
    const Bytes& p = writes[0];
    // 28 bytes before the data, 1026 bytes of data room, then the two-byte end mark: 1056 in all.
    ASSERT_EQ(p.size(), 1056u);
    Bytes frame(p.begin(), p.begin() + 28);
    frame.insert(frame.end(), p.end() - 2, p.end());
    EXPECT_EQ(frame, c.frame);
    Bytes field = c.data;
    // Data shorter than the room must be zero-filled up to 1026 bytes.
    field.resize(1026, 0x00);
    EXPECT_EQ(Bytes(p.begin() + 28, p.begin() + 1054), field);
    EXPECT_THAT(traces, ElementsAre(Pair(5, c.trace)));
  }
}

TEST_F(CatalogueTest, IndexDataRefusalsSendNothing) {
  const Bytes data = Pattern(1100);
  // 1027 is one byte over the room and -1 is negative; both get the "at most 1026" refusal.
  EXPECT_EQ(client.ReqIndexData(data.data(), 1027, 0), -1);
  EXPECT_EQ(client.ReqIndexData(data.data(), -1, 0), -1);
  EXPECT_EQ(client.ReqIndexData(nullptr, 4, 0), -1);
  // The closed port is tried last with valid data, so its only trace is the level 0 "Port not
  // open.".
  ASSERT_EQ(client.ClosePort(), 1);
  EXPECT_EQ(client.ReqIndexData(data.data(), 4, 0), -1);
  EXPECT_THAT(TakeWrites(), IsEmpty());
  EXPECT_THAT(traces,
              ElementsAre(Pair(1,
                               "Send[ReqIndexData]: index 0 of 1027 bytes refused, "
                               "at most 1026"),
                          Pair(1,
                               "Send[ReqIndexData]: index 0 of -1 bytes refused, "
                               "at most 1026"),
                          Pair(1, "Send[ReqIndexData]: index 0 of 4 bytes refused, no data"),
                          Pair(0, "Port not open.")));
}

// --- Reply parsers
// --------------------------------------------------------------------------------

TEST_F(CatalogueTest, PlainParsersOnlyTraceTheirHeader) {
  // These parsers do not check marks or the error code: each returns 0 and traces only the header
  // at level 4.
  const std::pair<Parser, std::string> cases[] = {
      {&CSerialClient1::ResReadData, "ResReadData"},
      {&CSerialClient1::ResWriteData, "ResWriteData"},
      {&CSerialClient1::ResIndexData, "ResIndexData"},
      {&CSerialClient1::ResPauseData, "ResPauseData"},
      {&CSerialClient1::ResInitData, "ResInitData"},
  };
  // Marks that the checking parsers would refuse, and an error code in wArg.
  const PacketHeader h = Header(0x1009, 0x121, 5, 0x0000, 0x8DC5);
  for (const auto& [parse, name] : cases) {
    SCOPED_TRACE(name);
    traces.clear();
    EXPECT_EQ((client.*parse)(h, nullptr, 0), 0);
    EXPECT_THAT(traces,
                ElementsAre(Pair(4, "Recv[" + name + "-Header]: 0x0, 0x8dc5, 0x1009, 0x121, 0x5")));
  }
  EXPECT_THAT(TakeWrites(), IsEmpty());
}

TEST_F(CatalogueTest, WrongMarksAreRefusedBeforeAnythingElse) {
  BeginRun(TavFile(100), *KindOfMode(kModeFirmware));
  // The link is marked up, so a -1 below can only come from the marks.
  client.m_bReplyOk = 1;
  const std::pair<Parser, std::string> parsers[] = {
      {&CSerialClient1::ResRebooting, "ResRebooting"},
      {&CSerialClient1::ResConnection, "ResConnection"},
      {&CSerialClient1::ResUpgradeB, "ResUpgradeB"},
      {&CSerialClient1::ResUpgradeF, "ResUpgradeF"},
      {&CSerialClient1::ResUpgradeF2, "ResUpgradeF"},
      {&CSerialClient1::ResUpgradeF3, "ResUpgradeF"},
  };
  // The PC's marks in the box's byte order, and a missing start mark. wArg 1 makes every one of
  // these parsers return 0 or send a chunk when the marks are right.
  const PacketHeader bad[] = {Header(0x1003, 1, 0, 0xFDC9, 0x8DC5),
                              Header(0x1003, 1, 0, 0x0000, HEADER_END_MARK)};
  // F2 and F3 trace under the name ResUpgradeF, so the expected text uses the given name, not the
  // member's.
  for (const auto& [parse, name] : parsers) {
    for (const PacketHeader& h : bad) {
      SCOPED_TRACE(name);
      traces.clear();
      EXPECT_EQ((client.*parse)(h, nullptr, 0), -1);
      char header[120];
      std::snprintf(header, sizeof header, "Recv[%s-Header]: 0x%x, 0x%x, 0x1003, 0x1, 0x0",
                    name.c_str(), h.wStart, h.wEnd);
      EXPECT_THAT(traces,
                  ElementsAre(Pair(4, header), Pair(1, "Recv[" + name + "-Header]: error")));
      // Refused marks must never open a chunk flow; a position of -1 means none is open.
      EXPECT_EQ(client.m_nChunkPos, -1);
    }
  }
  EXPECT_THAT(TakeWrites(), IsEmpty());
}

TEST_F(CatalogueTest, RebootingReplyResult) {
  struct Case {
    uint16_t arg;
    int replyOk;
    int result;
  };
  // wArg 5 gives 0 whatever the link state; wArg 0 gives -1 only when the link is down.
  const Case cases[] = {{5, 0, 0}, {5, 1, 0}, {0, 1, 0}, {0, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "arg " << c.arg << ", link " << c.replyOk);
    traces.clear();
    client.m_bReplyOk = c.replyOk;
    EXPECT_EQ(client.ResRebooting(Header(0x1003, c.arg), nullptr, 0), c.result);
    // One trace line in every case: 5 is not a known error code, so no error text is added.
    EXPECT_EQ(traces.size(), 1u);
  }
}

// The 12 header bytes of a connection reply (the parser reads only what follows them), then the
// body.
Bytes ConnectionPacket(uint16_t start, const std::string& a, const std::string& b,
                       const std::string& c, uint16_t end) {
  // Twelve 0xEE bytes take the header's place; the parser skips them, so their value does not
  // matter. Then come the start mark, three NUL-padded 16-byte texts and the end mark: 12 + 2 + 48
  // + 2 = 64 bytes.
  Bytes p(12, 0xEE);
  p.push_back(static_cast<uint8_t>(start));
  p.push_back(static_cast<uint8_t>(start >> 8));
  for (const std::string* text : {&a, &b, &c}) {
    Bytes field(16, 0x00);
    std::copy(text->begin(), text->end(), field.begin());
    p.insert(p.end(), field.begin(), field.end());
  }
  p.push_back(static_cast<uint8_t>(end));
  p.push_back(static_cast<uint8_t>(end >> 8));
  return p;
}

TEST_F(CatalogueTest, ConnectionReplyBody) {
  // The third text fills its 16 bytes: no NUL before the end mark.
  const Bytes good =
      ConnectionPacket(BODY_START_MARK, "STB-7100", "2.4.1", "ABCDEFGHIJKLMNOP", BODY_END_MARK);
  ASSERT_EQ(good.size(), 64u);
  // Extra 'A' bytes past the body, to show that a wData1 of 200 still takes only the 52-byte body.
  Bytes longer = good;
  longer.resize(300, 0x41);
  const std::string goodBody =
      "Recv[ResConnection-Body  ]: 0xc5fe, 0xc90d, STB-7100, 2.4.1, ABCDEFGHIJKLMNOP";
  const Trace bodyError{1, "Recv[ResConnection-Body  ]: error"};
  struct Case {
    const char* what;
    uint16_t data1;
    const Bytes* packet;
    size_t len;
    int replyOk;
    int result;
    std::vector<Trace> body;  // the lines after the header line
  };
  // wData1 50 stops two bytes short, so the end mark at body offset 50 reads as 0. A len of 40
  // leaves 28 body bytes: the start mark, the first text and ten bytes of the second, so "2.4.1"
  // still shows and the third text is empty.
  const Case cases[] = {
      {"well formed, link up", 52, &good, 64, 1, 0, {{4, goodBody}}},
      {"well formed, link down", 52, &good, 64, 0, -1, {{4, goodBody}}},
      {"wData1 beyond the body: 52 bytes taken", 200, &longer, 300, 1, 0, {{4, goodBody}}},
      {"wData1 50: the end mark reads 0",
       50,
       &good,
       64,
       1,
       -1,
       {{4, "Recv[ResConnection-Body  ]: 0xc5fe, 0x0, STB-7100, 2.4.1, ABCDEFGHIJKLMNOP"},
        bodyError}},
      {"packet shorter than wData1: nothing past len is read",
       52,
       &good,
       40,
       1,
       -1,
       {{4, "Recv[ResConnection-Body  ]: 0xc5fe, 0x0, STB-7100, 2.4.1, "}, bodyError}},
      {"no body bytes at all",
       52,
       &good,
       12,
       1,
       -1,
       {{4, "Recv[ResConnection-Body  ]: 0x0, 0x0, , , "}, bodyError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traces.clear();
    client.m_bReplyOk = c.replyOk;
    EXPECT_EQ(client.ResConnection(Header(0x1001, 0, c.data1), c.packet->data(), c.len), c.result);
    char header[120];
    std::snprintf(header, sizeof header,
                  "Recv[ResConnection-Header]: 0xc9fd, 0xc58d, 0x1001, 0x0, 0x%x", c.data1);
    std::vector<Trace> expected = {{4, header}};
    expected.insert(expected.end(), c.body.begin(), c.body.end());
    EXPECT_THAT(traces, ElementsAreArray(expected));
  }
}

TEST_F(CatalogueTest, ConnectionReplyWithErrorCodeReportsIt) {
  const Bytes good =
      ConnectionPacket(BODY_START_MARK, "STB-7100", "2.4.1", "ABCDEFGHIJKLMNOP", BODY_END_MARK);
  client.m_bReplyOk = 0;
  // A nonzero wArg returns 0 with the link down and traces no body: 0x121 is reported as text,
  // while 0x122 is not a known code and adds nothing.
  EXPECT_EQ(client.ResConnection(Header(0x1001, 0x121, 52), good.data(), good.size()), 0);
  EXPECT_EQ(client.ResConnection(Header(0x1001, 0x122, 52), good.data(), good.size()), 0);
  EXPECT_THAT(
      traces,
      ElementsAre(Pair(4, "Recv[ResConnection-Header]: 0xc9fd, 0xc58d, 0x1001, 0x121, 0x34"),
                  Pair(1, "0x121: firmware upgrade error."),
                  Pair(4, "Recv[ResConnection-Header]: 0xc9fd, 0xc58d, 0x1001, 0x122, 0x34")));
}

TEST_F(CatalogueTest, ReportErrorTexts) {
  const std::pair<uint32_t, std::string> known[] = {
      {0x50, "0x50: etc error."},
      {0x100, "0x100: connection error."},
      {0x110, "0x110: rebooting error."},
      {0x120, "0x120: boot loader upgrade error."},
      {0x121, "0x121: firmware upgrade error."},
      {0x130, "0x130: read data error."},
      {0x140, "0x140: write data error."},
      {0x150, "0x150: index data error."},
      {0x160, "0x160: pause data error."},
      {0x161, "0x161: init data error."},
      {0x30161, "0x161: init data error."},  // only the low 16 bits count
  };
  // 0x30161 gives the same text as 0x161, since only the low 16 bits are matched.
  for (const auto& [code, text] : known) {
    SCOPED_TRACE(code);
    traces.clear();
    client.ReportError(3, code);
    EXPECT_THAT(traces, ElementsAre(Pair(3, text)));
  }
  traces.clear();
  // Codes outside the table, including 0, are reported silently.
  for (uint32_t code : {0x122u, 0x0u, 0x51u, 0xFFFFu}) {
    client.ReportError(1, code);
  }
  EXPECT_THAT(traces, IsEmpty());
}

// --- The chunk flow
// -------------------------------------------------------------------------------

// One chunk packet as the flow sent it, by the fields that tell chunks apart.
struct Chunk {
  uint16_t code;
  uint16_t index;
  Bytes data;
  bool operator==(const Chunk&) const = default;
  // Lets gmock print a chunk that fails to match as its code, index and size rather than as raw
  // bytes.
  friend std::ostream& operator<<(std::ostream& os, const Chunk& c) {
    return os << "code 0x" << std::hex << c.code << std::dec << ", index " << c.index << ", "
              << c.data.size() << " bytes";
  }
};

class ChunkFlowTest : public EngineFixture {
 protected:
  // A run of the kind of mode with file as its checked image; the chunk flow sends its bytes.
  void Begin(const Bytes& file, int32_t mode) {
    // Asserts that the image passed its check, so a chunk flow has something to send.
    ASSERT_TRUE(BeginRun(file, *KindOfMode(mode))->ok);
  }

  int Reply(Parser handler, uint16_t arg) {
    // Every reply uses code 0x1005; only wArg chooses the action: 1 restarts at chunk 0, 0 sends
    // the next chunk, 3 resends.
    PacketHeader h = Header(0x1005, arg);
    uint8_t bytes[N_BYTE_HEADER_SIZE];
    SerializeHeader(h, bytes);
    return (client.*handler)(h, bytes, sizeof bytes);
  }

  // The chunks written since the last call; anything but a chunk packet fails the test.
  std::vector<Chunk> TakeChunks() {
    std::vector<Chunk> out;
    for (const Bytes& w : TakeWrites()) {
      // Every chunk packet is 1052 bytes; a write of any other size is reported and skipped.
      EXPECT_EQ(w.size(), 1052u);
      if (w.size() != 1052u) {
        continue;
      }
      auto word = [&w](size_t at) { return static_cast<uint16_t>(w[at] | (w[at + 1] << 8)); };
      // The fields are little-endian words: the code at offset 2, the chunk index at 14 and the
      // data length at 16, with the data from offset 24.
      out.push_back({word(2), word(14), Bytes(w.begin() + 24, w.begin() + 24 + word(16))});
    }
    return out;
  }

  static Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + from, b.begin() + from + n);
  }
};

// The end packets are a header with wArg 2 and a zero tail; the firmware end uses code 0x1006 and
// the boot-loader end 0x1004.
const Bytes kEndF = {0xFD, 0xC9, 0x06, 0x10, 0x02, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x8D, 0xC5, 0x00, 0x00};
const Bytes kEndB = {0xFD, 0xC9, 0x04, 0x10, 0x02, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x8D, 0xC5, 0x00, 0x00};

TEST_F(ChunkFlowTest, ARunWithoutAnImageSendsNoChunk) {
  // An image its check refused (an empty file) gives the run none: there is nothing to vouch for.
  EXPECT_FALSE(BeginRun({}, *KindOfMode(kModeFirmware))->ok);
  // Neither a restart nor a next-chunk reply sends anything when the run has no image.
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), -1);
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), -1);
  EXPECT_THAT(TakeWrites(), IsEmpty());
}

TEST_F(ChunkFlowTest, FileOf2048BytesGoesAsTwoChunksThenEnds) {
  const Bytes image = TavFile(2048);
  Begin(image, kModeFirmware);

  // The restart sends chunk 0 and the first next-chunk reply sends chunk 1, so a 2048-byte file
  // needs one restart and one next.
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), 0);
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), 0);
  EXPECT_THAT(TakeChunks(), ElementsAre(Chunk{0x1006, 0, Slice(image, 0, 1024)},
                                        Chunk{0x1006, 1, Slice(image, 1024, 1024)}));
  EXPECT_EQ(client.m_nChunkPos, 2048);

  // With the position at the end of the file, the next reply sends the end packet instead of a
  // chunk and closes the flow.
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), 0);
  EXPECT_THAT(TakeWrites(), ElementsAre(kEndF));
  EXPECT_EQ(client.m_nChunkPos, -1);
  EXPECT_THAT(traces.back(), Pair(5, "Send[ResUpgradeF]: 0xc9fd, 0xc58d, 0x1006, 0x2, 0x0 = 0x0"));

  // The flow has ended: a next-chunk reply finds none open.
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), -1);
  EXPECT_THAT(TakeWrites(), IsEmpty());
}

TEST_F(ChunkFlowTest, EachHandlerSendsWithItsRequestInItsMode) {
  const Bytes tav = TavFile(1500);
  const Bytes module = Pattern(0x40000 + 476);
  struct Case {
    Parser handler;
    int32_t mode;
    const Bytes& image;
    uint16_t chunkCode;
    std::string name;
    Bytes end;
  };
  const Case cases[] = {
      {&CSerialClient1::ResUpgradeB, kModeBootAndFirmware, tav, 0x1004, "ResUpgradeB", kEndB},
      {&CSerialClient1::ResUpgradeF, kModeFirmware, tav, 0x1006, "ResUpgradeF", kEndF},
      {&CSerialClient1::ResUpgradeF2, kModeBootAndFirmware, tav, 0x1006, "ResUpgradeF", kEndF},
      {&CSerialClient1::ResUpgradeF3, kModeModule, module, 0x1042, "ResUpgradeF", kEndF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    Begin(c.image, c.mode);
    traces.clear();
    // The file's own bytes, its head and trailer included, chunk by chunk with their indexes.
    const size_t chunks = (c.image.size() + 1023) / 1024;
    EXPECT_EQ(Reply(c.handler, 1), 0);
    for (size_t i = 1; i < chunks; ++i) {
      EXPECT_EQ(Reply(c.handler, 0), 0);
    }
    const std::vector<Chunk> sent = TakeChunks();
    ASSERT_EQ(sent.size(), chunks);
    Bytes whole;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].code, c.chunkCode);
      EXPECT_EQ(sent[i].index, i);
      whole.insert(whole.end(), sent[i].data.begin(), sent[i].data.end());
    }
    // The chunks joined must equal the file exactly, its CRC trailer included.
    EXPECT_EQ(whole, c.image);
    EXPECT_EQ(Reply(c.handler, 0), 0);
    EXPECT_THAT(TakeWrites(), ElementsAre(c.end));
    ASSERT_FALSE(traces.empty());
    // The first trace is the header of the restart reply, under the name that handler traces with.
    EXPECT_EQ(traces.front(),
              Trace(4, "Recv[" + c.name + "-Header]: 0xc9fd, 0xc58d, 0x1005, 0x1, 0x0"));
  }
}

TEST_F(ChunkFlowTest, OtherModeReadsAndAdvancesButSendsOnlyTheEnd) {
  Begin(TavFile(2048), kModeBootAndFirmware);

  // In a run of another kind, the firmware handler still reads and counts 1024 bytes per reply but
  // writes no chunk; the end packet is still sent.
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), 0);
  EXPECT_EQ(client.m_nChunkIndex, 1);
  EXPECT_EQ(client.m_nReadLen, 1024u);
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), 0);
  EXPECT_EQ(client.m_nChunkIndex, 2);
  EXPECT_THAT(TakeWrites(), IsEmpty());

  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), 0);
  EXPECT_THAT(TakeWrites(), ElementsAre(kEndF));
  EXPECT_EQ(client.m_nChunkPos, -1);
}

TEST_F(ChunkFlowTest, ResendRepeatsTheLastChunkWithTheNextIndex) {
  const Bytes image = TavFile(1500);
  Begin(image, kModeBootAndFirmware);
  client.m_nResendLimit = 1;

  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeB, 1), 0);
  // The retry count goes back to 0 after each resend, so a limit of 1 allows any number in a row.
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeB, 3), 0);
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeB, 3), 0);
  EXPECT_EQ(client.m_nRetryCount, 0);
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeB, 0), 0);
  const Bytes first = Slice(image, 0, 1024);
  EXPECT_THAT(TakeChunks(),
              ElementsAre(Chunk{0x1004, 0, first}, Chunk{0x1004, 1, first}, Chunk{0x1004, 1, first},
                          Chunk{0x1004, 1, Slice(image, 1024, 476)}));
}

TEST_F(ChunkFlowTest, ResendLimit) {
  Begin(TavFile(1500), kModeBootAndFirmware);
  struct Case {
    Parser handler;
    int32_t limit;
    size_t resent;
  };
  // For ResUpgradeB a limit of 0 or below allows no resend; ResUpgradeF2 resends even with limit
  // 0.
  const Case cases[] = {
      {&CSerialClient1::ResUpgradeB, 0, 0},
      {&CSerialClient1::ResUpgradeB, -1, 0},
      {&CSerialClient1::ResUpgradeB, 3, 1},
      // The firmware handlers resend without a limit.
      {&CSerialClient1::ResUpgradeF2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    client.m_nResendLimit = c.limit;
    ASSERT_EQ(Reply(c.handler, 1), 0);
    // Clears the chunk 0 write, so only a resend is counted below.
    TakeWrites();
    EXPECT_EQ(Reply(c.handler, 3), 0);
    EXPECT_EQ(TakeChunks().size(), c.resent);
    EXPECT_EQ(client.m_nRetryCount, 0);
  }
}

TEST_F(ChunkFlowTest, ResendInOtherModeOrOnClosedPortSendsNothing) {
  // A boot-loader chunk flow in a firmware run: the resend is not of this run's kind.
  Begin(TavFile(1500), kModeFirmware);
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeB, 1), 0);
  // A boot-loader flow in a firmware run writes nothing, not even for the restart reply before it.
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeB, 3), 0);
  EXPECT_THAT(TakeWrites(), IsEmpty());

  Begin(TavFile(1500), kModeBootAndFirmware);
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeB, 1), 0);
  TakeWrites();
  client.m_nRetryCount = 0;
  ASSERT_EQ(client.ClosePort(), 1);
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeB, 3), -1);
  // The retry is counted before the send fails on the closed port.
  EXPECT_EQ(client.m_nRetryCount, 1);
}

TEST_F(ChunkFlowTest, NextChunkNeedsARestartFirst) {
  Begin(TavFile(3000), kModeFirmware);
  // A next-chunk reply before any restart has no open flow and is refused without writing.
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), -1);
  EXPECT_THAT(TakeWrites(), IsEmpty());
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), 0);
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), 0);
  EXPECT_EQ(TakeChunks().size(), 2u);
}

TEST_F(ChunkFlowTest, ClosedPortKeepsTheChunkIndex) {
  Begin(TavFile(3000), kModeFirmware);
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), 0);
  ASSERT_EQ(client.ClosePort(), 1);
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), -1);
  // The failed send on the closed port leaves the index where it was.
  EXPECT_EQ(client.m_nChunkIndex, 1);
}

TEST_F(ChunkFlowTest, RestartBeginsAgainFromChunk0) {
  const Bytes image = TavFile(3000);
  Begin(image, kModeFirmware);
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), 0);
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeF, 0), 0);
  TakeWrites();
  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), 0);
  EXPECT_THAT(TakeChunks(), ElementsAre(Chunk{0x1006, 0, Slice(image, 0, 1024)}));
}

TEST_F(ChunkFlowTest, RestartWithoutAnImageClearsTheCounters) {
  Begin(TavFile(3000), kModeFirmware);
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), 0);
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeF, 3), 0);
  TakeWrites();
  client.BeginRun(nullptr);
  // Stale counter values put in after the image is cleared; the restart must zero them even though
  // it then fails.
  client.m_nChunkIndex = 5;
  client.m_nRetryCount = 2;
  client.m_nReadLen = 100;

  EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), -1);
  EXPECT_EQ(client.m_nChunkPos, -1);
  EXPECT_EQ(client.m_nChunkIndex, 0);
  EXPECT_EQ(client.m_nRetryCount, 0);
  EXPECT_EQ(client.m_nReadLen, 0u);
  EXPECT_THAT(TakeWrites(), IsEmpty());
}

TEST_F(ChunkFlowTest, OtherArgumentsChangeNothing) {
  Begin(TavFile(3000), kModeFirmware);
  ASSERT_EQ(Reply(&CSerialClient1::ResUpgradeF, 1), 0);
  TakeWrites();
  // Arguments that are not 0, 1 or 3 return 0 and leave the flow's position and length as they
  // were.
  for (uint16_t arg : {2, 4, 0xC0}) {
    EXPECT_EQ(Reply(&CSerialClient1::ResUpgradeF, arg), 0);
  }
  EXPECT_THAT(TakeWrites(), IsEmpty());
  EXPECT_EQ(client.m_nChunkIndex, 1);
  EXPECT_EQ(client.m_nReadLen, 1024u);
}

}  // namespace
}  // namespace wick::test
