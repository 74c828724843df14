#include "platform/com_port_control.h"

namespace wick::platform::rfc2217 {

namespace {

using telnet::kBinary;
using telnet::kComPort;
using telnet::kSuppressGoAhead;

// The options this side uses itself, and those it lets the server use.
bool LocalOption(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
bool RemoteOption(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

}  // namespace

std::vector<uint8_t> ComPortClient::Opening() {
  std::vector<uint8_t> out;
  for (uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
    telnet::AppendOption(telnet::kWill, option, out);
    local_.asked[option] = 1;
  }
  for (uint8_t option : {kBinary, kSuppressGoAhead}) {
    telnet::AppendOption(telnet::kDo, option, out);
    remote_.asked[option] = 1;
  }
  return out;
}

std::vector<uint8_t> ComPortClient::Command(uint8_t command, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> payload{command};
  payload.insert(payload.end(), value.begin(), value.end());
  std::vector<uint8_t> out;
  telnet::AppendSubnegotiation(kComPort, payload, out);
  return out;
}

// Telnet's rule against loops (RFC 854): a request that changes nothing is not answered, and a
// request this side made is not answered when the answer comes.
void ComPortClient::Take(const telnet::Command& c, std::vector<uint8_t>& replies) {
  const uint8_t o = c.option;
  switch (c.verb) {
    case telnet::kDo:
      if (local_.enabled[o]) {
        break;
      }
      if (LocalOption(o)) {
        if (!local_.asked[o]) {
          telnet::AppendOption(telnet::kWill, o, replies);
        }
        local_.enabled[o] = 1;
        comPort_ = o == kComPort ? Option::kAccepted : comPort_;
      } else if (!local_.refused[o]) {
        telnet::AppendOption(telnet::kWont, o, replies);
        local_.refused[o] = 1;
      }
      break;
    case telnet::kDont:
      if (local_.enabled[o]) {
        telnet::AppendOption(telnet::kWont, o, replies);
      }
      local_.enabled[o] = 0;
      local_.asked[o] = 0;
      comPort_ = o == kComPort ? Option::kRefused : comPort_;
      binaryRefused_ = binaryRefused_ || o == kBinary;
      break;
    case telnet::kWill:
      if (remote_.enabled[o]) {
        break;
      }
      if (RemoteOption(o)) {
        if (!remote_.asked[o]) {
          telnet::AppendOption(telnet::kDo, o, replies);
        }
        remote_.enabled[o] = 1;
      } else if (!remote_.refused[o]) {
        // ECHO among them: the server echoing what this side sends would reach the port as data.
        telnet::AppendOption(telnet::kDont, o, replies);
        remote_.refused[o] = 1;
      }
      break;
    case telnet::kWont:
      if (remote_.enabled[o]) {
        telnet::AppendOption(telnet::kDont, o, replies);
      }
      remote_.enabled[o] = 0;
      remote_.asked[o] = 0;
      binaryRefused_ = binaryRefused_ || o == kBinary;
      break;
    case telnet::kSb:
      if (o == kComPort && !c.payload.empty() && c.payload[0] >= kServerAnswer &&
          c.payload[0] < kServerAnswer + answers_.size()) {
        const size_t i = c.payload[0] - kServerAnswer;
        ++answers_[i];
        values_[i].assign(c.payload.begin() + 1, c.payload.end());
      }
      break;
    default:
      break;  // NOP, GA, data mark: nothing to do
  }
}

}  // namespace wick::platform::rfc2217
