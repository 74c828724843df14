// Image preparation for every start code with arbitrary contents and sizes, from 0 bytes to past
// the end of the largest checksum region, and the block steps over the prepared image: no read
// outside it.
//
// Input: byte 0 is the start code (bits 0-1), a trailer that matches (bit 4) and the size class
// (bits 2-3 and 5-7 all set, and the whole input's CRC-32 a multiple of 8: large; the others small,
// up to 36 KiB, so that most inputs take little time: the checksum gate makes most of a large
// input's mutations small ones, where a byte-0 class alone kept the corpus's large inputs large and
// their 3 MB of checksum took most of the time); bytes 1-4 the raw size; the rest the content,
// repeated to fill the image, and the block requests (a resend for every byte divisible by 4). A
// large image lies within 20,000 bytes of the end of its code's checksum region (256 KiB for the
// codes without one), where the bounds are: sizes in between take the same paths as the small ones,
// and a firmware image there is 3 MB of checksum already.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "fuzz/fuzz_client.h"
#include "protocol/image_plan.h"
#include "protocol/image_prep.h"

namespace {

const uint16_t kCodes[4] = {0x1005, 0x1007, 0x1041, 0x1043};
constexpr int64_t kSmallSizes = 0x9000;
constexpr int64_t kLargeSpread = 20000;
constexpr int64_t kLargeCentre = 0x40000;
constexpr uLong kLargeGate = 8;
constexpr int64_t kBlock = 8192;
// Steps taken from the first block before a large image skips to its last few blocks: the blocks in
// between are sent the same way.
constexpr int64_t kStepsBeforeSkip = 8;
constexpr int64_t kBlocksAfterSkip = 4;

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

// The CRC-32 of the first `size` bytes of content repeated (0xFF without content), from the
// content's own CRC by zlib's combination: a large image's trailer costs its content, not its
// megabytes of checksum, so that only the code under test reads the whole image.
uint32_t RepeatedCrc(int64_t size, const uint8_t* content, size_t contentSize) {
  static const uint8_t kBlank = 0xFF;
  if (contentSize == 0) {
    content = &kBlank;
    contentSize = 1;
  }
  const auto period = static_cast<z_off_t>(contentSize);
  uLong whole = 0;  // the CRC of the repeats so far
  uLong power = crc32(0, content, static_cast<uInt>(contentSize));
  z_off_t powerSize = period;
  for (int64_t repeats = size / period; repeats > 0; repeats >>= 1) {
    if ((repeats & 1) != 0) {
      whole = crc32_combine(whole, power, powerSize);
    }
    power = crc32_combine(power, power, powerSize);
    powerSize *= 2;
  }
  const auto rest = static_cast<uInt>(size % period);
  return static_cast<uint32_t>(crc32_combine(whole, crc32(0, content, rest), rest));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) {
    return 0;
  }
  const uint16_t code = kCodes[data[0] % 4];
  const bool large =
      (data[0] & 0xEC) == 0xEC && crc32(0, data, static_cast<uInt>(size)) % kLargeGate == 0;
  uint32_t raw;
  std::memcpy(&raw, data + 1, 4);
  const int64_t centre = std::max(wick::ImageLeastSize(code), kLargeCentre);
  const int64_t fileSize =
      large ? centre - kLargeSpread + raw % (2 * kLargeSpread) : raw % kSmallSizes;
  const uint8_t* content = data + 5;
  const size_t contentSize = size - 5;

  // One buffer for all inputs: assign keeps its room, so a large image costs a fill, not an
  // allocation. The run's checked image below shares it.
  static const auto image = std::make_shared<std::vector<uint8_t>>();
  std::vector<uint8_t>& buffer = *image;
  buffer.assign(static_cast<size_t>(wick::ImageBufferSize(fileSize)), wick::ImageFill(code));
  FillRepeated(buffer.data(), static_cast<size_t>(fileSize), content, contentSize);
  // A stored trailer that matches, now and then, so that the preparation goes on.
  if ((data[0] & 0x10) != 0 && wick::HasHeadAndTrailer(code) && fileSize >= 4) {
    const uint32_t computed = RepeatedCrc(fileSize - 4, content, contentSize);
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
  // steps as the blocks visited, so that the end is passed even with a resend every other step.
  wick::fuzz::FuzzClient fuzz;
  wick::CSerialClient1& client = fuzz.client;
  // The engine's only way to bytes: a checked image (prepared here, without its check's hash and
  // plans, which the steps do not use).
  auto checked = std::make_shared<wick::ImageCheck>();
  checked->ok = true;
  checked->prepared = image;
  client.BeginRun(checked);
  client.m_nImageSize = static_cast<int32_t>(buffer.size());
  client.m_nOffset = prepared.firstOffset;
  client.m_nTransferStart = prepared.firstOffset;
  client.m_nImageState = wick::CSerialClient1::kImageReady;
  const int64_t blocks = (client.m_nImageSize - prepared.firstOffset + kBlock - 1) / kBlock;
  const bool skips = blocks > 2 * kStepsBeforeSkip;
  const int64_t visited = skips ? kStepsBeforeSkip + kBlocksAfterSkip : blocks;
  const size_t steps = std::min<size_t>(contentSize, static_cast<size_t>(visited * 2 + 8));
  for (size_t i = 0; i < steps; ++i) {
    if (skips && i == static_cast<size_t>(kStepsBeforeSkip)) {
      // On to the last few blocks.
      client.m_nOffset = std::max<int32_t>(
          client.m_nOffset, client.m_nImageSize - static_cast<int32_t>(kBlocksAfterSkip * kBlock));
    }
    wick::PacketHeader h;
    h.wCode = 0x1021;
    h.wArg = content[i] % 4 == 0 ? wick::ARG_RESEND : 0;
    client.SendNextBlock(h);
  }
  return 0;
}
