#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"

namespace wick {
namespace {

using test::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const Bytes kUpgradeReply = {0xFD, 0xC9, 0x04, 0x10, 0, 0, 0, 0, 0, 0, 0x8D, 0xC5};
const Bytes kQuery = test::EngineFixture::BoxHeader(0x1001);
const Bytes kQueryFirst10(kQuery.begin(), kQuery.begin() + 10);

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class Engine : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    client.m_bUpgrade = 1;
  }
};

TEST_F(Engine, IgnoresEverythingWhileNoRunIsActive) {
  client.m_bUpgrade = 0;
  EXPECT_EQ(Receive(BoxHeader(0x1001)), 0);
  EXPECT_EQ(client.m_nRecvLen, 0);
  EXPECT_EQ(client.m_nHeaderState, 0);
  EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(Engine, AssemblesTheHeaderAcrossNoiseAndChunks) {
  const struct {
    const char* what;
    std::vector<Bytes> chunks;
    std::vector<int> results;
    size_t replies;
    int32_t heldAfter;
    int32_t stateAfter;
  } cases[] = {
      {"one header", {BoxHeader(0x1001)}, {0}, 1, 0, 0},
      {"three noise bytes first", {Cat({{0x01, 0x02, 0x03}, BoxHeader(0x1001)})}, {0}, 1, 0, 0},
      {"no sync byte at all",
       {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}},
       {0},
       0,
       0,
       0},
      // The only 0xFD at index 5: ten bytes from it stay, and the next chunk completes them.
      {"a header split over two chunks",
       {Cat({{0x01, 0x02, 0x03, 0x04, 0x05}, kQueryFirst10}), {0xC5, 0x8D}},
       {0, 0},
       1,
       0,
       0},
      {"two headers in one chunk: the first is answered",
       {Cat({BoxHeader(0x1001), BoxHeader(0x1001)})},
       {0},
       1,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client.m_nRecvLen = 0;
    client.m_nHeaderState = 0;
    std::vector<int> results;
    for (const auto& chunk : c.chunks) {
      results.push_back(Receive(chunk));
    }
    EXPECT_EQ(results, c.results);
    auto writes = TakeWrites();
    EXPECT_EQ(writes.size(), c.replies);
    for (const auto& w : writes) {
      EXPECT_EQ(w, kUpgradeReply);
    }
    EXPECT_EQ(client.m_nRecvLen, c.heldAfter);
    EXPECT_EQ(client.m_nHeaderState, c.stateAfter);
  }
}

TEST_F(Engine, APartialHeaderIsKeptInThePartialState) {
  Bytes chunk = Cat({{0x01, 0x02, 0x03, 0x04, 0x05}, kQueryFirst10});
  EXPECT_EQ(Receive(chunk), 0);
  EXPECT_EQ(client.m_nRecvLen, 10);
  EXPECT_EQ(client.m_nHeaderState, 1);
  EXPECT_EQ(client.m_RecvBuf[0], 0xFD);
  EXPECT_EQ(client.m_RecvBuf[10], 0) << "the dropped bytes' room is cleared";
}

TEST_F(Engine, AnswersTheSizeQueryWithTheCheckedImagesSize) {
  BeginRun(Bytes(0x12345, 0x11), *KindOfMode(kModeChannel));
  EXPECT_EQ(Receive(BoxHeader(0x1011, 0x55, 0x66, 0x77)), 0);
  EXPECT_THAT(TakeWrites(),
              ElementsAre(Bytes{0xFD, 0xC9, 0x06, 0x10, 0, 0, 0x45, 0x23, 0x01, 0x00, 0x8D, 0xC5}));
  EXPECT_THAT(traces, ElementsAre(Pair(5,
                                       "ex_Send[B_UPGRADE_START]: 0xc9fd, 0xc58d, 0x1006, 0x0, "
                                       "0x2345 = 0x1")));
}

TEST_F(Engine, TheFinalCrcEndsTheRun) {
  client.m_dwImageCrc = 0xA1B2C3D4;
  client.m_nOffset = 5 * 8192;
  EXPECT_EQ(Receive(BoxHeader(0x1023)), 0);
  EXPECT_THAT(TakeWrites(),
              ElementsAre(Bytes{0xFD, 0xC9, 0x23, 0x10, 0, 0, 0xB2, 0xA1, 0xD4, 0xC3, 0x8D, 0xC5}));
  EXPECT_EQ(client.m_nOffset, 0) << "the progress bar returns to 0";
  EXPECT_EQ(client.m_bUpgrade, 0);
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].kind, EngineEvent::kUpgradeDone);
  // Later bytes are ignored until the next run starts.
  EXPECT_EQ(Receive(BoxHeader(0x1001)), 0);
  EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(Engine, TheRunIsDoneOnlyOnceTheReplyHasLeftThePc) {
  // A device that counts what the box has not read yet as queued output (a UART's driver): the
  // drain after the final CRC waits for the box, and a box that does not read leaves it undone.
  line->keepUnread = true;
  line->countsOutput = true;
  const struct {
    const char* what;
    bool boxReads;
    bool written;
    const char* reason;
  } cases[] = {
      {"the box reads while the tool waits", true, true, ""},
      {"the box does not read", false, false, "the box did not take the last 12 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line->unread.clear();
    line->onDrain = [this, reads = c.boxReads] {
      if (reads) {
        line->TakeUnread();
      }
    };
    owner.events.clear();
    client.m_bUpgrade = 1;
    EXPECT_EQ(Receive(BoxHeader(0x1023)), 0);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].kind, EngineEvent::kUpgradeDone);
    EXPECT_EQ(owner.events[0].written, c.written);
    EXPECT_EQ(owner.events[0].reason, c.reason);
  }
  // What the box has not read stays for it when the port closes: only the input is purged.
  EXPECT_EQ(client.ClosePort(), 1);
  EXPECT_EQ(line->TakeUnread().size(), 12u);
}

