#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wick::platform {
namespace {

// A child's exit code as a shell shows it, and its lines as the many-ports runner reads them: a
// last line without its newline is not lost.
TEST(ChildProcess, WaitGivesTheExitCodeAndReadLinesEveryLine) {
  const struct {
    const char* script;
    int exitCode;
    std::vector<std::string> lines;
  } cases[] = {
      {"printf 'one\\ntwo\\n'", 0, {"one", "two"}},
      {"printf 'whole\\npart'; exit 3", 3, {"whole", "part"}},
      {"kill -9 $$", 128 + 9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ChildStreams streams;
    streams.out = ChildStream::kPipe;
    streams.searchPath = true;
    SpawnedChild child;
    ASSERT_EQ(SpawnChild({"sh", "-c", c.script}, streams, child), 0);
    std::string pending;
    std::vector<std::string> lines;
    while (child.out >= 0) {
      ReadLines(child.out, pending, [&](const std::string& line) { lines.push_back(line); });
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(WaitChild(child.pid), c.exitCode);
  }
  EXPECT_EQ(WaitChild(1), -1) << "not a child of this process";
}

}  // namespace
}  // namespace wick::platform
