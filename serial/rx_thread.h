// The receive thread: moves bytes from the device into the port's receive buffer, aligns them on
// the sync byte 0xFD and hands them to the owner with a synchronous WM_DATAREADY, dropping what
// the hand-over used (one header's worth, 12 bytes, unless the owner says otherwise) after each,
// as long as the buffer holds a whole header.
#pragma once

#include <cstdint>
#include <stop_token>

#include "serial/framing.h"

namespace wick {

class CSockRS232C1;

// The thread's cycle in its stepped way (the default, the old tool's): a pause, a read, the
// hand-overs of every whole header held, then a short pause before the next cycle. A request of
// the box is seen at the earliest one cycle after the hand-over before it. In the quick way
// (m_bQuickReplies) the thread instead waits on the device for bytes and reads them as they come;
// a cycle that took no byte (a lost line, a failed wait or read) then pauses RX_READ_PAUSE_MS.
inline constexpr uint32_t RX_READ_PAUSE_MS = 50;
inline constexpr uint32_t RX_CYCLE_PAUSE_MS = 1;

// Runs until stop is requested (or object is null) and then returns 1. It touches only the port's
// fields: m_hComm, m_dwInQueue, m_pRxBuf, m_nRxBufSize, m_nRxCount, m_nRxDrop and m_pOwner.
unsigned RxThreadProc(std::stop_token stop, CSockRS232C1* object);

// One read of the thread's cycle, without its pauses: the line's state (a change is reported to
// the owner; lineLost is the thread's memory of it), the bytes the device holds (as many as the
// buffer has room for), then HandOverHeld. The thread calls it after its read pause; the session
// fuzzer calls it on the protocol thread to play whole sessions without threads. False when a
// hand-over was given up (stop). took, when given, says whether the read brought bytes.
bool RxReadStep(CSockRS232C1* object, bool& lineLost, std::stop_token stop, bool* took = nullptr);

// The pause at the end of a cycle. Stepped: the short pause of every cycle. Quick: none after a
// cycle that took bytes; one that took none (a lost line, a failed wait or read, no room to read
// into) waits a read step, so that a device that keeps reporting bytes or a failure without giving
// bytes is not asked in a spin.
inline uint32_t RxPauseAfterMs(bool quick, bool took) {
  return !quick ? RX_CYCLE_PAUSE_MS : (took ? 0 : RX_READ_PAUSE_MS);
}

// Hands the held bytes to the owner while they hold a whole header, dropping after each hand-over
// what it used and aligning on the next sync byte. False when a hand-over was given up (stop).
bool HandOverHeld(CSockRS232C1* object, std::stop_token stop);

// Drops every held byte before the first 0xFD; returns the new count.
uint32_t AlignOnSync(uint8_t* buf, uint32_t count);

// Drops the first n held bytes; returns the new count.
uint32_t DropBytes(uint8_t* buf, uint32_t count, uint32_t n);

}  // namespace wick
