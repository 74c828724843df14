// wickfuzz-sessions: the session fuzzer without libFuzzer, for scripts/test. Plays COUNT sessions
// whose scripts come from SEED, each judged by the oracle (fuzz/session_play.h), and stops at the
// first violation with the session's seed, its moves and the line that replays it.
//
//   wickfuzz-sessions --seed 7 --count 1000000 --jobs 2     sessions 0 to 999,999 of seed 7
//   wickfuzz-sessions --replay 0x1f2e3d4c5b6a7980 --reading quick    one session, its moves
//   wickfuzz-sessions --input crash-1234    an input of fuzz_session (its first byte: the reading)
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/session_play.h"
#include "platform/system_reason.h"

namespace {

using wick::fuzz::PlayOptions;
using wick::fuzz::Reading;
using wick::fuzz::Verdict;

// One splitmix64 step: it advances state by a fixed odd constant and mixes the result, so the same
// starting state always yields the same sequence of words, and every script can be rebuilt from
// its seed alone.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A session's script from its seed: 16 to 511 bytes.
std::vector<uint8_t> ScriptOf(uint64_t sessionSeed) {
  uint64_t state = sessionSeed;
  // The first word picks the length as 16 plus a remainder below 496, so the size runs from 16 to
  // 511; for example, a remainder of 0 gives a 16-byte script.
  std::vector<uint8_t> script(16 + SplitMix(state) % 496);
  // Each further word fills 8 bytes in the host's byte order, and the last copy is cut to what is
  // left: a 21-byte script takes words at 0, 8 and 16, and only 5 bytes of the third.
  for (size_t i = 0; i < script.size(); i += 8) {
    const uint64_t word = SplitMix(state);
    std::memcpy(script.data() + i, &word, std::min<size_t>(8, script.size() - i));
  }
  return script;
}

uint64_t SessionSeed(uint64_t seed, uint64_t index) {
  // The index is multiplied by an odd constant before being mixed with the run seed, so session
  // i's seed depends only on (seed, i) and not on the job that played it; --replay then needs only
  // this one value.
  uint64_t state = seed ^ (index * 0xD1B54A32D192ED03ull);
  return SplitMix(state);
}

const char* Name(Reading reading) {
  // Every reading other than kQuick is named "stepped".
  return reading == Reading::kQuick ? "quick" : "stepped";
}

void Usage() {
  std::fputs(
      "usage: wickfuzz-sessions [--seed S] [--count N] [--jobs J] [--reading stepped|quick|both]\n"
      "                         [--reasons]\n"
      "       wickfuzz-sessions --replay SESSION_SEED [--reading stepped|quick]\n"
      "       wickfuzz-sessions --input FUZZ_SESSION_INPUT\n"
      "Plays whole upgrade sessions against a box drawn at random and judges each by what the box\n"
      "holds. Exit 0: no violation; 1: a violation (its session's seed, moves and replay line are\n"
      "printed); 2: a usage error. --reasons counts the runs' endings by their reasons.\n",
      stderr);
}

bool ParseNumber(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, 0x hex and leading-zero octal. Overflow sets ERANGE, and empty text or
  // trailing characters leave end short of the terminator; any of these fails the parse.
  out = std::strtoull(text, &end, 0);
  return errno == 0 && end != text && *end == '\0';
}

// Plays the script with its moves kept and prints them; true when no violation came.
bool PrintSession(const std::vector<uint8_t>& script, Reading reading, const std::string& scratch) {
  // keepMoves fills verdict.moves so that each move can be printed below the verdict.
  const Verdict verdict = wick::fuzz::PlaySession(
      script, PlayOptions{.reading = reading, .scratch = scratch, .keepMoves = true});
  std::fprintf(stderr, "%s reading: %s\n", Name(reading),
               verdict.ok ? "no violation" : verdict.violation.c_str());
  for (const std::string& move : verdict.moves) {
    std::fprintf(stderr, "  %s\n", move.c_str());
  }
  return verdict.ok;
}

bool PrintFailure(uint64_t sessionSeed, Reading reading, const std::string& scratch) {
  std::fprintf(stderr, "session 0x%016" PRIx64 ", ", sessionSeed);
  // The script is rebuilt from the session seed, so this prints the same moves the batch run
  // played.
  const bool ok = PrintSession(ScriptOf(sessionSeed), reading, scratch);
  std::fprintf(stderr, "replay: wickfuzz-sessions --replay 0x%016" PRIx64 " --reading %s\n",
               sessionSeed, Name(reading));
  return ok;
}

// An input of fuzz_session: its first byte chooses the reading, the rest is the script.
bool PrintInput(const char* path, const std::string& scratch) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "wickfuzz-sessions: %s: %s\n", path,
                 wick::platform::SystemReason(errno).c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  // The whole file is read, and an empty one counts as no violation.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    bytes.push_back(static_cast<uint8_t>(c));
  }
  std::fclose(f);
  if (bytes.empty()) {
    return true;
  }
  // Only the low bit of the first byte counts: 0x03 gives quick and 0x02 stepped; the remaining
  // bytes are the script.
  const Reading reading = (bytes[0] & 1) != 0 ? Reading::kQuick : Reading::kStepped;
  return PrintSession({bytes.begin() + 1, bytes.end()}, reading, scratch);
}

}  // namespace

