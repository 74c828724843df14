// The modes that replace the box's run after the announcement: a box that never answers, one that
// only babbles, and one that asks for the final CRC before any transfer.
#include <chrono>

#include "protocol/packet_header.h"
#include "sim/box.h"

namespace wick::sim {

namespace {

// A code no tool answers: what a babbling box sends instead of requests.
constexpr uint16_t kUnknownCode = 0x10FF;

}  // namespace

bool Box::StaySilent() {
  Log("silent: answering nothing");
  Wait w = line_.Fill(SIZE_MAX, AnswerTimeout());
  size_t ignored = line_.Take(SIZE_MAX).size();
  if (w == Wait::kFailed) {
    return Fail(line_.error());
  }
  Log("silent run over (" +
      std::string(w == Wait::kGone      ? "the tool hung up"
                  : w == Wait::kStopped ? "stopped"
                                        : "time is up") +
      "), " + std::to_string(ignored) + " bytes ignored");
  return true;
}

bool Box::SendGarbageOnly() {
  Log("garbage only: no request will come");
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(options_.answerTimeoutMs > 0 ? options_.answerTimeoutMs : 0);
  size_t sent = 0;
  for (;;) {
    // Noise, then a well-formed header whose code the tool does not know.
    std::vector<uint8_t> chunk = WithNoise(BoxHeader(kUnknownCode, 0));
    for (int i = 0; i < 500; ++i) {
      chunk.push_back(NextNoise());
    }
    Wait w = line_.Write(chunk, AnswerTimeout());
    sent += chunk.size();
    if (w == Wait::kOk) {
      // Whatever the tool says is read and dropped; a pause keeps the babble at line speed.
      w = line_.Fill(SIZE_MAX, 50);
      line_.Take(SIZE_MAX);
    }
    if (w == Wait::kGone || w == Wait::kStopped) {
      break;
    }
    if (w == Wait::kFailed) {
      return Fail(line_.error());
    }
    if (options_.answerTimeoutMs > 0 && std::chrono::steady_clock::now() > until) {
      break;
    }
  }
  return Fail("the box sent " + std::to_string(sent) +
              " bytes of garbage and no request, as asked");
}

bool Box::CrcFirst() {
  return EarlyCrc("before any transfer", "it has no image");
}

}  // namespace wick::sim
