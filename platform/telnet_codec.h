// Telnet's framing of a byte stream (RFC 854, 855): data with each 0xFF doubled, and commands and
// subnegotiations in between. The RFC 2217 device encodes what it writes with it and decodes what
// it reads, so that the port sees only the line's bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace wick::platform::telnet {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

// Options the device negotiates.
inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;

// Appends data with each 0xFF doubled: a 1024-byte piece of 0xFF becomes 2048 bytes.
void AppendData(std::span<const uint8_t> data, std::vector<uint8_t>& out);
// Appends IAC verb option (verb: kWill, kWont, kDo, kDont).
void AppendOption(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
// Appends IAC SB option payload IAC SE, with 0xFF in the payload doubled.
void AppendSubnegotiation(uint8_t option, std::span<const uint8_t> payload,
                          std::vector<uint8_t>& out);

// What the decoder found besides data.
struct Command {
  uint8_t verb = 0;              // kWill, kWont, kDo, kDont, kSb, or another command (NOP, ...)
  uint8_t option = 0;            // of a negotiation or a subnegotiation
  std::vector<uint8_t> payload;  // of a subnegotiation, 0xFF undoubled
  // How many data bytes of the same Feed came before it: where it stood in the stream.
  size_t at = 0;
  bool operator==(const Command& o) const {
    return verb == o.verb && option == o.option && payload == o.payload;
  }
};

// Decodes a stream fed in pieces of any size: a doubled 0xFF, a command or a subnegotiation may be
// split across pieces anywhere.
class Decoder {
 public:
  // A subnegotiation keeps at most this much of its payload; the rest is dropped up to its end.
  static constexpr size_t kMaxPayload = 64;

  // Appends the data bytes of `in` to `data` and the commands to `commands`, in the order they
  // came.
  void Feed(std::span<const uint8_t> in, std::vector<uint8_t>& data,
            std::vector<Command>& commands);

 private:
  void Decode(std::span<const uint8_t> in, std::vector<uint8_t>& data,
              std::vector<Command>& commands);

  enum class State { kData, kAfterIac, kOption, kSbOption, kSbData, kSbAfterIac };
  State state_ = State::kData;
  Command pending_;
};

}  // namespace wick::platform::telnet
