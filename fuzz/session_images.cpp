#include "fuzz/session_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "protocol/packet_header.h"
#include "protocol/upgrade_kinds.h"
#include "sim/box_expectations.h"
#include "util/crc32.h"

namespace wick::fuzz {

namespace {

constexpr size_t kHead = 64;
constexpr size_t kTrailer = 4;
// The least sizes the module code (its CRC's region) and the firmware code (its region from
// 0x20000) can carry.
constexpr size_t kModuleLeast = 0x40000;
constexpr size_t kFirmwareLeast = 0x20000 + 0x180000;

// Remainders of the last block that sit at edges: a byte, the head and trailer's 68 bytes, a whole
// block.
constexpr uint32_t kEdges[] = {1, 2, 3, 4, 63, 64, 67, 68, 69, 72, 100, 4096, 8188, 8191, 8192};

bool HeadAndTrailer(const UpgradeKind& kind) {
  return kind.mode == kModeFirmware || kind.mode == kModeBootAndFirmware;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

// One block's bytes by its kind: blank (half of them: a data block costs every side a CRC), one
// value with a few others, varied bytes, or all 0xFF but one byte (a block that is not blank by a
// hair).
void FillBlock(uint8_t* at, size_t n, uint8_t kind, uint8_t seed) {
  switch (kind % 8) {
    case 1:
      std::memset(at, seed, n);
      for (size_t i = seed % 61; i < n; i += 509) {
        at[i] = static_cast<uint8_t>(i);
      }
      break;
    case 2: {
      uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
      for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(at + i, &x, std::min<size_t>(8, n - i));
      }
      break;
    }
    case 3:
      std::memset(at, 0xFF, n);
      at[(seed * 31u) % n] = seed == 0xFF ? 0 : seed;
      break;
    default:
      std::memset(at, 0xFF, n);
      break;
  }
}

// Closes a head-and-trailer image with the CRC-32 of the bytes before its trailer.
void SealTrailer(std::vector<uint8_t>& file, bool right) {
  const size_t n = file.size() - kTrailer;
  uint32_t crc = Crc32(file.data(), static_cast<uint32_t>(n)) ^ (right ? 0u : 0x00010000u);
  for (size_t i = 0; i < kTrailer; ++i) {
    file[n + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
}

// A large image of a few data blocks among blank ones: its variant decides which.
std::vector<uint8_t> LargeFile(size_t size, uint8_t variant) {
  std::vector<uint8_t> file(size, 0xFF);
  for (size_t block = variant % 3; block * BLOCK_SIZE < size; block += 37 + variant % 5) {
    const size_t at = block * BLOCK_SIZE;
    FillBlock(file.data() + at, std::min<size_t>(BLOCK_SIZE, size - at), 1 + variant % 2,
              static_cast<uint8_t>(block + variant));
  }
  return file;
}

}  // namespace

DrawnImage DrawImage(const std::function<uint8_t()>& next, const UpgradeKind& kind,
                     const std::string& folder) {
  DrawnImage image;
  const uint8_t shape = next();
  const bool tav = HeadAndTrailer(kind);
  if (shape == 0xFF) {
    image.path = folder + "/missing";
    return image;
  }
  if ((kind.mode == kModeModule && shape % 8 != 0) || (tav && shape == 0xFD && next() < 64)) {
    // Large images are few and kept: they are written once per folder and variant, then only read.
    const uint8_t variant = next() % 4;
    const size_t size = (tav ? kFirmwareLeast : kModuleLeast) + uint32_t{variant} * 4099;
    image.file = LargeFile(size, variant);
    if (tav) {
      SealTrailer(image.file, true);
    }
    image.path = folder + "/large-" + kind.name + "-" + std::to_string(variant);
    struct stat st {};
    if (stat(image.path.c_str(), &st) != 0 && !WriteFile(image.path, image.file)) {
      image.path.clear();
    }
    return image;
  }
  const uint8_t lengths = next();
  // Mostly one block or less: every data block costs the check, the engine and the box a CRC.
  const size_t whole = lengths % 8 < 4 ? 0 : lengths % 8 < 7 ? 1 : 2;
  const uint32_t rest = (lengths & 0x80) != 0 ? 1 + (next() | next() << 8) % BLOCK_SIZE
                                              : kEdges[(lengths >> 2) % std::size(kEdges)];
  // A head-and-trailer image shorter than its head and trailer is refused by the check: now and
  // then, not for most of them.
  const size_t size = whole * BLOCK_SIZE + rest;
  image.file.resize(tav && size < kHead + kTrailer && (lengths & 0x40) != 0 ? size + BLOCK_SIZE
                                                                            : size);
  for (size_t at = 0; at < image.file.size(); at += BLOCK_SIZE) {
    const uint8_t blockKind = next();
    FillBlock(image.file.data() + at, std::min<size_t>(BLOCK_SIZE, image.file.size() - at),
              blockKind, static_cast<uint8_t>(blockKind >> 2));
  }
  if (tav && image.file.size() >= kHead + kTrailer) {
    SealTrailer(image.file, shape != 0xFE);
  }
  image.path = folder + "/image";
  if (!WriteFile(image.path, image.file)) {
    image.path.clear();
  }
  return image;
}

std::vector<uint8_t> ExpectedImage(const std::vector<uint8_t>& file, uint16_t code) {
  const auto size = static_cast<uint32_t>(file.size());
  const sim::TransferLayout layout = sim::LayoutFor(code, size);
  const size_t blocks = (size_t{size} + BLOCK_SIZE - 1) / BLOCK_SIZE;
  std::vector<uint8_t> expected(blocks * BLOCK_SIZE, layout.fill);
  if (layout.headRemoved && size >= kHead + kTrailer) {
    std::copy(file.begin() + kHead, file.end() - kTrailer, expected.begin());
    std::fill(expected.begin() + (size - kHead - kTrailer), expected.begin() + size, 0xFF);
  } else {
    std::copy(file.begin(), file.end(), expected.begin());
  }
  return expected;
}

}  // namespace wick::fuzz
