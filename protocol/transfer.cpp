// Image preparation for the four start-of-transfer codes and the block transfer with its pacing.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/system_reason.h"
#include "protocol/image_plan.h"
#include "protocol/pacing.h"
#include "protocol/serial_client1.h"
#include "protocol/upgrade_kinds.h"
#include "util/crc32.h"
#include "util/format.h"

namespace wick {

void CSerialClient1::RefuseTransfer(uint16_t code, const std::string& reason) {
  m_nImageState = kImageRefused;
  Trace(1, StringPrintf("Recv: 0x%x - transfer refused: %s", code, reason.c_str()).c_str());
  Report({.kind = EngineEvent::kTransferRefused, .code = code, .reason = reason});
}

void CSerialClient1::PrepareImage(uint16_t code) {
  m_nImageState = kNoImage;
  m_nTransferStart = 0;
  m_nOffset = 0;
  m_nImageSize = 0;
  const ImageCheck* image = m_pRunImage.get();
  if (image == nullptr) {
    // Nothing was checked for this run: no byte can be vouched for.
    RefuseTransfer(code, "no image was checked for this run");
    return;
  }
  const TransferPlan* plan = image->PlanFor(code);
  if (plan == nullptr) {
    // The box of the announced kind never asks for this code: its bytes would go out as another
    // kind's data.
    std::string codes;
    for (uint16_t c : image->kind->StartCodes()) {
      codes += (codes.empty() ? "" : " or ") + FormatHex(c, 4);
    }
    RefuseTransfer(
        code, StringPrintf("code %s is not one of a %s upgrade (%s)", FormatHex(code, 4).c_str(),
                           image->kind->name, codes.c_str()));
    return;
  }
  if (!plan->ok) {
    RefuseTransfer(code, plan->reason);
    return;
  }
  m_nImageSize = static_cast<int32_t>(image->prepared->size());
  m_nOffset = plan->firstOffset;
  m_nTransferStart = plan->firstOffset;
  m_dwImageCrc = plan->crc;
  m_nImageState = kImageReady;
  Report({.kind = EngineEvent::kTransferStarted,
          .code = code,
          .offset = m_nOffset,
          .imageSize = m_nImageSize,
          .firstOffset = m_nTransferStart,
          .crcEnd = plan->crcEnd,
          .blanks = plan->blanks,
          .crc = m_dwImageCrc});
}

void CSerialClient1::SendNextBlock(const PacketHeader& header) {
  if (m_nImageState != kImageReady) {
    // Before any start code there is no transfer: a block of an earlier run's image must not go
    // out, and the box may still send its start code.
    const char* why = m_nImageState == kImageRefused ? "the image of this transfer was refused"
                                                     : "no transfer has started";
    Trace(1, StringPrintf("Recv: 0x%x - no block sent: %s", header.wCode, why).c_str());
    Report({.kind = EngineEvent::kBlockNotSent, .code = header.wCode, .reason = why});
    return;
  }
  bool resend = false;
  if (header.wArg == ARG_RESEND) {
    // Only a block of this transfer can go again; before the first one there is none, and the
    // step back would leave the image. Only a step back taken sends a block again.
    if (m_nOffset - static_cast<int32_t>(BLOCK_SIZE) >= m_nTransferStart) {
      m_nOffset -= BLOCK_SIZE;
      resend = true;
    } else {
      Trace(1, StringPrintf("Recv: 0x%x, 0x%x - no block sent before: the block at %d goes instead",
                            header.wCode, header.wArg, m_nOffset)
                   .c_str());
    }
  }
  if (m_nOffset < 0 || static_cast<int64_t>(m_nOffset) + BLOCK_SIZE > m_nImageSize) {
    std::string why =
        StringPrintf("offset %d is past the end of the image (%d bytes)", m_nOffset, m_nImageSize);
    Trace(1, StringPrintf("Recv: 0x%x - no block sent: %s", header.wCode, why.c_str()).c_str());
    Report({.kind = EngineEvent::kBlockNotSent,
            .code = header.wCode,
            .offset = m_nOffset,
            .imageSize = m_nImageSize,
            .firstOffset = m_nTransferStart,
            .reason = why});
    return;
  }
  const uint8_t* block = m_pRunImage->prepared->data() + m_nOffset;
  const int32_t failuresBefore = m_nWriteFailures;
  EngineEvent event{.kind = EngineEvent::kBlankSkipped,
                    .code = header.wCode,
                    .offset = m_nOffset,
                    .imageSize = m_nImageSize,
                    .firstOffset = m_nTransferStart,
                    .resend = resend};
  bool whole = true;
  if (IsBlankBlock(block)) {
    whole = SendReply(5, "NON_DATA", CODE_BLOCK, 1, 0, 0) == 0;
  } else {
    platform::DebugTrace("%08x, %d \n", static_cast<uint32_t>(m_nOffset), m_nOffset);
    uint32_t crc = Crc32(block, BLOCK_SIZE);
    char label[16];
    std::snprintf(label, sizeof label, "crc=%08x", crc);
    whole = SendReply(5, label, CODE_BLOCK, 0, static_cast<uint16_t>(crc >> 16),
                      static_cast<uint16_t>(crc & 0xFFFF)) == 0;
    event.kind = EngineEvent::kBlockSent;
    event.crc = crc;
    // No data after a header that did not go out.
    if (whole && m_nWriteFailures == failuresBefore) {
      GetClock().Sleep(DATA_PAUSE_MS);
      whole = WriteBlock(block) == 1;
    }
  }
  if (!whole || m_nWriteFailures != failuresBefore) {
    // A block that did not go out whole is not sent: the box cannot hold it.
    event.written = false;
    event.reason = !IsOpen() ? "the port is not open"
                             : platform::SystemReason(LastError() != 0 ? LastError() : EIO);
    Trace(1, StringPrintf("Send: block at %d could not be written - %s", m_nOffset,
                          event.reason.c_str())
                 .c_str());
    Report(event);
    return;
  }
  m_nOffset += BLOCK_SIZE;
  Report(event);
}

int CSerialClient1::WriteBlock(const uint8_t* data) {
  for (uint32_t i = 0; i < BLOCK_SIZE / PIECE_SIZE; ++i) {
    if (i != 0) {
      GetClock().Sleep(PIECE_PAUSE_MS);
    }
    // After a write that failed the rest of the block cannot make it whole: a dead port gets no
    // second of writes.
    const int32_t failuresBefore = m_nWriteFailures;
    if (Send(data + PIECE_SIZE * i, PIECE_SIZE) != 0 || m_nWriteFailures != failuresBefore) {
      return 0;
    }
  }
  return 1;
}

int CSerialClient1::IsBlankBlock(const uint8_t* data) {
  // One comparison with a blank block: a byte-by-byte loop is what the fuzz targets' coverage
  // tracing makes slowest.
  static const std::vector<uint8_t> blank(BLOCK_SIZE, 0xFF);
  return std::memcmp(data, blank.data(), BLOCK_SIZE) == 0 ? 1 : 0;
}

}  // namespace wick
