// The reply parsers of the catalogue with arbitrary headers and packets, the chunk flow included.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_client.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"
#include "util/crc32.h"

namespace {

// A checked image of each kind for the chunk flow to send, as the start path checks it.
const std::array<std::shared_ptr<const wick::ImageCheck>, 4>& Images() {
  static const auto images = [] {
    std::array<std::shared_ptr<const wick::ImageCheck>, 4> out;
    std::vector<uint8_t> tav(2500 - 4, 0x3C);
    const uint32_t crc = wick::Crc32(tav.data(), static_cast<uint32_t>(tav.size()));
    for (int i = 0; i < 4; ++i) {
      tav.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    const std::vector<uint8_t> module(0x40000 + 100, 0x3C);
    for (const wick::UpgradeKind& kind : wick::UpgradeKinds()) {
      const std::vector<uint8_t>& file = kind.mode == wick::kModeModule    ? module
                                         : kind.mode == wick::kModeChannel ? module
                                                                           : tav;
      out[kind.mode - 1] =
          std::make_shared<const wick::ImageCheck>(wick::CheckImageBytes("image", file, kind));
    }
    return out;
  }();
  return images;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) {
    return 0;
  }
  wick::fuzz::FuzzClient fuzz((data[0] & 0x40) == 0);
  wick::CSerialClient1& client = fuzz.client;
  // A run of one kind, or one without an image (its check refused it).
  client.BeginRun((data[0] & 0x80) != 0 ? nullptr : Images()[data[0] % 4]);
  client.m_nResendLimit = data[1] % 5 - 1;

  // Each round: one parser chosen by a byte, its header words from the next bytes, the packet
  // the rest of the input as far as the header's length says.
  size_t at = 2;
  while (at + 11 <= size) {
    uint8_t which = data[at];
    wick::PacketHeader h;
    auto word = [&](size_t i) { return static_cast<uint16_t>(data[i] | data[i + 1] << 8); };
    h.wStart = (which & 0x10) != 0 ? word(at + 1) : wick::HEADER_START_MARK;
    h.wEnd = (which & 0x20) != 0 ? word(at + 3) : wick::HEADER_END_MARK;
    h.wCode = word(at + 5);
    h.wArg = (which & 0x40) != 0 ? data[at + 7] % 5 : word(at + 7);
    h.wData1 = word(at + 9);
    const uint8_t* packet = data + at;
    size_t len = size - at;
    switch (which % 12) {
      case 0:
        client.ResReadData(h, packet, len);
        break;
      case 1:
        client.ResWriteData(h, packet, len);
        break;
      case 2:
        client.ResIndexData(h, packet, len);
        break;
      case 3:
        client.ResPauseData(h, packet, len);
        break;
      case 4:
        client.ResInitData(h, packet, len);
        break;
      case 5:
        client.ResRebooting(h, packet, len);
        break;
      case 6:
        client.ResConnection(h, packet, len);
        break;
      case 7:
        client.ResUpgradeB(h, packet, len);
        break;
      case 8:
        client.ResUpgradeF(h, packet, len);
        break;
      case 9:
        client.ResUpgradeF2(h, packet, len);
        break;
      case 10:
        client.ResUpgradeF3(h, packet, len);
        break;
      default:
        client.ReportError(1, h.wArg);
        break;
    }
    at += 11 + data[at + 10] % 64;
  }
  return 0;
}
