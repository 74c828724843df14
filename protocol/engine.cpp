// The upgrade engine: assembles the box's bytes into headers and answers each by its code.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/system_reason.h"
#include "protocol/image_plan.h"
#include "protocol/serial_client1.h"
#include "util/format.h"

namespace wick {

void CSerialClient1::Report(const EngineEvent& event) {
  if (m_eventSink) {
    m_eventSink(event);
  }
}

void CSerialClient1::TracePacketError(const PacketHeader& header) {
  char line[520];
  std::snprintf(line, sizeof line, "Recv: 0x%x, 0x%x, 0x%x, 0x%x, 0x%x - packet code error!",
                header.wStart, header.wEnd, header.wCode, header.wArg, header.wData1);
  Trace(1, line);
  ++m_nErrCount;
}

void CSerialClient1::ClearAssembly() {
  std::memset(m_RecvBuf, 0, static_cast<size_t>(m_nRecvLen));
  m_nRecvLen = 0;
  m_nHeaderState = 0;
}

bool CSerialClient1::FindHeader(uint32_t len, PacketHeader& header) {
  // In this state the buffer held nothing before this chunk. Every header with a wrong end mark
  // costs itself alone: it is traced and counted, its start byte dropped, and the search goes on at
  // the next sync byte, where a good header may start. Noise full of sync bytes is thus used up in
  // one hand-over, not one candidate a hand-over.
  uint32_t used = 0;
  bool bad = false;
  for (;;) {
    const uint8_t* sync = std::find(m_RecvBuf, m_RecvBuf + m_nRecvLen, RX_SYNC_BYTE);
    const auto skip = static_cast<int32_t>(sync - m_RecvBuf);
    if (skip == m_nRecvLen) {
      platform::DebugTrace("들어온 버퍼에 헤더시작이 없을 때\n");
      m_nRxDrop = len;
      ClearAssembly();
      return false;
    }
    if (skip > 0) {
      std::memmove(m_RecvBuf, m_RecvBuf + skip, static_cast<size_t>(m_nRecvLen - skip));
      std::memset(m_RecvBuf + m_nRecvLen - skip, 0, static_cast<size_t>(skip));
      m_nRecvLen -= skip;
      used += static_cast<uint32_t>(skip);
    }
    header = PacketHeader{};
    const int recognized = RecognizeHeader(m_nHeaderState, header);
    if (recognized == 0) {
      platform::DebugTrace("잘못된 헤더\n");
      m_nRxDrop = used;
      if (bad) {
        // What is left after noise is offered again by the receive thread with what comes next.
        ClearAssembly();
      }
      return false;
    }
    if (recognized == 1) {
      platform::DebugTrace("헤더 인식\n");
      m_nRxDrop = used + N_BYTE_HEADER_SIZE;
      return true;
    }
    TracePacketError(header);
    bad = true;
    std::memmove(m_RecvBuf, m_RecvBuf + 1, static_cast<size_t>(m_nRecvLen - 1));
    m_RecvBuf[--m_nRecvLen] = 0;
    used += 1;
  }
}

int CSerialClient1::OnReceive(const uint8_t* data, uint32_t len) {
  if (!m_bUpgrade) {
    return 0;
  }
  m_bBusy = 1;
  char line[520];
  const int32_t errorsBefore = m_nErrCount;

  // Held bytes of a partial header and the chunk after them must fit the buffer; one that does not
  // replaces them, and one larger than the whole buffer (the receive thread never hands over more
  // than 4096) is dropped.
  if (len > static_cast<uint32_t>(RECV_ROOM)) {
    std::snprintf(line, sizeof line, "Recv: %u bytes at once - chunk dropped!", len);
    Trace(1, line);
    m_nRxDrop = len;
    return 0;
  }
  if (static_cast<int64_t>(m_nRecvLen) + len > RECV_ROOM) {
    std::snprintf(line, sizeof line, "Recv: assembly buffer full - %d held bytes dropped!",
                  m_nRecvLen);
    Trace(1, line);
    std::memset(m_RecvBuf, 0, sizeof m_RecvBuf);
    m_nRecvLen = 0;
    m_nHeaderState = 0;
  }
  std::memcpy(m_RecvBuf + m_nRecvLen, data, len);
  m_nRecvLen += static_cast<int32_t>(len);

  PacketHeader header;
  if (m_nHeaderState != 0) {
    const int recognized = RecognizeHeader(m_nHeaderState, header);
    if (recognized == 0) {
      return 0;
    }
    if (recognized == 2) {
      // A partial header completed with a wrong end mark: it costs itself alone.
      TracePacketError(header);
      ClearAssembly();
      return -1;
    }
  } else if (!FindHeader(len, header)) {
    return m_nErrCount > errorsBefore ? -1 : 0;
  }
  switch (header.wCode) {
    case CODE_UPGRADE_QUERY:
      SendReply(5, "UPGRADE", CODE_UPGRADE_B, 0, 0, 0);
      Report({.kind = EngineEvent::kQueryAnswered, .code = header.wCode});
      break;
    case CODE_SIZE_QUERY: {
      // The size announced: the file's, as it was checked.
      auto size = static_cast<uint32_t>(m_pRunImage ? m_pRunImage->size : 0);
      SendReply(5, "B_UPGRADE_START", CODE_UPGRADE_F, 0, static_cast<uint16_t>(size & 0xFFFF),
                static_cast<uint16_t>(size >> 16));
      Report({.kind = EngineEvent::kQueryAnswered, .code = header.wCode});
      break;
    }
    case CODE_START_WHOLE:
    case CODE_START_FIRMWARE:
    case CODE_START_MODULE:
    case CODE_START_CHANNEL:
      PrepareImage(header.wCode);
      SendNextBlock(header);
      break;
    case CODE_NEXT_BLOCK:
      SendNextBlock(header);
      break;
    case CODE_TRANSFER_DONE:
      m_nOffset = 0;
      if (m_nImageState == kImageRefused) {
        // The final CRC of an image that was refused would vouch for data the box never got.
        Trace(1, "Recv: 0x1023 - no CRC sent: the image of this transfer was refused!");
      } else {
        // Also before any transfer (the CRC of no image): the box asked, and the protocol answers.
        // Whether the run got anywhere is the run model's call, not the engine's.
        const int32_t failuresBefore = m_nWriteFailures;
        SendReply(5, "CRC", CODE_CRC, 0, static_cast<uint16_t>(m_dwImageCrc >> 16),
                  static_cast<uint16_t>(m_dwImageCrc & 0xFFFF));
        EngineEvent done{
            .kind = EngineEvent::kUpgradeDone, .code = header.wCode, .crc = m_dwImageCrc};
        // The run is done only once the reply and every block before it have left the PC: a box
        // that reads its line late gets them after this, never a purge.
        uint32_t left = 0;
        if (IsOpen() == 0 || m_nWriteFailures != failuresBefore) {
          done.written = false;
        } else if (!DrainPort(left)) {
          done.written = false;
          done.reason =
              left > 0 ? "the box did not take the last " + Grouped(left) + " bytes"
                       : "the line went before the last bytes had left (" +
                             platform::SystemReason(LastError() != 0 ? LastError() : EIO) + ")";
          Trace(1, ("Send: " + done.reason).c_str());
        }
        Report(done);
      }
      m_bUpgrade = 0;
      break;
    default:
      TracePacketError(header);
      return -1;
  }
  m_bBusy = 0;
  return 0;
}

}  // namespace wick
