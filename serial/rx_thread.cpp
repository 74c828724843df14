#include "serial/rx_thread.h"

#include <algorithm>
#include <cstring>

#include "serial/sock_rs232c1.h"

namespace wick {

using namespace platform;

uint32_t AlignOnSync(uint8_t* buf, uint32_t count) {
  const uint8_t* sync = std::find(buf, buf + count, RX_SYNC_BYTE);
  auto skip = static_cast<uint32_t>(sync - buf);
  if (skip > 0) {
    std::memmove(buf, buf + skip, count - skip);
  }
  return count - skip;
}

uint32_t DropBytes(uint8_t* buf, uint32_t count, uint32_t n) {
  if (count > n) {
    std::memmove(buf, buf + n, count - n);
    return count - n;
  }
  return 0;
}

bool HandOverHeld(CSockRS232C1* object, std::stop_token stop) {
  uint8_t* held = object->m_pRxBuf.get();
  object->m_nRxCount = AlignOnSync(held, object->m_nRxCount);
  // Every whole header the buffer holds goes in this step: a box's repeated requests, or noise
  // full of sync bytes, must not wait a cycle each.
  while (object->m_nRxCount >= N_BYTE_HEADER_SIZE && object->m_pOwner != nullptr &&
         !stop.stop_requested()) {
    object->m_nRxDrop = N_BYTE_HEADER_SIZE;
    if (!object->m_pOwner->SendMessage(WM_DATAREADY, 0, object, stop)) {
      return false;
    }
    // At least one byte goes, so that the loop always ends.
    const uint32_t used = std::max<uint32_t>(1, object->m_nRxDrop);
    object->m_nRxCount = AlignOnSync(held, DropBytes(held, object->m_nRxCount, used));
  }
  return true;
}

bool RxReadStep(CSockRS232C1* object, bool& lineLost, std::stop_token stop, bool* took) {
  if (took != nullptr) {
    *took = false;
  }
  SerialDevice* dev = object->m_hComm.get();
  uint32_t errors = 0;
  COMSTAT status{};
  if (!dev->ClearError(errors, status)) {
    if (!lineLost && object->m_pOwner != nullptr) {
      object->m_pOwner->OnLineState(dev->LastError());
    }
    lineLost = true;
    return true;
  }
  if (lineLost && object->m_pOwner != nullptr) {
    object->m_pOwner->OnLineState(0);
  }
  lineLost = false;
  // Never more than the buffer has free: what does not fit waits in the device's queue for a later
  // cycle.
  uint32_t n =
      std::min({object->m_dwInQueue, status.cbInQue, object->m_nRxBufSize - object->m_nRxCount});
  // What was held before a discard is dropped; so is a read that a discard overlapped, which may
  // hold bytes of before it.
  const uint32_t epoch = object->m_nRxEpoch.load(std::memory_order_acquire);
  if (epoch != object->m_nRxEpochHeld) {
    object->m_nRxCount = 0;
    object->m_nRxEpochHeld = epoch;
  }
  uint32_t got = 0;
  bool ok = n == 0 || dev->Read(object->m_pRxBuf.get() + object->m_nRxCount, n, got);
  if (took != nullptr) {
    *took = ok && got > 0;
  }
  if (ok && object->m_nRxEpoch.load(std::memory_order_acquire) != epoch) {
    object->m_nRxTotal.fetch_add(got, std::memory_order_relaxed);
    object->m_nRxCount = 0;
    ok = false;
  }
  if (ok) {
    object->m_nRxTotal.fetch_add(got, std::memory_order_relaxed);
    object->m_nRxCount += got;
  }
  return HandOverHeld(object, stop);
}

unsigned RxThreadProc(std::stop_token stop, CSockRS232C1* object) {
  if (object == nullptr) {
    return 1;
  }
  Clock& clock = object->GetClock();
  uint32_t events = 0;
  bool lineLost = false;
  object->m_nRxCount = 0;

  while (!stop.stop_requested()) {
    SerialDevice* dev = object->m_hComm.get();
    if (dev == nullptr) {
      return 1;
    }
    const bool quick = object->m_bQuickReplies.load(std::memory_order_relaxed);
    // Stepped, the thread blocks on the device until the first byte arrives rather than polling
    // every millisecond; from then on every cycle reads, whether or not new bytes came, as the
    // box's timing expects. Quick, it blocks on the device before every read: a request is read
    // the moment it arrives, and a silent line costs nothing. A lost line is asked again below.
    if (quick ? !lineLost : (events & EV_RXCHAR) == 0) {
      std::stop_callback wake(stop, [dev] { dev->CancelWait(); });
      uint32_t got = 0;
      events = dev->WaitEvent(got) ? got : 0;
    }
    if (stop.stop_requested()) {
      break;
    }
    bool took = false;
    // Quick, a wait that failed goes on to the status query all the same: a line that is gone
    // says so there.
    if (quick || (events & EV_RXCHAR) != 0) {
      if (!quick && !clock.SleepFor(RX_READ_PAUSE_MS, stop)) {
        break;
      }
      if (!RxReadStep(object, lineLost, stop, &took)) {
        break;
      }
    }
    const uint32_t pause = RxPauseAfterMs(quick, took);
    if (pause > 0 && !clock.SleepFor(pause, stop)) {
      break;
    }
  }
  return 1;
}

}  // namespace wick
