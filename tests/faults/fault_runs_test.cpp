#include "faults/fault_runs.h"

#include <gtest/gtest.h>

namespace wick::faults {
namespace {

TEST(FaultRuns, EveryRunEndsWithTheRightImageOrACleanFailure) {
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick replies" : "stepped");
    FaultRunOptions options;
    options.runs = 12;
    options.seed = 11;
    options.boxesPerSession = 6;  // one session of each way
    options.quickReplies = quick;
    std::string log;
    options.log = [&](const std::string& line) { log += line + "\n"; };
    FaultRunCounts counts = RunFaultRuns(options);
    EXPECT_EQ(counts.runs, 12);
    EXPECT_EQ(counts.sessions, 2);
    EXPECT_EQ(counts.wrong, 0) << log;
    EXPECT_EQ(counts.hung, 0) << log;
    EXPECT_EQ(counts.goodFailed, 0) << log;
    EXPECT_EQ(counts.succeeded + counts.failedCleanly, 12) << log;
    EXPECT_GT(counts.succeeded, 0) << log;
  }
}

// Each faulty box is followed by a good one on the same session: nothing the faulty box left (a
// garbage box's bytes, a jammed line's unread writes, a lost line) reaches the good box, in either
// way of box after box.
TEST(FaultRuns, AGoodBoxAfterAnyFaultyBoxIsDone) {
  for (BoxAfterBox way : {BoxAfterBox::kPortKept, BoxAfterBox::kPortReopened}) {
    SCOPED_TRACE(way == BoxAfterBox::kPortKept ? "port kept" : "port reopened");
    FaultRunOptions options;
    options.sequence = {BoxFault::kGarbageOnly,    BoxFault::kNone,   BoxFault::kCrcEarly,
                        BoxFault::kNone,           BoxFault::kJam,    BoxFault::kNone,
                        BoxFault::kImageRewritten, BoxFault::kNone,   BoxFault::kVanish,
                        BoxFault::kNone,           BoxFault::kSilent, BoxFault::kNone};
    options.runs = static_cast<int>(options.sequence.size());
    options.way = way;
    std::string log;
    options.log = [&](const std::string& line) { log += line + "\n"; };
    FaultRunCounts counts = RunFaultRuns(options);
    EXPECT_EQ(counts.sessions, 1);
    EXPECT_EQ(counts.wrong, 0) << log;
    EXPECT_EQ(counts.hung, 0) << log;
    EXPECT_EQ(counts.goodAfterFaulty, 6) << log;
    EXPECT_EQ(counts.goodAfterFaultyFailed, 0) << log;
    // The rewritten image is still the checked one: that box is done as well.
    EXPECT_EQ(counts.succeeded, 7) << log;
    EXPECT_EQ(counts.failedCleanly, 5) << log;
  }
}

}  // namespace
}  // namespace wick::faults
