/*
 * Turns outgoing data, option verbs and subnegotiations into telnet framing, and decodes incoming
 * bytes with a state machine that handles one byte at a time. The Decoder keeps its state and the
 * half-built command (pending_) between Feed calls, so a piece may end anywhere inside an escape
 * or a subnegotiation. Feed wraps Decode and rebases each new command's position to count only the
 * data of that one call.
 */
#include "platform/telnet_codec.h"

namespace wick::platform::telnet {

void AppendData(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  out.reserve(out.size() + data.size());
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == kIac) {
      out.push_back(kIac);
    }
  }
}

void AppendOption(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, verb, option});
}

void AppendSubnegotiation(uint8_t option, std::span<const uint8_t> payload,
                          std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, kSb, option});
  AppendData(payload, out);
  out.insert(out.end(), {kIac, kSe});
}

void Decoder::Feed(std::span<const uint8_t> in, std::vector<uint8_t>& data,
                   std::vector<Command>& commands) {
  // Decode stamps `at` with the full length of `data`, bytes from earlier calls included. If data
  // already holds 10 bytes and this piece gives 3 data bytes then IAC NOP, Decode stamps 13 and
  // this loop turns it into 3.
  const size_t dataBefore = data.size();
  const size_t commandsBefore = commands.size();
  Decode(in, data, commands);
  for (size_t i = commandsBefore; i < commands.size(); ++i) {
    commands[i].at -= dataBefore;
  }
}

void Decoder::Decode(std::span<const uint8_t> in, std::vector<uint8_t>& data,
                     std::vector<Command>& commands) {
  for (uint8_t b : in) {
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kAfterIac;
        } else {
          data.push_back(b);
        }
        break;
      case State::kAfterIac:
        if (b == kIac) {
          data.push_back(b);
          state_ = State::kData;
        } else if (b >= kWill && b <= kDont) {
          pending_ = Command{b, 0, {}};
          state_ = State::kOption;
        } else if (b == kSb) {
          pending_ = Command{kSb, 0, {}};
          state_ = State::kSbOption;
        } else {
          commands.push_back(
              Command{b, 0, {}, data.size()});  // NOP, GA, a stray SE, ...: nothing to do
          state_ = State::kData;
        }
        break;
      case State::kOption:
        pending_.option = b;
        pending_.at = data.size();
        commands.push_back(std::move(pending_));
        state_ = State::kData;
        break;
      case State::kSbOption:
        pending_.option = b;
        state_ = State::kSbData;
        break;
      case State::kSbData:
        if (b == kIac) {
          state_ = State::kSbAfterIac;
        } else if (pending_.payload.size() < kMaxPayload) {
          pending_.payload.push_back(b);
        }
        break;
      case State::kSbAfterIac:
        if (b == kIac) {
          if (pending_.payload.size() < kMaxPayload) {
            pending_.payload.push_back(b);
          }
          state_ = State::kSbData;
        } else {
          // SE ends it. Any other command ends it too (a peer that forgot SE), and is then taken as
          // the command it is.
          pending_.at = data.size();
          commands.push_back(std::move(pending_));
          state_ = State::kData;
          if (b != kSe) {
            state_ = State::kAfterIac;
            // The byte after IAC is run again in the kAfterIac state, so it gets handled as a
            // command of its own. That state never recurses, so the depth is at most one.
            Decode(std::span<const uint8_t>(&b, 1), data, commands);
          }
        }
        break;
    }
  }
}

}  // namespace wick::platform::telnet
