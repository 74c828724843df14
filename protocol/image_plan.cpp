#include "protocol/image_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/comm_types.h"
#include "platform/file_checks.h"
#include "platform/system_reason.h"
#include "protocol/image_prep.h"
#include "protocol/pacing.h"
#include "protocol/packet_header.h"
#include "protocol/serial_client1.h"
#include "protocol/upgrade_kinds.h"
#include "protocol/upgrade_run.h"
#include "util/format.h"
#include "util/sha256.h"

namespace wick {

namespace {

std::string NotAFile(const std::string& path, mode_t mode) {
  return path + ": is " + std::string(platform::FileTypeName(mode)) + ", not an image file";
}

constexpr size_t kReadPiece = size_t{4} << 20;

// A whole transfer at the box's baud rate, the announcement included.
double TransferSeconds(int dataBlocks, int blanks, bool quick) {
  return SetupSeconds(quick) + dataBlocks * BlockSeconds(true, quick) +
         blanks * BlockSeconds(false, quick);
}

}  // namespace

std::string SizeRefusal(int64_t size) {
  if (size <= 0) {
    return "the file is empty";
  }
  // Sizes travel as signed 32-bit numbers on the wire, and so does the prepared image's: whole
  // blocks, the last one filled out.
  if (ImageBufferSize(size) > INT32_MAX) {
    return Grouped(size) + " bytes: prepared in whole blocks of " + Grouped(BLOCK_SIZE) +
           " bytes it would take " + Grouped(ImageBufferSize(size)) +
           ", more than the wire's sizes can say (" + Grouped(INT32_MAX) +
           "); the largest image that can be sent has " + Grouped(kLargestImage) + " bytes";
  }
  return {};
}

bool ReadImage(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
               const std::function<bool()>& cancelled) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": " + platform::SystemReason();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = NotAFile(path, st.st_mode);
    return false;
  }
  if (std::string why = SizeRefusal(st.st_size); !why.empty() && st.st_size > 0) {
    error = path + ": " + why;
    return false;
  }
  // Without blocking: the path may have become a FIFO since the stat.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + platform::SystemReason();
    return false;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size != st.st_size) {
    error = S_ISREG(opened.st_mode) ? path + ": changed while it was opened"
                                    : NotAFile(path, opened.st_mode);
    close(fd);
    return false;
  }
  const auto size = static_cast<size_t>(st.st_size);
  // Room for the whole blocks it is prepared in, so that preparing it takes no second copy.
  bytes.clear();
  bytes.reserve(static_cast<size_t>(ImageBufferSize(st.st_size)));
  bytes.resize(size);
  size_t got = 0;
  while (got < size) {
    if (cancelled && cancelled()) {
      close(fd);
      error = "interrupted";
      return false;
    }
    ssize_t n = read(fd, bytes.data() + got, std::min(kReadPiece, size - got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      error = path + (n < 0 ? ": " + platform::SystemReason()
                            : ": could not be read whole (it became shorter)");
      close(fd);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

TransferPlan PlanPrepared(uint16_t code, const std::vector<uint8_t>& prepared, int64_t fileSize) {
  TransferPlan plan;
  plan.code = code;
  PreparedImage located;
  if (!LocateTransfer(code, prepared.data(), fileSize, located, plan.reason)) {
    return plan;
  }
  plan.ok = true;
  plan.preparedSize = static_cast<int64_t>(prepared.size());
  plan.firstOffset = located.firstOffset;
  plan.crcEnd = located.crcEnd;
  plan.crc = located.crc;
  for (size_t at = static_cast<size_t>(located.firstOffset); at + BLOCK_SIZE <= prepared.size();
       at += BLOCK_SIZE) {
    ++plan.blocks;
    if (CSerialClient1::IsBlankBlock(prepared.data() + at)) {
      ++plan.blanks;
    }
  }
  plan.seconds = TransferSeconds(plan.blocks - plan.blanks, plan.blanks, false);
  plan.quickSeconds = TransferSeconds(plan.blocks - plan.blanks, plan.blanks, true);
  return plan;
}

TransferPlan PlanTransfer(uint16_t code, const std::vector<uint8_t>& file) {
  const auto size = static_cast<int64_t>(file.size());
  std::vector<uint8_t> buffer(file);
  buffer.resize(static_cast<size_t>(ImageBufferSize(size)), ImageFill(code));
  PreparedImage prepared;
  TransferPlan plan;
  plan.code = code;
  if (!PrepareImageBuffer(code, buffer, size, prepared, plan.reason)) {
    return plan;
  }
  return PlanPrepared(code, buffer, size);
}

const TransferPlan* ImageCheck::PlanFor(uint16_t code) const {
  for (const TransferPlan& plan : plans) {
    if (plan.code == code) {
      return &plan;
    }
  }
  return nullptr;
}

size_t ImageCheck::FileBytes(int64_t offset, uint8_t* dest, size_t count) const {
  if (!prepared || offset < 0 || offset >= size) {
    return 0;
  }
  size_t done = 0;
  // The file is head, payload, trailer; the payload lies at the front of the prepared image.
  const int64_t payloadEnd = size - static_cast<int64_t>(trailer.size());
  auto take = [&](const uint8_t* from, int64_t begin, int64_t end) {
    if (done < count && offset < end && offset >= begin) {
      const size_t n = std::min(count - done, static_cast<size_t>(end - offset));
      std::memcpy(dest + done, from + (offset - begin), n);
      done += n;
      offset += static_cast<int64_t>(n);
    }
  };
  const auto headSize = static_cast<int64_t>(head.size());
  take(head.data(), 0, headSize);
  take(prepared->data(), headSize, payloadEnd);
  take(trailer.data(), payloadEnd, size);
  return done;
}

namespace {

// What can be told from the size alone, before a byte is read: an empty file, one too large for
// the wire, one too short for every code of the kind.
bool RefuseBySize(const std::string& path, int64_t size, const UpgradeKind& kind,
                  ImageCheck& check) {
  if (std::string why = SizeRefusal(size); !why.empty()) {
    check.refusal = path + ": " + why;
    return true;
  }
  const std::vector<uint16_t> codes = kind.StartCodes();
  const bool headAndTrailer = std::all_of(codes.begin(), codes.end(), HasHeadAndTrailer);
  if (headAndTrailer && size < IMAGE_HEAD_SIZE + IMAGE_TRAILER_SIZE) {
    char text[160];
    std::snprintf(
        text, sizeof text, ": %lld bytes, too short for an image with a head and a trailer (%lld)",
        static_cast<long long>(size), static_cast<long long>(IMAGE_HEAD_SIZE + IMAGE_TRAILER_SIZE));
    check.refusal = path + text;
    return true;
  }
  std::string reason;
  std::string reasons;
  for (uint16_t code : codes) {
    if (LongEnough(code, size, reason)) {
      return false;
    }
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  // The box of this kind can only ask for codes that cannot carry it: it would be told to start
  // for nothing.
  check.refusal = path + ": no start code of a " + kind.name + " upgrade can carry it: " + reasons;
  return true;
}

}  // namespace

namespace {

// Each start code's plan for a buffer prepared for the kind, and a warning for each that cannot
// carry it.
void PlanCodes(const std::vector<uint8_t>& prepared, const UpgradeKind& kind, ImageCheck& check) {
  check.plans.clear();
  check.warnings.clear();
  for (uint16_t code : kind.StartCodes()) {
    check.plans.push_back(PlanPrepared(code, prepared, check.size));
    if (!check.plans.back().ok) {
      char text[32];
      std::snprintf(text, sizeof text, "if the box asks for 0x%04x: ", code);
      check.warnings.push_back(text + check.plans.back().reason);
    }
  }
  check.kind = &kind;
}

// The kind's check of a file whose bytes buffer holds (read whole, room for its whole blocks
// reserved), sha256 its digest: the refusal, or the plans and warnings with buffer prepared for
// the kind in place. False when refused (buffer untouched then). trailer, when given, is the
// file's trailer as read already.
bool CheckKind(const std::string& path, std::vector<uint8_t>& buffer, const std::string& sha256,
               const UpgradeKind& kind, ImageCheck& check, const TrailerFacts* trailer = nullptr) {
  check.size = static_cast<int64_t>(buffer.size());
  if (RefuseBySize(path, check.size, kind, check)) {
    return false;
  }
  const bool headAndTrailer = HasHeadAndTrailer(kind.UsualStartCode());
  if (headAndTrailer) {
    TrailerFacts read;
    if (trailer == nullptr) {
      ReadTrailer(buffer.data(), check.size, read.stored, read.computed);
      trailer = &read;
    }
    if (trailer->stored != trailer->computed) {
      check.refusal = path + ": " + TrailerMismatch(trailer->stored, trailer->computed);
      return false;
    }
  }
  check.sha256 = sha256;
  if (headAndTrailer) {
    check.head.assign(buffer.begin(), buffer.begin() + IMAGE_HEAD_SIZE);
    check.trailer.assign(buffer.end() - IMAGE_TRAILER_SIZE, buffer.end());
    StripHeadAndTrailer(buffer.data(), check.size);
  }
  buffer.resize(static_cast<size_t>(ImageBufferSize(check.size)), ImageFill(kind.UsualStartCode()));
  PlanCodes(buffer, kind, check);
  check.path = path;
  check.ok = true;
  return true;
}

std::string Sha256Of(const std::vector<uint8_t>& bytes) {
  Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.FinishHex();
}

}  // namespace

ImageCheck CheckImageBytes(const std::string& path, std::vector<uint8_t> file,
                           const UpgradeKind& kind) {
  ImageCheck check;
  // The digest is of the file's bytes, before they are prepared in place.
  if (CheckKind(path, file, Sha256Of(file), kind, check)) {
    check.prepared = std::make_shared<const std::vector<uint8_t>>(std::move(file));
  }
  return check;
}

std::vector<ImageCheck> CheckImageForKinds(const std::string& path,
                                           const std::vector<const UpgradeKind*>& kinds,
                                           std::string& error, TrailerFacts* trailer) {
  std::vector<uint8_t> buffer;
  if (!ReadImage(path, buffer, error)) {
    return {};
  }
  // The trailer's CRC is a pass over the whole file: made once, for every kind that has one.
  TrailerFacts facts;
  facts.present =
      ReadTrailer(buffer.data(), static_cast<int64_t>(buffer.size()), facts.stored, facts.computed);
  if (trailer != nullptr) {
    *trailer = facts;
  }
  const std::string sha256 = Sha256Of(buffer);
  const auto size = static_cast<int64_t>(buffer.size());
  std::vector<ImageCheck> checks(kinds.size());
  // Raw kinds first: their preparation only fills the last block out, which is taken back after
  // each. Every head-and-trailer kind prepares the same way, in place: the first one that takes
  // the image prepares it for all of them.
  const ImageCheck* stripped = nullptr;
  for (bool headAndTrailer : {false, true}) {
    for (size_t i = 0; i < kinds.size(); ++i) {
      const UpgradeKind& kind = *kinds[i];
      if (HasHeadAndTrailer(kind.UsualStartCode()) != headAndTrailer) {
        continue;
      }
      if (stripped != nullptr) {
        // Prepared already; its own size rules still apply.
        checks[i].size = size;
        if (!RefuseBySize(path, size, kind, checks[i])) {
          checks[i] = *stripped;
          PlanCodes(buffer, kind, checks[i]);
        }
      } else if (CheckKind(path, buffer, sha256, kind, checks[i], &facts) && headAndTrailer) {
        stripped = &checks[i];
      } else {
        buffer.resize(static_cast<size_t>(size));
      }
    }
  }
  return checks;
}

ImageCheck CheckImage(const std::string& path, const UpgradeKind& kind,
                      const std::function<bool()>& cancelled) {
  ImageCheck check;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      RefuseBySize(path, st.st_size, kind, check)) {
    check.size = st.st_size;
    return check;
  }
  std::vector<uint8_t> file;
  if (!ReadImage(path, file, check.refusal, cancelled)) {
    check.interrupted = check.refusal == "interrupted";
    return check;
  }
  return CheckImageBytes(path, std::move(file), kind);
}

double SecondsLeft(const RunOutcome& run) {
  const int left = std::max(0, run.blocksTotal - run.blocksSent);
  const int blanksLeft = std::clamp(run.blanksTotal - run.blanks, 0, left);
  return (left - blanksLeft) * BlockSeconds(true, run.quickReplies) +
         blanksLeft * BlockSeconds(false, run.quickReplies);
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

std::string PlanLine(const TransferPlan& plan) {
  if (!plan.ok) {
    return StringPrintf("0x%04x: cannot be sent if the box asks for it: %s", plan.code,
                        plan.reason.c_str());
  }
  return StringPrintf(
      "0x%04x: prepared %lld bytes, %s from offset 0x%x, %d blank, final CRC %s, about %s at %u "
      "baud (%s with quick replies)",
      plan.code, static_cast<long long>(plan.preparedSize), Blocks(plan.blocks).c_str(),
      plan.firstOffset, plan.blanks, FormatCrc(plan.crc).c_str(),
      FormatDuration(plan.seconds).c_str(), platform::kBoxBaudRate,
      FormatDuration(plan.quickSeconds).c_str());
}

}  // namespace wick
