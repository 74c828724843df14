#include "serial/sock_rs232c1.h"

#include <algorithm>
#include <new>

#include "platform/debug_output.h"

namespace wick {

using namespace platform;

namespace {
constexpr uint32_t kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr uint32_t kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;
// Room for the time a device's count takes to move (a USB adapter reports in frames of 1 ms, a
// network device's queue empties as its peer acknowledges) on top of the line time.
constexpr uint32_t kDrainSlackMs = 200;
}  // namespace

CSockRS232C1::CSockRS232C1(SerialDeviceProvider& devices, Clock& clock)
    : m_devices(devices), m_clock(clock) {
  m_dcb = BoxLineSettings();
}

CSockRS232C1::~CSockRS232C1() {
  ClosePort();
  m_pRxBuf.reset();
  m_hComm.reset();
}

int CSockRS232C1::InitPort(uint32_t nRxBufSize) {
  m_dwInQueue = 8192;
  m_dwOutQueue = 8192;
  m_pRxBuf.reset(new (std::nothrow) uint8_t[size_t{nRxBufSize} + 1]());
  m_nRxBufSize = m_pRxBuf ? nRxBufSize : 0;
  return m_pRxBuf ? 1 : 0;
}

int CSockRS232C1::OpenPort(DCB settings, const char* name) {
  if (m_bOpen) {
    return 0;
  }
  m_hComm = m_devices.Open(name != nullptr ? name : "");
  SerialDevice& dev = *m_hComm;
  // A device that did open is released again on every failure below, so that a failed attempt
  // never keeps the port from being opened by the next one.
  auto fail = [&](bool release) {
    m_nLastError = dev.LastError();
    if (release && dev.IsValid()) {
      dev.Close();
    }
    return 0;
  };
  if (!dev.GetState(m_dcb)) {
    DebugOutput("Get configuration port has problem.\r\n");
    return fail(true);
  }
  if (!dev.SetMask(EV_RXCHAR) || !dev.Setup(m_dwInQueue, m_dwOutQueue) || !dev.Purge(kPurgeAll)) {
    return fail(true);
  }
  COMMTIMEOUTS preliminary{MAXDWORD, 0, 1000, 0, 1000};
  if (!dev.SetTimeouts(preliminary)) {
    return fail(true);
  }
  m_dcb.BaudRate = settings.BaudRate;
  m_dcb.StopBits = settings.StopBits;
  m_dcb.Parity = settings.Parity;
  m_dcb.ByteSize = settings.ByteSize;
  m_dcb.fOutxCtsFlow = 0;
  m_dcb.fOutxDsrFlow = 0;
  m_dcb.fRtsControl = RTS_CONTROL_ENABLE;
  m_dcb.XonLim = 100;
  m_dcb.XoffLim = 100;
  if (!dev.SetState(m_dcb)) {
    DebugTrace("Set configuration port has problem(%d).\r\n", dev.LastError());
    return fail(true);
  }
  // A write of N bytes ends after at most 3 N + 2 ms; a failure here is ignored.
  COMMTIMEOUTS final{3, 3, 2, 3, 2};
  dev.SetTimeouts(final);
  m_bOpen = 1;
  // Replies from the box can only be trusted while the link is up.
  m_bReplyOk = 1;
  m_nLastError = 0;
  return 1;
}

int CSockRS232C1::ClosePort() {
  if (!m_bOpen) {
    return 1;
  }
  SerialDevice& dev = *m_hComm;
  if (!dev.SetMask(0)) {
    m_nLastError = dev.LastError();
    return 0;
  }
  // What was written leaves before DTR drops, also behind a USB adapter whose driver holds written
  // bytes for a while; a line that is gone or stuck costs at most the bound. Only the input is
  // purged: what the box has not read yet stays for it.
  uint32_t left = 0;
  DrainPort(left);
  if (!dev.EscapeFunction(CLRDTR) || !dev.Purge(kPurgeInput)) {
    m_nLastError = dev.LastError();
    return 0;
  }
  m_bOpen = 0;
  m_bReplyOk = 0;
  if (!dev.Close()) {
    m_nLastError = dev.LastError();
    DebugOutput("Port Closeing isn't successed.\r\n");
    return 0;
  }
  return 1;
}

bool CSockRS232C1::DrainPort(uint32_t& left) {
  left = 0;
  if (!m_hComm || !m_bOpen) {
    return true;
  }
  return m_hComm->Drain(kDrainSlackMs, left);
}

void CSockRS232C1::DiscardReceived() {
  m_nRxEpoch.fetch_add(1, std::memory_order_acq_rel);
  if (m_hComm) {
    m_hComm->Purge(platform::PURGE_RXCLEAR);
  }
}

int CSockRS232C1::WritePort(const void* data, uint32_t len) {
  if (!m_hComm) {
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  bool ok = true;
  do {
    uint32_t written = 0;
    ok = m_hComm->Write(bytes + done, len - done, written);
    done += written;
    // A call that succeeds without taking a byte would repeat for ever: it ends the write.
    if (ok && written == 0 && done < len) {
      ok = false;
    }
  } while (ok && done < len);
  if (!ok) {
    m_nLastError = m_hComm->LastError();
  }
  return ok ? 1 : 0;
}

uint32_t CSockRS232C1::GetRxData(std::span<uint8_t> dest) const {
  if (!m_pRxBuf) {
    return 0;
  }
  const auto count = static_cast<uint32_t>(std::min<size_t>(m_nRxCount, dest.size()));
  std::copy(m_pRxBuf.get(), m_pRxBuf.get() + count, dest.begin());
  return count;
}

}  // namespace wick