int main(int argc, char** argv) {
  // The default seed comes from the wall clock and is printed in the banner, so the batch can be
  // repeated with --seed.
  uint64_t seed =
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  uint64_t count = 100000;
  uint64_t jobs = 1;
  uint64_t replay = 0;
  bool replaying = false;
  bool reasons = false;
  const char* input = nullptr;
  std::string reading = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option except --reasons takes the next argument; if it is missing, ok is false and
    // usage is printed.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    if (arg == "--seed" && ok) {
      ok = ParseNumber(value, seed);
    } else if (arg == "--count" && ok) {
      ok = ParseNumber(value, count);
    } else if (arg == "--jobs" && ok) {
      ok = ParseNumber(value, jobs) && jobs >= 1 && jobs <= 64;
    } else if (arg == "--replay" && ok) {
      ok = replaying = ParseNumber(value, replay);
    } else if (arg == "--input" && ok) {
      input = value;
    } else if (arg == "--reasons") {
      reasons = true;
      continue;
    } else if (arg == "--reading" && ok) {
      reading = value;
      // "both" is refused only when --replay came earlier on the command line; a replay always
      // plays a single reading.
      ok = reading == "stepped" || reading == "quick" || (reading == "both" && !replaying);
    } else {
      ok = false;
    }
    if (!ok) {
      Usage();
      return 2;
    }
    // Skips the value just consumed.
    ++i;
  }
  // Made before either mode runs; the batch's job 0 and the final replay both use this folder.
  const std::string scratch = wick::fuzz::ScratchFolder();
  if (scratch.empty()) {
    std::fprintf(stderr, "wickfuzz-sessions: cannot make a scratch folder: %s\n",
                 wick::platform::SystemReason(errno).c_str());
    return 2;
  }
  // --input wins over --replay when both are given.
  if (replaying || input != nullptr) {
    const bool ok =
        input != nullptr
            ? PrintInput(input, scratch)
            : PrintFailure(replay, reading == "quick" ? Reading::kQuick : Reading::kStepped,
                           scratch);
    wick::fuzz::RemoveScratchFolder(scratch);
    return ok ? 0 : 1;
  }

  std::printf("wickfuzz-sessions: seed %" PRIu64 ", %" PRIu64 " sessions, %s reading, %" PRIu64
              " job(s)\n",
              seed, count, reading.c_str(), jobs);
  std::fflush(stdout);
  // Batch results are shared by all jobs under mu; failed is also read without the lock in the
  // loop, so other jobs stop soon after a violation.
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::map<std::string, uint64_t> endings;
  uint64_t played[2] = {0, 0};
  uint64_t runs = 0;
  uint64_t failedSeed = 0;
  Reading failedReading = Reading::kStepped;
  std::string violation;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (uint64_t job = 0; job < jobs; ++job) {
    threads.emplace_back([&, job] {
      // Every job other than job 0 gets its own folder, so the image files DrawImage writes are
      // never shared between threads.
      const std::string folder = job == 0 ? scratch : wick::fuzz::ScratchFolder();
      std::map<std::string, uint64_t> mine;
      uint64_t mineRuns = 0;
      uint64_t minePlayed[2] = {0, 0};
      // Jobs stride through the indices: with 2 jobs, job 0 plays 0, 2, 4… and job 1 plays 1, 3,
      // 5…
      for (uint64_t i = job; i < count && !failed.load(std::memory_order_relaxed); i += jobs) {
        const uint64_t sessionSeed = SessionSeed(seed, i);
        // With "both", odd indices play quick and even ones stepped; with 2 jobs this puts each
        // reading in a separate job.
        const Reading mode = reading == "quick"     ? Reading::kQuick
                             : reading == "stepped" ? Reading::kStepped
                             : (i & 1) != 0         ? Reading::kQuick
                                                    : Reading::kStepped;
        const Verdict verdict = wick::fuzz::PlaySession(
            ScriptOf(sessionSeed),
            PlayOptions{.reading = mode, .scratch = folder, .countReasons = reasons});
        // Slot 0 counts stepped sessions, slot 1 quick ones.
        ++minePlayed[mode == Reading::kQuick ? 1 : 0];
        mineRuns += static_cast<uint64_t>(verdict.runs);
        for (const auto& [name, n] : verdict.endings) {
          mine[name] += static_cast<uint64_t>(n);
        }
        if (!verdict.ok) {
          std::lock_guard lock(mu);
          // exchange keeps only the first violation reported, which need not be the one with the
          // lowest index.
          if (!failed.exchange(true)) {
            failedSeed = sessionSeed;
            failedReading = mode;
            violation = verdict.violation;
          }
        }
      }
      // Local tallies are merged once per job, so the lock is taken once per job and on violations
      // rather than after every session.
      std::lock_guard lock(mu);
      for (const auto& [name, n] : mine) {
        endings[name] += n;
      }
      runs += mineRuns;
      played[0] += minePlayed[0];
      played[1] += minePlayed[1];
      // Job 0's folder is the main scratch folder, removed once at the end.
      if (job != 0) {
        wick::fuzz::RemoveScratchFolder(folder);
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t total = played[0] + played[1];
  std::string summary;
  // The map is ordered by name; with --reasons each ending gets its own line, otherwise all are
  // joined into the summary.
  for (const auto& [name, n] : endings) {
    if (reasons) {
      std::printf("%9" PRIu64 "  %s\n", n, name.c_str());
    } else {
      summary += (summary.empty() ? "" : ", ") + name + " " + std::to_string(n);
    }
  }
  std::printf("wickfuzz-sessions: %" PRIu64 " sessions (%" PRIu64 " stepped, %" PRIu64
              " quick), %" PRIu64 " runs (%s) in %.1f s, %.0f sessions a second on %" PRIu64
              " job(s); %d violations\n",
              total, played[0], played[1], runs, summary.c_str(), seconds,
              static_cast<double>(total) / seconds, jobs, failed.load() ? 1 : 0);
  std::fflush(stdout);
  if (failed.load()) {
    std::fprintf(stderr, "wickfuzz-sessions: a violation: %s\n", violation.c_str());
    // After all jobs have joined, the failing session is played again with its moves kept, in the
    // main scratch folder.
    PrintFailure(failedSeed, failedReading, scratch);
  }
  wick::fuzz::RemoveScratchFolder(scratch);
  return failed.load() ? 1 : 0;
}
