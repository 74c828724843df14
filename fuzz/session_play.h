// The session fuzzer's core: whole sessions of the real UpgradeSession and engine over the fake
// device and the fake clock, with no thread of their own, the box's side drawn from a script of
// bytes, and an oracle that judges every run by what the box holds. The libFuzzer target
// (fuzz_session) and the plain driver (wickfuzz-sessions) are thin front ends over it.
//
// The box's moves: announcements answered with a start code of the kind or of another, block
// requests in order, repeated, asked ahead, past the end, a step back, the final CRC early, late
// or never, garbage, headers with a wrong end mark, floods of 0xFD, headers split across reads,
// silence (fake time passes; the step limit must end the run), a vanished line, a box that starts
// over, a stray 0x1021 before the start code, a box that asks for its last blocks and the CRC at
// once and reads only after the tool has closed (with a line that counts its output or not), a
// new run started while one goes, the operator's stop. The images: every kind, random small
// images with blank blocks, a few large ones, some with a bad trailer; each is written to a file
// and started through UpgradeSession::Start, the one start path.
//
// The oracle, on every run: done => the box asked for the final CRC, its image over the CRC's
// region is the prepared image (worked out by the box from the file's bytes, and equal to what the
// check prepared), and the CRC it was sent is that region's; any other ending => a reason in words,
// and no "done" in the record; the record's final line always follows its started line (the
// recorder's state, and now and then a real record file read back); the tool never sends what the
// box did not ask for or cannot read; every run ends within its bound of fake time; and a box that
// made no move that may rightly fail a run (a faithful box) gets "done". Sanitizers, where built
// in, catch the rest.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace wick::fuzz {

// The receive thread's two ways of reading: they differ in timing only.
enum class Reading { kStepped, kQuick };

struct PlayOptions {
  Reading reading = Reading::kStepped;
  // A folder of this player's own for the image and record files (see ScratchFolder).
  std::string scratch;
  // Keep the box's moves in words (a failing session's account); off, the moves cost nothing.
  bool keepMoves = false;
  // Count the runs' endings by their reasons too, digits left out (what the sessions reached).
  bool countReasons = false;
};

struct Verdict {
  bool ok = true;
  std::string violation;           // what the oracle found, in words
  std::vector<std::string> moves;  // with keepMoves: the session's moves and the tool's endings
  int runs = 0;                    // runs started (refused attempts included)
  // How the runs ended, by EndingName ("done", "box failed", ...), for the driver's summary; with
  // countReasons, by "name: reason" with the reason's digits left out.
  std::map<std::string, int> endings;
};

// Plays one session from its script; the same script always plays the same session.
Verdict PlaySession(std::span<const uint8_t> script, const PlayOptions& options);

// Makes a fresh folder for a player's files under $TMPDIR (else /dev/shm, else /tmp); empty on
// failure. RemoveScratchFolder deletes it with what it holds.
std::string ScratchFolder();
void RemoveScratchFolder(const std::string& folder);

}  // namespace wick::fuzz
