#include "protocol/image_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/image_prep.h"
#include "protocol/packet_header.h"
#include "protocol/serial_client1.h"
#include "protocol/upgrade_kinds.h"
#include "protocol/upgrade_run.h"

namespace wick {

bool ReadImage(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a folder, not an image file";
    return false;
  }
  // Sizes travel as signed 32-bit numbers on the wire.
  if (st.st_size > INT32_MAX) {
    error =
        path + ": " + std::to_string(st.st_size) + " bytes; an image must be smaller than 2 GiB";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(static_cast<size_t>(st.st_size), 0);
  size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || got != bytes.size()) {
    error = path + ": could not be read whole";
    return false;
  }
  return true;
}

TransferPlan PlanTransfer(uint16_t code, const std::vector<uint8_t>& file) {
  TransferPlan plan;
  plan.code = code;
  const auto size = static_cast<int64_t>(file.size());
  std::vector<uint8_t> buffer(file);
  buffer.resize(static_cast<size_t>(ImageBufferSize(size)), ImageFill(code));
  PreparedImage prepared;
  if (!PrepareImageBuffer(code, buffer, size, prepared, plan.reason)) {
    return plan;
  }
  plan.ok = true;
  plan.preparedSize = static_cast<int64_t>(buffer.size());
  plan.firstOffset = prepared.firstOffset;
  plan.crc = prepared.crc;
  for (size_t at = static_cast<size_t>(prepared.firstOffset); at + BLOCK_SIZE <= buffer.size();
       at += BLOCK_SIZE) {
    ++plan.blocks;
    if (CSerialClient1::IsBlankBlock(buffer.data() + at)) {
      ++plan.blanks;
    }
  }
  plan.seconds = SETUP_SECONDS + (plan.blocks - plan.blanks) * DATA_BLOCK_SECONDS +
                 plan.blanks * BLANK_BLOCK_SECONDS;
  return plan;
}

ImageCheck CheckImageBytes(const std::string& path, const std::vector<uint8_t>& file,
                           const UpgradeKind& kind) {
  ImageCheck check;
  check.size = static_cast<int64_t>(file.size());
  if (file.empty()) {
    check.refusal = path + ": the file is empty";
    return check;
  }
  const std::vector<uint16_t> codes = kind.StartCodes();
  const bool headAndTrailer = std::all_of(codes.begin(), codes.end(), HasHeadAndTrailer);
  if (headAndTrailer) {
    uint32_t stored = 0;
    uint32_t computed = 0;
    char text[160];
    if (check.size < IMAGE_HEAD_SIZE + IMAGE_TRAILER_SIZE) {
      std::snprintf(text, sizeof text,
                    ": %lld bytes, too short for an image with a head and a trailer (%lld)",
                    static_cast<long long>(check.size),
                    static_cast<long long>(IMAGE_HEAD_SIZE + IMAGE_TRAILER_SIZE));
      check.refusal = path + text;
      return check;
    }
    ReadTrailer(file.data(), check.size, stored, computed);
    if (stored != computed) {
      std::snprintf(text, sizeof text, ": image CRC mismatch: stored 0x%08x, computed 0x%08x",
                    stored, computed);
      check.refusal = path + text;
      return check;
    }
  }
  for (uint16_t code : codes) {
    check.plans.push_back(PlanTransfer(code, file));
    if (!check.plans.back().ok) {
      char text[32];
      std::snprintf(text, sizeof text, "if the box asks for 0x%04x: ", code);
      check.warnings.push_back(text + check.plans.back().reason);
    }
  }
  check.ok = true;
  return check;
}

ImageCheck CheckImage(const std::string& path, const UpgradeKind& kind) {
  std::vector<uint8_t> file;
  ImageCheck check;
  if (!ReadImage(path, file, check.refusal)) {
    return check;
  }
  return CheckImageBytes(path, file, kind);
}

double SecondsLeft(const RunOutcome& run) {
  const int left = std::max(0, run.blocksTotal - run.blocksSent);
  const double blankShare =
      run.blocksSent > 0 ? static_cast<double>(run.blanks) / run.blocksSent : 0;
  return left * (blankShare * BLANK_BLOCK_SECONDS + (1 - blankShare) * DATA_BLOCK_SECONDS);
}

std::string FormatDuration(double seconds) {
  auto s = static_cast<long>(std::lround(std::max(0.0, seconds)));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace wick
