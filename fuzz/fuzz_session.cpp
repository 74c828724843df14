// Whole upgrade sessions against a box whose moves are the input's bytes, judged by the session
// fuzzer's oracle (fuzz/session_play.h); the first byte chooses the receive thread's way of
// reading. A violation prints the session's moves and aborts, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/session_play.h"

namespace {

// The scratch folder of this process, removed when it ends.
struct Scratch {
  Scratch() : folder(wick::fuzz::ScratchFolder()) {
    if (folder.empty()) {
      std::perror("fuzz_session: cannot make a scratch folder");
      std::abort();
    }
  }
  ~Scratch() { wick::fuzz::RemoveScratchFolder(folder); }
  std::string folder;
};

const std::string& ScratchFolder() {
  static const Scratch scratch;
  return scratch.folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  wick::fuzz::PlayOptions options{
      .reading = (data[0] & 1) != 0 ? wick::fuzz::Reading::kQuick : wick::fuzz::Reading::kStepped,
      .scratch = ScratchFolder()};
  const std::span<const uint8_t> script(data + 1, size - 1);
  if (wick::fuzz::PlaySession(script, options).ok) {
    return 0;
  }
  options.keepMoves = true;
  const wick::fuzz::Verdict verdict = wick::fuzz::PlaySession(script, options);
  std::fprintf(stderr, "fuzz_session: %s\n", verdict.violation.c_str());
  for (const std::string& move : verdict.moves) {
    std::fprintf(stderr, "  %s\n", move.c_str());
  }
  std::abort();
}
