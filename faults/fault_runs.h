// Many simulated upgrades box after box, as operators run them: long-lived sessions (one protocol
// thread and one upgrade session each, many boxes each), the faulty boxes between good ones, every
// run started by the one start path. A verdict on each run: the box got exactly the expected image
// and the tool said so, or the run failed cleanly with the failure in words. Never a hang, never a
// wrong image reported as success, and a good box after a faulty one is done.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wick::faults {

// How boxes follow each other on one session's port.
enum class BoxAfterBox {
  // The window's way: the port stays open and the boxes are swapped on it (a new port only after a
  // run whose line was lost).
  kPortKept,
  // The station's way: the port is opened afresh for every box.
  kPortReopened,
};

// One fault a box can be given on its own (for a scripted sequence of boxes).
enum class BoxFault {
  kNone,
  kGarbageOnly,     // sends only garbage after the announcement
  kCrcEarly,        // asks for the final CRC after one block of several
  kJam,             // stops reading until the tool's writes fail, then asks for the final CRC
  kImageRewritten,  // the image file is rewritten (same size) after the announcement
  kVanish,          // the line goes away after one block
  kSilent,          // never answers
};

struct FaultRunOptions {
  int runs = 200;
  uint32_t seed = 1;
  // Boxes per session; sessions alternate between the two ways of box after box.
  int boxesPerSession = 50;
  // The tool's pacing runs at this share of real time (the box answers without pauses anyway).
  double pacing = 0.05;
  // A run that has not ended after this long counts as hung.
  int runLimitMs = 60000;
  // When not empty, the boxes follow this sequence (repeated as needed) instead of random faults;
  // every session then uses `way` only.
  std::vector<BoxFault> sequence = {};
  BoxAfterBox way = BoxAfterBox::kPortKept;
  // The tool reads the box's requests as they come (quick replies) instead of at its read step.
  bool quickReplies = false;
  // One line per run, if set.
  std::function<void(const std::string&)> log;
};

struct FaultRunCounts {
  int runs = 0;
  int sessions = 0;
  int succeeded = 0;      // the box holds the expected image and the tool reported the final CRC
  int failedCleanly = 0;  // the tool reported a failure in words, the box did not accept an image
  int wrong = 0;          // a wrong image, or a failed box while the tool reported success
  int hung = 0;
  int goodAfterFaulty = 0;              // good boxes whose previous box in the session had a fault
  int goodAfterFaultyFailed = 0;        // of these, the ones that did not end done
  int goodFailed = 0;                   // good boxes (after anything) that did not end done
  std::map<std::string, int> failures;  // clean failures by the tool's reason
  std::map<std::string, int> faults;    // boxes by fault
};

FaultRunCounts RunFaultRuns(const FaultRunOptions& options);

}  // namespace wick::faults