TEST_F(Engine, AnUnknownCodeIsAPacketCodeError) {
  EXPECT_EQ(Receive(BoxHeader(0x2110, 0x3, 0x4)), -1);
  EXPECT_THAT(traces,
              ElementsAre(Pair(1, "Recv: 0x0, 0x0, 0x2110, 0x3, 0x4 - packet code error!")));
  EXPECT_EQ(client.m_nErrCount, 1);
  EXPECT_EQ(client.m_nRecvLen, 0);
  EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(Engine, ABadHeaderCostsItselfAndTheNextIsAnswered) {
  Bytes bad = BoxHeader(0x1001);
  bad[10] = 0x8D;
  bad[11] = 0xC5;
  EXPECT_EQ(Receive(bad), -1);
  EXPECT_THAT(traces, ElementsAre(Pair(1, "Recv: 0x0, 0x0, 0x0, 0x0, 0x0 - packet code error!")));
  EXPECT_EQ(client.m_nErrCount, 1);
  EXPECT_EQ(client.m_nRecvLen, 0) << "nothing of it waits in front of the next header";
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_EQ(Receive(BoxHeader(0x1001)), 0);
  EXPECT_THAT(TakeWrites(), ElementsAre(kUpgradeReply));
}

TEST_F(Engine, TellsTheReceiveThreadWhatEachHandOverUsed) {
  Bytes bad = BoxHeader(0x1001);
  bad[11] = 0x00;
  const struct {
    const char* what;
    Bytes chunk;
    uint32_t used;
  } cases[] = {
      {"a header", BoxHeader(0x1001), 12},
      {"noise, then a header", Cat({{0x01, 0x02, 0x03}, BoxHeader(0x1001)}), 15},
      {"a header and the start of the next", Cat({BoxHeader(0x1001), {0xFD, 0x00}}), 12},
      // Each header start whose end mark is wrong costs its start byte, and the search goes on
      // at the next sync byte: the good header behind them is answered in the same hand-over.
      {"a header with a wrong end mark, then a good one", Cat({bad, BoxHeader(0x1001)}), 24},
      {"thirty false starts, then a header", Cat({Bytes(30, 0xFD), BoxHeader(0x1001)}), 42},
      // The last eleven bytes may still begin a good header: they are offered again with what
      // comes next.
      {"false starts and part of a header", Cat({Bytes(20, 0xFD), {0xFD, 0x00, 0x10}}), 12},
      {"no sync byte", Bytes(20, 0x11), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client.m_nRxDrop = 12;
    Receive(c.chunk);
    EXPECT_EQ(client.m_nRxDrop, c.used);
    EXPECT_EQ(client.m_nRecvLen, 0) << "nothing stays behind for the next hand-over";
  }
}

TEST_F(Engine, AStrayBlockRequestBeforeTheStartSendsNothingAndTheRunGoesOn) {
  BeginRun(Bytes(3 * 8192, 0x22), *KindOfMode(kModeChannel));
  EXPECT_EQ(Receive(BoxHeader(0x1021)), 0);
  EXPECT_TRUE(TakeWrites().empty());
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].kind, EngineEvent::kBlockNotSent);
  EXPECT_EQ(owner.events[0].reason, "no transfer has started");
  EXPECT_EQ(client.m_bUpgrade, 1);
  // The box's start code still gets its first block.
  EXPECT_EQ(Receive(BoxHeader(0x1043)), 0);
  EXPECT_FALSE(TakeWrites().empty());
}

}  // namespace
}  // namespace wick
