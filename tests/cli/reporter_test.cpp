// The progress bar of wickflash-cli, drawn from a run's standing.
#include "cli/reporter.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "protocol/packet_header.h"

namespace wick::cli {
namespace {

// What the bar says for a run of blocks in 2 s: a skipped blank block counts at its size, so the
// rate does not fall while blank blocks go by.
TEST(ReporterBar, TheRateCountsSkippedBlankBlocksAtTheirSize) {
  struct Case {
    int dataBlocks;
    int blanks;
    const char* rate;
  };
  for (const Case& c : {Case{2, 0, " 8.0 KiB/s "}, Case{1, 8, " 36.0 KiB/s "}}) {
    SCOPED_TRACE(testing::Message() << c.dataBlocks << " data, " << c.blanks << " blank");
    char text[512] = {};
    FILE* err = fmemopen(text, sizeof text - 1, "w");
    ASSERT_NE(err, nullptr);
    const int blocks = c.dataBlocks + c.blanks;
    Reporter reporter(ProgressStyle::kBar, "/dev/ttyS0", int64_t{blocks} * BLOCK_SIZE, stdout, err);
    RunOutcome run;
    run.state = RunState::kTransferring;
    run.blocksTotal = blocks;
    run.blocksSent = blocks;
    run.blanks = c.blanks;
    run.dataBytes = int64_t{c.dataBlocks} * BLOCK_SIZE;
    run.offset = static_cast<int32_t>(blocks * BLOCK_SIZE);
    run.durationMs = 2000;
    reporter.Progress(run);
    std::fclose(err);
    EXPECT_NE(std::string(text).find(c.rate), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace wick::cli
