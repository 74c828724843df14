// wickbox-faults: many upgrades against the simulated box with random faults, and their counts.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "faults/fault_runs.h"

int main(int argc, char** argv) {
  // Exit status 0 only when no run was wrong, none hung and every good box ended done; runs that
  // failed cleanly never make it 1. Parse errors or --help leave through CLI11_PARSE before any
  // run.
  wick::faults::FaultRunOptions options;
  bool quiet = false;
  CLI::App app{
      "wickbox-faults runs many upgrades against the simulated box box after box, as operators "
      "do: long-lived sessions of many boxes each, the port kept open while boxes are swapped on "
      "it (the window's way) or opened afresh for each box (the station's way), the boxes with "
      "random faults (noise, bad headers, resends, corrupted blocks, vanishing, silence, floods "
      "of garbage, the final CRC asked early, a jammed line, bad trailers, the image rewritten "
      "during the run) between good ones. Each run must end with the box holding exactly the "
      "expected image, or with a clean failure in words: never a hang, never a wrong image "
      "reported as success, and every good box after a faulty one done.",
      "wickbox-faults"};
  // Unlike --boxes-per-session and --pacing, the run count has no range check.
  app.add_option("-n,--runs", options.runs, "How many runs")->capture_default_str();
  app.add_option("--boxes-per-session", options.boxesPerSession, "Boxes in each session")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  app.add_option("--seed", options.seed, "Seed of the random faults")->capture_default_str();
  app.add_option("--pacing", options.pacing, "The tool's pacing as a share of real time")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 1.0));
  // The fixed sequence and the single way are not offered here, so runs from this command always
  // take random faults, and their sessions switch between the port kept and reopened.
  app.add_flag("--quick-replies", options.quickReplies,
               "The tool reads the box's requests as they come instead of at its read step");
  app.add_flag("-q,--quiet", quiet, "Only the counts");
  CLI11_PARSE(app, argc, argv);
  // The log is left unset under --quiet, so the runs print nothing of their own. Each line is
  // flushed as it comes, so progress still shows while a long batch runs with its output piped.
  if (!quiet) {
    options.log = [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };
  }
  auto c = wick::faults::RunFaultRuns(options);
  // The counts print after all runs have ended; with logging on they follow the per-run lines.
  std::printf(
      "runs %d in %d sessions (%s replies): succeeded %d, failed cleanly %d, wrong %d, "
      "hung %d\n",
      c.runs, c.sessions, options.quickReplies ? "quick" : "stepped", c.succeeded, c.failedCleanly,
      c.wrong, c.hung);
  std::printf("good boxes after a faulty one: %d, of these not done: %d; good boxes not done: %d\n",
              c.goodAfterFaulty, c.goodAfterFaultyFailed, c.goodFailed);
  // The std::map containers print their faults and reasons in key order, not in the order they
  // first happened.
  for (const auto& [fault, n] : c.faults) {
    std::printf("  boxes with %s: %d\n", fault.c_str(), n);
  }
  for (const auto& [reason, n] : c.failures) {
    std::printf("  failed cleanly, %s: %d\n", reason.c_str(), n);
  }
  return c.wrong == 0 && c.hung == 0 && c.goodFailed == 0 ? 0 : 1;
}
