// The protocol client: one object that owns the serial port (its base), the receive thread, the
// image of the run, the assembly buffer of received headers and the state of the upgrade run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "protocol/engine_event.h"
#include "protocol/packet_header.h"
#include "serial/sock_rs232c1.h"

namespace wick {

// Room of the assembly buffer of received headers; the buffer holds one byte more, which stays 0.
inline constexpr int32_t RECV_ROOM = 40960;
// The chunk flow reads the image in pieces of this size; its buffer holds one byte more, which
// stays 0.
inline constexpr uint32_t CHUNK_READ_SIZE = 1024;

struct ImageCheck;

class CSerialClient1 : public CSockRS232C1 {
 public:
  using TraceSink = std::function<void(int level, const char* text)>;
  using EventSink = std::function<void(const EngineEvent& event)>;

  explicit CSerialClient1(platform::SerialDeviceProvider& devices = platform::SystemSerialDevices(),
                          platform::Clock& clock = platform::RealClock());
  ~CSerialClient1() override;

  void Reset();
  // A new run with the image the start path checked: the only way the engine gets bytes to send.
  // Clears everything an earlier run left first, so that nothing of an earlier box reaches the
  // next one: the assembly buffer, header state and error count, the chunk flow, the transfer and
  // its state, the bytes the receive side holds and the device's input queue. Then raises the
  // upgrade flag. Called just before the announcement. An image that did not pass its check is
  // not taken: the run has no image, and every transfer of it is refused.
  void BeginRun(std::shared_ptr<const ImageCheck> image);
  // Lowers the upgrade flag: nothing more goes to the box until the next BeginRun.
  void EndRun() { m_bUpgrade = 0; }
  // The image of the current or last run; null before the first.
  const ImageCheck* RunImage() const { return m_pRunImage.get(); }
  // The one sink of every trace line. Levels: 0 port and link, 1 errors, 4 received headers, 5 sent
  // packets. Without a sink plugged in, lines go nowhere.
  void Trace(int level, const char* text);
  void SetTraceSink(TraceSink sink) { m_traceSink = std::move(sink); }
  // Where the engine's events go (see EngineEvent); without a sink they go nowhere.
  void SetEventSink(EventSink sink) { m_eventSink = std::move(sink); }

  // Opens the port and starts the receive thread (unless m_bRxThread is off). 1 when the port is
  // open and the thread runs (also when it was open already), 0 on failure.
  int Open(DCB settings, const char* name);
  // Stops the receive thread and closes the port. 1 when the port was closed, 0 when it was not
  // open or closing failed (the thread then serves the still open port again).
  int Close();
  // Writes the bytes and pauses 10 ms. 0 when the port is open, whether or not the write went
  // through; -1 when it is not open. m_nWriteFailures tells a write that failed.
  int Send(const void* data, int32_t len);

  // --- Headers (header.cpp) ---------------------------------------------------------------------
  static void MakeHeader(uint16_t code, uint16_t arg, uint16_t data1, PacketHeader& header);
  // A header and a 2-byte tail (14 bytes). 0 when sent, the send's result otherwise.
  int SendCommand(int level, const char* name, uint16_t code, uint16_t arg, uint16_t data1,
                  uint16_t tail);
  // A header with all four words given (12 bytes). 0 when sent, the send's result otherwise.
  int SendReply(int level, const char* name, uint16_t code, uint16_t arg, uint16_t data1,
                uint16_t data2);
  // Decodes the box's header at the front of m_RecvBuf. 0 when fewer than 12 bytes are held
  // (state becomes 1); 1 for a header (state becomes 0, the buffer is cleared); 2 when the end mark
  // is wrong (header stays zero, state and buffer as they were).
  int RecognizeHeader(int32_t& state, PacketHeader& header);

  // --- The upgrade engine (engine.cpp) ----------------------------------------------------------
  // Takes the bytes of one hand-over and answers the box's header. 0, or -1 for a packet code
  // error.
  int OnReceive(const uint8_t* data, uint32_t len);

  // --- Image preparation and block transfer (transfer.cpp) --------------------------------------
  // Takes the run's image for a start-of-transfer code: its plan for the code, or the transfer
  // refused in words (no image, a code of another kind, an image too short for the code); a
  // refused transfer sends no block.
  void PrepareImage(uint16_t code);
  void SendNextBlock(const PacketHeader& header);
  // The eight pieces of a block with their pacing; stops at the first write that fails. 1 when
  // every piece went out whole, 0 otherwise.
  int WriteBlock(const uint8_t* data);
  static int IsBlankBlock(const uint8_t* data);

