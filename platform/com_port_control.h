// The client's side of RFC 2217 (Telnet COM-port control) as a state machine without a socket: the
// options it asks for, its answers to the server's negotiation, the commands it sends and the
// server's answers it counts. The network device drives it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/telnet_codec.h"

namespace wick::platform::rfc2217 {

// Commands, client to server; the server answers each with the same code plus 100.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerAnswer = 100;

// SET-CONTROL values.
inline constexpr uint8_t kNoFlowControl = 1;
inline constexpr uint8_t kDtrOn = 8;
inline constexpr uint8_t kDtrOff = 9;
inline constexpr uint8_t kRtsOn = 11;
inline constexpr uint8_t kRtsOff = 12;
// PURGE-DATA: the server's receive buffer (what the line brought and it holds for this side).
inline constexpr uint8_t kPurgeReceive = 1;

class ComPortClient {
 public:
  enum class Option { kAsked, kAccepted, kRefused };

  // What this side says first: WILL and DO BINARY (8-bit clean both ways), WILL and DO
  // SUPPRESS-GO-AHEAD, and WILL COM-PORT-OPTION.
  std::vector<uint8_t> Opening();
  // IAC SB COM-PORT-OPTION command value IAC SE.
  static std::vector<uint8_t> Command(uint8_t command, const std::vector<uint8_t>& value);

  // Takes a command the decoder found; what must be answered is appended to `replies`.
  void Take(const telnet::Command& c, std::vector<uint8_t>& replies);

  Option comPort() const { return comPort_; }
  // Whether the server refused 8-bit clean data one way or the other.
  bool binaryRefused() const { return binaryRefused_; }
  // How many answers to `command` came so far, and the value of the last one.
  uint32_t Answers(uint8_t command) const { return answers_[command & 0x0F]; }
  const std::vector<uint8_t>& LastAnswer(uint8_t command) const { return values_[command & 0x0F]; }

 private:
  // This side's options (WILL) and the server's (DO), by option code: offered, then on or off.
  struct Side {
    std::array<uint8_t, 256> asked{};    // this side asked to turn it on
    std::array<uint8_t, 256> enabled{};  // on
    std::array<uint8_t, 256> refused{};  // this side refused it (once is enough)
  };
  Side local_;
  Side remote_;
  Option comPort_ = Option::kAsked;
  bool binaryRefused_ = false;
  std::array<uint32_t, 16> answers_{};
  std::array<std::vector<uint8_t>, 16> values_{};
};

}  // namespace wick::platform::rfc2217
