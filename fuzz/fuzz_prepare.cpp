// Image preparation for every start code with arbitrary contents and sizes, from 0 bytes to past
// the largest checksum region, and the block steps over the prepared image: no read outside it.
//
// Input: byte 0 is the start code (bits 0-1), a trailer that matches (bit 4) and the size class
// (bits 2-3 and 5-7 all set: large, up to past 0x1A0000; one value in 32; the others small, up to
// 36 KiB, so that most inputs take little time: a large image is 1.5 MB of checksums); bytes 1-4
// the raw size; the rest the content, repeated to fill the image, and the block requests (a resend
// for every byte divisible by 4).
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_client.h"
#include "protocol/image_prep.h"

namespace {

const uint16_t kCodes[4] = {0x1005, 0x1007, 0x1041, 0x1043};
constexpr uint32_t kLargeSizes = 0x1A0000 + 20000;
constexpr uint32_t kSmallSizes = 0x9000;
constexpr int64_t kBlock = 8192;
constexpr size_t kMaxSteps = 300;
// Steps taken from the first block before a large image skips to its last blocks: the blocks in
// between are sent the same way.
constexpr size_t kStepsBeforeSkip = 8;

// Fills out[0, size) with content repeated (0xFF without content), a copy at a time.
void FillRepeated(uint8_t* out, size_t size, const uint8_t* content, size_t contentSize) {
  if (size == 0) {
    return;  // an empty buffer may have no storage at all
  }
  if (contentSize == 0) {
    std::memset(out, 0xFF, size);
    return;
  }
  size_t done = std::min(size, contentSize);
  std::memcpy(out, content, done);
  while (done < size) {
    size_t n = std::min(done, size - done);
    std::memcpy(out + done, out, n);
    done += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) {
    return 0;
  }
  const uint16_t code = kCodes[data[0] % 4];
  const bool large = (data[0] & 0xEC) == 0xEC;
  uint32_t raw;
  std::memcpy(&raw, data + 1, 4);
  const int64_t fileSize = raw % (large ? kLargeSizes : kSmallSizes);
  const uint8_t* content = data + 5;
  const size_t contentSize = size - 5;

  // One buffer for all inputs: assign keeps its room, so a large image costs a fill, not an
  // allocation.
  static std::vector<uint8_t> buffer;
  buffer.assign(static_cast<size_t>(wick::ImageBufferSize(fileSize)), wick::ImageFill(code));
  FillRepeated(buffer.data(), static_cast<size_t>(fileSize), content, contentSize);
  // A stored trailer that matches, now and then, so that the preparation goes on.
  if ((data[0] & 0x10) != 0 && fileSize >= 4) {
    uint32_t stored = 0;
    uint32_t computed = 0;
    wick::ReadTrailer(buffer.data(), fileSize, stored, computed);
    for (int i = 0; i < 4; ++i) {
      buffer[static_cast<size_t>(fileSize - 4 + i)] = static_cast<uint8_t>(computed >> (8 * i));
    }
  }
  wick::PreparedImage prepared;
  std::string reason;
  if (!wick::PrepareImageBuffer(code, buffer, fileSize, prepared, reason)) {
    return 0;
  }

  // The engine's block steps over it, with resends and requests past the end: about twice as many
  // steps as the image has blocks, so that the end is passed even with a resend every other step.
  wick::fuzz::FuzzClient fuzz;
  wick::CSerialClient1& client = fuzz.client;
  client.m_pImage = std::move(buffer);
  client.m_nImageSize = static_cast<int32_t>(client.m_pImage.size());
  client.m_nOffset = prepared.firstOffset;
  client.m_nTransferStart = prepared.firstOffset;
  client.m_nImageState = wick::CSerialClient1::kImageReady;
  const int64_t blocks = (client.m_nImageSize - prepared.firstOffset + kBlock - 1) / kBlock;
  const size_t steps =
      std::min<size_t>({contentSize, kMaxSteps, static_cast<size_t>(blocks) * 2 + 8});
  for (size_t i = 0; i < steps; ++i) {
    if (i == kStepsBeforeSkip && blocks > 2 * static_cast<int64_t>(kStepsBeforeSkip)) {
      // A large image: on to its last few blocks.
      client.m_nOffset = std::max<int32_t>(client.m_nOffset,
                                           client.m_nImageSize - static_cast<int32_t>(4 * kBlock));
    }
    wick::PacketHeader h;
    h.wCode = 0x1021;
    h.wArg = content[i] % 4 == 0 ? wick::ARG_RESEND : 0;
    client.SendNextBlock(h);
  }
  buffer = std::move(client.m_pImage);
  return 0;
}