  // --- Start requests (requests.cpp) ------------------------------------------------------------
  // index -1: the announcement with the total count; any other index: one chunk of count bytes.
  // 0 when sent, -1 when the port is not open (or the chunk is larger than 1024 bytes).
  int ReqUpgradeF(const uint8_t* data, int32_t count, int32_t index);
  int ReqUpgradeB(const uint8_t* data, int32_t count, int32_t index);
  int ReqUpgradeM(const uint8_t* data, int32_t count, int32_t index);
  int ReqUpgradeC(const uint8_t* data, int32_t count, int32_t index);

  // --- Further requests and replies (catalogue.cpp) ---------------------------------------------
  void ReqRebooting();
  int ReqReadData(const uint8_t* data, int32_t count, int32_t index);
  int ReqWriteData(const uint8_t* data, int32_t count, int32_t index);
  int ReqIndexData(const uint8_t* data, int32_t count, int32_t index);
  void ReqPauseData();
  void ReqInitData();
  // Reply parsers: header with all six words, packet = its bytes from the header's first byte on,
  // len = how many of them there are.
  int ResReadData(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResWriteData(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResIndexData(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResPauseData(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResInitData(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResRebooting(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResConnection(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResUpgradeB(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResUpgradeF(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResUpgradeF2(const PacketHeader& header, const uint8_t* packet, size_t len);
  int ResUpgradeF3(const PacketHeader& header, const uint8_t* packet, size_t len);
  void ReportError(int level, uint32_t code);

  int32_t m_nOffset = 0;
  uint8_t m_RecvBuf[RECV_ROOM + 1];
  int32_t m_nRecvLen = 0;
  int32_t m_nErrCount = 0;
  int32_t m_bBusy = 0;
  uint32_t m_nThreadId = 0;
  std::jthread m_hThread;
  char m_szPortName[264];
  uint8_t m_ChunkBuf[CHUNK_READ_SIZE + 1];
  uint32_t m_nReadLen = 0;
  int32_t m_nChunkIndex = 0;
  int32_t m_nRetryCount = 0;
  // Where the chunk flow reads the run's image file next; -1 while no chunk flow is open.
  int64_t m_nChunkPos = -1;
  // Resends of one chunk that the chunk flow's boot-loader handler allows: a value that lets a box
  // recover from a few bad chunks.
  int32_t m_nResendLimit = 3;
  int32_t m_bUpgrade = 0;
  // Off: Open starts no receive thread, and the caller runs the receive side itself, a step at a
  // time (RxReadStep) on the protocol thread. The session fuzzer plays whole sessions this way on
  // the fake device and the fake clock, with no thread per session. On in every program.
  bool m_bRxThread = true;
  // Writes that did not go out whole since the client was made: the engine tells from it whether
  // its final CRC reached the line.
  int32_t m_nWriteFailures = 0;

  // The engine's state. One engine per client (the system kept these process-wide).
  int32_t m_nHeaderState = 0;  // 0 seeking a header start, 1 a partial header held
  // The run's image as the start path checked it: read once, hashed, prepared for its kind, whole
  // blocks. Every block and every CRC of the run comes from it.
  std::shared_ptr<const ImageCheck> m_pRunImage;
  uint32_t m_dwImageCrc = 0;     // CRC of the region the start code selects
  int32_t m_nImageSize = 0;      // bytes of the prepared image (a multiple of BLOCK_SIZE)
  int32_t m_nTransferStart = 0;  // offset of the transfer's first block
  enum ImageState { kNoImage, kImageReady, kImageRefused };
  ImageState m_nImageState = kNoImage;  // refused: no block of this transfer may go out

 private:
  // One start or data request in its announcement or chunk form (requests.cpp).
  int SendBodyRequest(uint16_t code, const char* tag, const uint8_t* data, int32_t count,
                      int32_t index);
  // The engine's events to the front end.
  void Report(const EngineEvent& event);
  // Looks for the first header with a good end mark in the held bytes of one hand-over (len of
  // them new), dropping and tracing every header start before it whose end mark is wrong; sets
  // m_nRxDrop to what it used. True with header when one was found.
  bool FindHeader(uint32_t len, PacketHeader& header);
  // "packet code error" at level 1, counted.
  void TracePacketError(const PacketHeader& header);
  void ClearAssembly();
  // Refuses the transfer being prepared: traced at level 1 and reported, no block of it goes out.
  void RefuseTransfer(uint16_t code, const std::string& reason);

  bool StartRxThread();
  void StopRxThread();

  TraceSink m_traceSink;
  EventSink m_eventSink;
};

}  // namespace wick
