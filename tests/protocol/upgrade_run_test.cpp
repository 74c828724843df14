// The run model that decides for every front end how a run ended, the table of kinds, and the image
// check made before the box is told to start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "protocol/image_plan.h"
#include "protocol/packet_header.h"
#include "protocol/upgrade_kinds.h"
#include "protocol/upgrade_run.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/images.h"

namespace wick {
namespace {

using ::testing::HasSubstr;
// Signed like the event offsets and sizes, so products such as blocks * kBlock stay int32_t.
constexpr int32_t kBlock = BLOCK_SIZE;

// Builds a kTransferStarted event for an image of `blocks` whole blocks that starts at `first`.
// imageSize is first + blocks * kBlock, so Started(code, 2, 0x20000) gives 0x20000 + 2 * kBlock.
EngineEvent Started(uint16_t code, int blocks, int32_t first = 0, int64_t crcEnd = 0) {
  return {.kind = EngineEvent::kTransferStarted,
          .code = code,
          .offset = first,
          .imageSize = first + blocks * kBlock,
          .firstOffset = first,
          .crcEnd = crcEnd};
}
// Block n sits at offset first + n * kBlock. blank turns the event into kBlankSkipped and resend
// marks a repeat. The code is always CODE_NEXT_BLOCK.
EngineEvent Block(int n, bool blank = false, bool resend = false, int32_t first = 0) {
  return {.kind = blank ? EngineEvent::kBlankSkipped : EngineEvent::kBlockSent,
          .code = CODE_NEXT_BLOCK,
          .offset = first + n * kBlock,
          .firstOffset = first,
          .resend = resend};
}
// An answered query event that carries only its code.
EngineEvent Query(uint16_t code) {
  return {.kind = EngineEvent::kQueryAnswered, .code = code};
}
// A kUpgradeDone event with the final CRC. written = false is how the cases below model a final
// CRC that did not go out.
EngineEvent FinalCrc(uint32_t crc, bool written = true) {
  return {.kind = EngineEvent::kUpgradeDone,
          .code = CODE_TRANSFER_DONE,
          .crc = crc,
          .written = written};
}

using Step = std::function<void(UpgradeRun&, test::FakeClock&)>;
// Each Step acts on the run and the fake clock; Event feeds the run one engine event.
Step Event(EngineEvent e) {
  return [e](UpgradeRun& run, test::FakeClock&) { run.OnEvent(e); };
}
// Moves the fake clock, then asks the run to judge silence, so a timeout can be noticed only at a
// Wait. With the 1000 ms limit, Wait(999) then Wait(2) reaches 1001 ms and fails.
Step Wait(uint32_t ms) {
  return [ms](UpgradeRun& run, test::FakeClock& clock) {
    clock.Sleep(ms);
    run.CheckProgress();
  };
}
// Reports raw bytes with no request. In the "bytes are not progress" case, 4000 + 96 = 4,096 bytes
// arrive during 600 + 401 = 1001 ms of waiting, and the run still fails as silent.
Step Bytes(size_t n) {
  return [n](UpgradeRun& run, test::FakeClock&) { run.OnBytes(n); };
}
// Hands the run an errno as a lost line; the run words it, e.g. EIO as "Input/output error".
Step LineLost(int error) {
  return [error](UpgradeRun& run, test::FakeClock&) { run.OnLineState(error); };
}

TEST(UpgradeRun, DoneOnlyWhenTheBoxGotTheImage) {
  // The shared prefix: two queries, a start of 3 blocks, block 0, blank block 1, blank block 1
  // again as a resend, then block 2. That covers all 3 blocks with 1 blank, counted once.
  const std::vector<Step> transfer = {Event(Query(CODE_UPGRADE_QUERY)),
                                      Event(Query(CODE_SIZE_QUERY)),
                                      Event(Started(CODE_START_CHANNEL, 3)),
                                      Event(Block(0)),
                                      Event(Block(1, true)),
                                      Event(Block(1, true, true)),
                                      Event(Block(2))};
  // Appends a case's tail steps to a copy of the prefix.
  auto with = [&](std::vector<Step> tail) {
    std::vector<Step> steps = transfer;
    steps.insert(steps.end(), tail.begin(), tail.end());
    return steps;
  };
  // Each case expects a state, an exit code and part of the reason. In these cases 0 goes with
  // kDone, 3 with an image refused for the box's chosen code, and 4 with any other failure.
  const struct {
    const char* what;
    std::vector<Step> steps;
    RunState state;
    int exitCode;
    const char* reason;
  } cases[] = {
      {"a whole transfer and the final CRC", with({Event(FinalCrc(0xCAFE))}), RunState::kDone, 0,
       "the box got the image: 3 blocks (1 blank), final CRC 0x0000cafe"},
      {"the final CRC before any transfer",
       {Event(Query(CODE_UPGRADE_QUERY)), Event(FinalCrc(0))},
       RunState::kFailed,
       4,
       "the box asked for the final CRC before any transfer started"},
      {"a block request past the end of the image",
       with({Event({.kind = EngineEvent::kBlockNotSent, .reason = "offset 32768 is past the end"}),
             Event(FinalCrc(0xCAFE))}),
       RunState::kFailed, 4,
       "the box asked for a block the image does not have, at block 3 of 3 (offset 32768 is past "
       "the end)"},
      // Nothing went out for a stray request: the box may still start, and the run goes on until
      // the step limit ends a box that never does.
      {"a block request before any start, then a whole transfer",
       {Event({.kind = EngineEvent::kBlockNotSent, .reason = "no transfer has started"}),
        Event(Started(CODE_START_CHANNEL, 1)), Event(Block(0)), Event(FinalCrc(0xCAFE))},
       RunState::kDone,
       0,
       "the box got the image: 1 block (0 blank)"},
      {"a block request before any start, then nothing",
       {Event({.kind = EngineEvent::kBlockNotSent, .reason = "no transfer has started"}),
        Wait(1001)},
       RunState::kFailed,
       4,
       "the box went silent for 1 s after the announcement"},
      {"the final CRC after 1 of 3 blocks",
       {Event(Started(CODE_START_CHANNEL, 3)), Event(Block(0)), Event(FinalCrc(0xCAFE))},
       RunState::kFailed,
       4,
       "the box asked for the final CRC after 1 of 3 blocks: it has not got the image"},
      {"a block whose writes failed is not sent",
       {Event(Started(CODE_START_CHANNEL, 3)), Event(Block(0)),
        Event({.kind = EngineEvent::kBlockSent,
               .offset = kBlock,
               .written = false,
               .reason = "Input/output error"}),
        Event(FinalCrc(0xCAFE))},
       RunState::kFailed,
       4,
       "block 2 of 3 could not be written to the port (Input/output error)"},
      {"blocks past the CRC's region are not needed for it",
       {Event(Started(CODE_START_FIRMWARE, 3, 0, 2 * kBlock - 1)), Event(Block(0)), Event(Block(1)),
        Event(FinalCrc(0xCAFE))},
       RunState::kDone,
       0,
       "the box got the image: 2 blocks (0 blank)"},
      {"a final CRC that could not be written", with({Event(FinalCrc(0xCAFE, false))}),
       RunState::kFailed, 4, "the final CRC 0x0000cafe could not be written"},
      {"a final CRC the box did not take",
       with({Event({.kind = EngineEvent::kUpgradeDone,
                    .code = CODE_TRANSFER_DONE,
                    .crc = 0xCAFE,
                    .written = false,
                    .reason = "the box did not take the last 4,108 bytes"})}),
       RunState::kFailed, 4,
       "the final CRC 0x0000cafe did not leave the PC: the box did not take the last 4,108 "
       "bytes"},
      {"an image refused for the code the box chose",
       {Event({.kind = EngineEvent::kTransferRefused,
               .code = CODE_START_FIRMWARE,
               .reason = "too short"})},
       RunState::kFailed,
       3,
       "the box asked for 0x1007, and the image cannot be sent for it: too "
       "short"},
      {"the line lost mid-transfer",
       {Event(Started(CODE_START_CHANNEL, 3)), Event(Block(0)), LineLost(EIO)},
       RunState::kFailed,
       4,
       "the line to the box was lost (Input/output error) at block 1 of 3"},
      {"a line lost after the end is a note", with({Event(FinalCrc(1)), LineLost(EIO)}),
       RunState::kDone, 0, "the box got the image"},
      {"a transfer the box started over",
       with({Event(Started(CODE_START_CHANNEL, 3)), Event(Block(0)), Event(Block(1, true)),
             Event(Block(2)), Event(FinalCrc(7))}),
       RunState::kDone, 0, "3 blocks (1 blank)"},
      {"silence past the limit",
       {Wait(999), Wait(2)},
       RunState::kFailed,
       4,
       "the box went silent for 1 s after the announcement"},
      {"bytes are not progress",
       {Bytes(4000), Wait(600), Bytes(96), Wait(401)},
       RunState::kFailed,
       4,
       "the box sent 4,096 bytes but no request the tool knows for 1 s"},
      {"steps keep a slow run going",
       {Wait(900), Event(Query(CODE_UPGRADE_QUERY)), Wait(900),
        Event(Started(CODE_START_MODULE, 2)), Wait(900), Event(Block(0)), Wait(1001)},
       RunState::kFailed,
       4,
       "the box went silent for 1 s (at block 1 of 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeClock clock;
    UpgradeRun run(clock);
    // A gap longer than 1000 ms between steps fails the run. The slow-run case shows that each
    // event resets the gap: three Wait(900) calls pass, and the final Wait(1001) fails.
    run.SetStepLimitMs(1000);
    int endings = 0;
    // Counts endings, so that events arriving after the run ended, such as a line lost after the
    // final CRC, do not report a second ending.
    run.onEnded = [&](const RunOutcome&) { ++endings; };
    // The announcement gives 3 blocks of image; the timer for silence after the announcement
    // starts here.
    run.Announce(*KindOfMode(kModeChannel), 3 * kBlock);
    for (const Step& step : c.steps) {
      step(run, clock);
    }
    RunOutcome o = run.Outcome();
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_THAT(o.reason, HasSubstr(c.reason));
    EXPECT_EQ(endings, 1) << "an ending is told once";
  }
}

TEST(UpgradeRun, CountsAndNotesOfARun) {
  test::FakeClock clock;
  UpgradeRun run(clock);
  run.Announce(*KindOfMode(kModeFirmware), 100000);
  // The transfer starts at 0x20000 with 2 blocks, so Block(n, ..., 0x20000) events carry offsets
  // 0x20000 + n * kBlock.
  run.OnEvent(Started(CODE_START_FIRMWARE, 2, 0x20000));
  clock.Sleep(1500);
  run.OnEvent(Block(0, false, false, 0x20000));
  run.OnEvent(Block(0, false, true, 0x20000));
  // The duration is read from the fake clock: 1500 ms passed since the run began.
  EXPECT_EQ(run.Outcome().durationMs, 1500);
  // Of four block events, the resend of block 0 counts only in resends. blocksSent is 2 (block 0
  // and blank block 1), and dataBytes is 2 * kBlock because the blank block counts too.
  run.OnEvent(Block(1, true, false, 0x20000));
  run.OnEvent(FinalCrc(0x12345678));
  // A line lost after the final CRC becomes a note; the run stays done.
  run.OnLineState(EIO);
  RunOutcome o = run.Outcome();
  EXPECT_TRUE(o.Done());
  EXPECT_EQ(o.startCode, CODE_START_FIRMWARE);
  EXPECT_EQ(o.blocksSent, 2);
  EXPECT_EQ(o.blocksTotal, 2);
  EXPECT_EQ(o.blanks, 1);
  EXPECT_EQ(o.resends, 1);
  EXPECT_EQ(o.dataBytes, 2 * kBlock);
  EXPECT_EQ(o.finalCrc, 0x12345678u);
  EXPECT_THAT(o.note, HasSubstr("the line was lost after the run had ended"));

  // What the operator ends does not turn a finished run into a failure; a new run starts afresh.
  run.Fail(RunEnding::kInterrupted, "interrupted");
  EXPECT_TRUE(run.Outcome().Done());
  // A new announcement clears the counts of the previous run.
  run.Announce(*KindOfMode(kModeChannel), 10);
  EXPECT_TRUE(run.Running());
  EXPECT_EQ(run.Outcome().blocksSent, 0);
  run.Fail(RunEnding::kInterrupted, "interrupted at block 0 of 0");
  // An interrupted run ends with exit code 130.
  EXPECT_EQ(run.Outcome().exitCode, 130);

  // An attempt that never reached the box is a run of its own, and a new announcement ends the
  // run it replaces: every run is told once.
  std::vector<std::string> told;
  // The run ended at 742 was told before this handler was set, so only later endings are
  // collected.
  run.onEnded = [&](const RunOutcome& ended) { told.push_back(ended.reason); };
  // A run refused before any announcement is not announced and ends with exit code 2; it is told
  // as the first entry.
  run.Refuse(RunEnding::kPort, "cannot open COM1");
  EXPECT_FALSE(run.Outcome().announced);
  EXPECT_EQ(run.Outcome().exitCode, 2);
  run.Announce(*KindOfMode(kModeChannel), 10);
  // The second announcement replaces the run the first one started, and that run is told with the
  // replacement reason.
  run.Announce(*KindOfMode(kModeChannel), 10);
  EXPECT_EQ(told,
            (std::vector<std::string>{"cannot open COM1", "a new run was started in its place"}));
}

TEST(UpgradeKinds, OneTableForNamesFilesAndCodes) {
  // A kind is found by its name, its number or its name in capitals; "5" finds none.
  for (const char* text : {"firmware", "1", "FIRMWARE"}) {
    ASSERT_NE(FindKind(text), nullptr) << text;
    EXPECT_EQ(FindKind(text)->requestCode, CODE_UPGRADE_F) << text;
  }
  EXPECT_EQ(FindKind("4")->UsualStartCode(), CODE_START_CHANNEL);
  EXPECT_EQ(FindKind("bootloader")->UsualStartCode(), CODE_START_WHOLE);
  EXPECT_EQ(FindKind("5"), nullptr);
  EXPECT_EQ(KindOfRequest(CODE_UPGRADE_M)->mode, kModeModule);
  EXPECT_EQ(KindOfMode(3)->StartCodes(), std::vector<uint16_t>{CODE_START_MODULE});

  const struct {
    const char* path;
    std::vector<int32_t> modes;
  } files[] = {
      {"ch.tvu", {kModeChannel}}, {"/images/f.TAV", {kModeFirmware, kModeBootAndFirmware}},
      {"m.exx", {kModeModule}},   {"/folder.tvu/image", {}},
      {"noextension", {}},
  };
  // Kinds are chosen by the file name's extension, ignoring case: ".TAV" gives two kinds, and
  // "/folder.tvu/image" or a name with no extension gives none.
  for (const auto& f : files) {
    std::vector<int32_t> modes;
    for (const UpgradeKind* k : KindsForFile(f.path)) {
      modes.push_back(k->mode);
    }
    EXPECT_EQ(modes, f.modes) << f.path;
  }
}

TEST(ImageCheck, RefusesWhatNoStartCodeCanUseAndWarnsOfTheRest) {
  using test::Bytes;
  test::TempDir dir;
  const Bytes small = test::TavImage(test::DataBlocks(2 * kBlock, {0}, 3));
  Bytes bad = small;
  // One flipped bit means the stored trailer CRC no longer matches, so the firmware check refuses
  // the image.
  bad[70] ^= 1;
  const struct {
    const char* what;
    std::string path;
    int32_t mode;
    bool ok;
    const char* refusal;
    size_t warnings;
  } cases[] = {
      {"a small firmware image", dir.Write("f.tav", small), kModeFirmware, true, "", 1},
      {"the same for boot loader and firmware", dir.Write("b.tav", small), kModeBootAndFirmware,
       true, "", 1},
      {"a trailer that does not match", dir.Write("bad.tav", bad), kModeFirmware, false,
       "bad.tav: image CRC mismatch: stored 0x", 0},
      {"shorter than head and trailer", dir.Write("tiny.tav", Bytes(40, 1)), kModeBootAndFirmware,
       false, "tiny.tav: 40 bytes, too short", 0},
      {"an empty file", dir.Write("e.tvu", {}), kModeChannel, false, "e.tvu: the file is empty", 0},
      {"a module shorter than its only code needs", dir.Write("m.exx", Bytes(1000, 2)), kModeModule,
       false, "m.exx: no start code of a module upgrade can carry it", 0},
      {"channel data", dir.Write("c.tvu", Bytes(100, 2)), kModeChannel, true, "", 0},
      {"a missing file", dir.path() + "/none.tvu", kModeChannel, false,
       "none.tvu: No such file or directory", 0},
      {"a folder", dir.path(), kModeChannel, false, "is a folder", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageCheck check = CheckImage(c.path, *KindOfMode(c.mode));
    EXPECT_EQ(check.ok, c.ok) << check.refusal;
    EXPECT_THAT(check.refusal, HasSubstr(c.refusal));
    EXPECT_EQ(check.warnings.size(), c.warnings);
  }
  ImageCheck firmware = CheckImage(dir.path() + "/f.tav", *KindOfMode(kModeFirmware));
  // One plan per start code, the usual code first. The single warning of the small firmware case
  // comes from the plan that is not ok.
  ASSERT_EQ(firmware.plans.size(), 2u);
  EXPECT_FALSE(firmware.plans[0].ok);  // 0x1007, the usual code, needs 0x1A0000 bytes
  EXPECT_TRUE(firmware.plans[1].ok);   // 0x1005 takes it whole
  EXPECT_THAT(firmware.warnings[0], HasSubstr("if the box asks for 0x1007: the image has"));
}

// info reads an image once and checks it for every kind in one buffer: each kind's check is the
// one the start path makes for that kind alone.
TEST(ImageCheck, EveryKindFromOneReadIsEachKindsOwnCheck) {
  using test::Bytes;
  test::TempDir dir;
  Bytes badTrailer = test::TavImage(test::DataBlocks(2 * kBlock, {0}, 41));
  badTrailer[100] ^= 1;
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"a small head-and-trailer image", test::TavImage(test::DataBlocks(2 * kBlock + 5, {0}, 42))},
      {"a firmware image", test::TavImage(test::DataBlocks(0x1A0000, {17}, 43))},
      {"a bad trailer", badTrailer},
      {"a module image", test::DataBlocks(0x40000 + 9, {0, 3}, 44)},
      {"an image of 3 bytes", Bytes{1, 2, 3}},
  };
  // Kinds in table order, so all[i] from the single read lines up with the check of kinds[i]
  // alone.
  std::vector<const UpgradeKind*> kinds;
  for (const UpgradeKind& k : UpgradeKinds()) {
    kinds.push_back(&k);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("image", c.file);
    std::string error;
    TrailerFacts trailer;
    // The error text is printed only if the number of checks differs from the number of kinds.
    const std::vector<ImageCheck> all = CheckImageForKinds(path, kinds, error, &trailer);
    ASSERT_EQ(all.size(), kinds.size()) << error;
    // A trailer is reported exactly when the file has at least 4 bytes, so the 3-byte image has
    // none.
    EXPECT_EQ(trailer.present, c.file.size() >= 4);
    for (size_t i = 0; i < kinds.size(); ++i) {
      SCOPED_TRACE(kinds[i]->name);
      // The check of the same bytes for one kind; plans are compared by their one-line text.
      const ImageCheck alone = CheckImageBytes(path, c.file, *kinds[i]);
      EXPECT_EQ(all[i].ok, alone.ok);
      EXPECT_EQ(all[i].refusal, alone.refusal);
      EXPECT_EQ(all[i].warnings, alone.warnings);
      EXPECT_EQ(all[i].sha256, alone.sha256);
      ASSERT_EQ(all[i].plans.size(), alone.plans.size());
      for (size_t p = 0; p < alone.plans.size(); ++p) {
        EXPECT_EQ(PlanLine(all[i].plans[p]), PlanLine(alone.plans[p]));
      }
    }
  }
}

TEST(ImageCheck, TheSizeLimitNamesThePreparedSizeAndTheLargestFileThatFits) {
  // kLargestImage is 2,147,475,456 = 262,143 blocks of 8,192. One byte more needs 262,144 blocks =
  // 2,147,483,648 bytes, one past 2,147,483,647, so it is refused.
  EXPECT_EQ(SizeRefusal(kLargestImage), "");
  EXPECT_EQ(SizeRefusal(kLargestImage + 1),
            "2,147,475,457 bytes: prepared in whole blocks of 8,192 bytes it would take "
            "2,147,483,648, more than the wire's sizes can say (2,147,483,647); the largest image "
            "that can be sent has 2,147,475,456 bytes");
  // Size 0 gets the same wording as CheckImage's refusal of an empty file.
  EXPECT_EQ(SizeRefusal(0), "the file is empty");
}

}  // namespace
}  // namespace wick
