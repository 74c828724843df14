// The box's byte stream, arbitrary: framed as the receive thread frames it (align on 0xFD, hand
// over while a whole header is held, drop what each hand-over used) and handed to the upgrade
// engine, on the fake device with the fake clock. The run's image is one of every kind, or none
// (one its check refused), so that every start code meets a run of its own kind and of others.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_client.h"
#include "protocol/image_plan.h"
#include "protocol/upgrade_kinds.h"
#include "serial/rx_thread.h"
#include "util/crc32.h"

namespace {

// Checked images: a head-and-trailer image for firmware and for boot loader and firmware (three
// blocks, one blank), a raw module image and a raw channel-data image.
const std::array<std::shared_ptr<const wick::ImageCheck>, 4>& Images() {
  static const auto images = [] {
    std::array<std::shared_ptr<const wick::ImageCheck>, 4> out;
    std::vector<uint8_t> tav(64 + 3 * 8192, 0x11);
    std::fill(tav.begin() + 64 + 8192, tav.begin() + 64 + 2 * 8192, 0xFF);
    const uint32_t crc = wick::Crc32(tav.data(), static_cast<uint32_t>(tav.size()));
    for (int i = 0; i < 4; ++i) {
      tav.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    std::vector<uint8_t> raw(0x40000 + 77, 0xFF);
    std::fill(raw.begin(), raw.begin() + 9000, 0x5A);
    for (const wick::UpgradeKind& kind : wick::UpgradeKinds()) {
      const bool headAndTrailer =
          kind.mode == wick::kModeFirmware || kind.mode == wick::kModeBootAndFirmware;
      out[kind.mode - 1] = std::make_shared<const wick::ImageCheck>(
          wick::CheckImageBytes("image", headAndTrailer ? tav : raw, kind));
    }
    return out;
  }();
  return images;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  wick::fuzz::FuzzClient fuzz;
  wick::CSerialClient1& client = fuzz.client;
  client.BeginRun(data[0] % 5 == 4 ? nullptr : Images()[data[0] % 5]);

  // The rest of the input is the stream; each chunk's length comes from one byte of it, as the
  // bytes of one read step would.
  uint8_t* held = client.m_pRxBuf.get();
  size_t at = 1;
  while (at < size) {
    size_t chunk = 1 + data[at++] % 40;
    chunk = std::min({chunk, size - at, size_t{client.m_nRxBufSize - client.m_nRxCount}});
    std::memcpy(held + client.m_nRxCount, data + at, chunk);
    at += chunk;
    client.m_nRxCount += static_cast<uint32_t>(chunk);
    wick::HandOverHeld(&client, {});
    // Keep the run going after a final CRC, so that later codes meet a finished run too.
    if (client.m_bUpgrade == 0 && at < size && data[at - 1] % 3 == 0) {
      client.m_bUpgrade = 1;
    }
  }
  return 0;
}
