#include "fuzz/session_play.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <concepts>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "fuzz/session_box.h"
#include "fuzz/session_images.h"
#include "protocol/image_plan.h"
#include "protocol/packet_header.h"
#include "protocol/run_record.h"
#include "protocol/upgrade_kinds.h"
#include "protocol/upgrade_session.h"
#include "serial/rx_thread.h"
#include "sim/box_wire.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_device.h"
#include "util/crc32.h"
#include "util/format.h"
#include "util/task_queue.h"

namespace wick::fuzz {

namespace {

// A short step limit keeps silent sessions short in fake time; a data block (about 1.1 s) is well
// inside it.
constexpr int64_t kStepLimitMs = 10000;
// A faithful box asks for something the tool answers at least this often.
constexpr int64_t kFaithfulGapMs = 4000;
// Past the step limit, a silent run must have ended within this.
constexpr int64_t kEndSlackMs = 3000;
// The fake port's name: one of the stable names, which the record takes as it is, without
// looking at the devices.
constexpr const char* kPort = "/dev/serial/by-id/usb-wickfuzz-if00-port0";
constexpr int kMaxRuns = 3;
constexpr int kMaxMoves = 600;

// The script: its bytes one at a time; past its end, zeros.
class Script {
 public:
  explicit Script(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Empty() const { return at_ >= bytes_.size(); }
  uint8_t Byte() { return Empty() ? 0 : bytes_[at_++]; }
  uint32_t Below(uint32_t n) {
    uint32_t v = Byte();
    if (n > 256) {
      v |= uint32_t{Byte()} << 8;
    }
    return n == 0 ? 0 : v % n;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// The fake devices, counting the opens: each open of the port starts a new receive thread.
class CountingDevices : public platform::SerialDeviceProvider {
 public:
  explicit CountingDevices(std::shared_ptr<test::FakeLine> line) : fake_(std::move(line)) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name) override {
    ++opens;
    return fake_.Open(name);
  }
  int opens = 0;

 private:
  test::FakeSerialDevices fake_;
};

// Garbage that can hold no header: no 0x8D, the last byte of every header's end mark.
std::vector<uint8_t> Garbage(Script& s, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) {
    b = s.Byte();
    if (b == 0x8D) {
      b = 0xFD;
    }
  }
  return bytes;
}

// A code of none of the protocol's requests, with no byte that could close or open a header.
uint16_t UnknownCode(Script& s) {
  auto code = static_cast<uint16_t>(0x2000 + s.Below(0x4000));
  if ((code & 0xFF) == 0x8D || (code & 0xFF) == 0xFD || (code & 0xFF) == 0xC5) {
    code ^= 0x0001;
  }
  return code;
}

class Player {
 public:
  Player(std::span<const uint8_t> script, const PlayOptions& options)
      : script_(script), options_(options) {
    line_->keepWritten = false;
    line_->keepCalls = false;
    line_->keepUnread = true;
    line_->countsOutput = (script_.Byte() & 1) != 0;
    line_->onDrain = [this] { OnDrain(); };
    session_ = std::make_unique<UpgradeSession>(queue_, devices_, clock_);
    // The caller becomes the protocol thread: the session's hand-overs and posted work run here.
    // (A task is waiting, so that RunOne does not wait for one.)
    queue_.Post([] {});
    queue_.RunOne(std::chrono::milliseconds(0));
    session_->Client().m_bRxThread = false;
    session_->onRunEnded = [this](const RunOutcome& o) { endings_.push_back(o); };
    if (options_.keepMoves) {
      Note(std::string("reading ") + (options_.reading == Reading::kQuick ? "quick" : "stepped") +
           ", the line " + (line_->countsOutput ? "counts" : "does not count") + " its output");
    }
  }

  // The session goes first: its close drains into the box.
  ~Player() { session_.reset(); }

  Verdict Play() {
    for (int run = 0; run < kMaxRuns && verdict_.ok; ++run) {
      // Another box after this one now and then, while the script lasts; a run replaced while it
      // goes is always followed by the one that replaces it.
      if (run > 0 && !replacing_ && (script_.Empty() || script_.Below(4) != 0)) {
        break;
      }
      PlayRun(run == kMaxRuns - 1);
    }
    return std::move(verdict_);
  }

 private:
  // Words are made only when the moves are kept.
  template <std::invocable Words>
  void Note(Words words) {
    if (options_.keepMoves) {
      verdict_.moves.push_back(StringPrintf("%7lld ms  ", static_cast<long long>(clock_.NowMs())) +
                               std::string(words()));
    }
  }
  void Note(const std::string& words) {
    Note([&] { return words; });
  }

  void Violation(const std::string& why) {
    if (verdict_.ok) {
      verdict_.ok = false;
      verdict_.violation = why;
      Note("VIOLATION: " + why);
    }
  }

  bool Running() const { return session_->Run().Running(); }

  // --- The tool's side ---------------------------------------------------------------------------

  // One cycle of the receive side as its thread would run it, in the session's way of reading; then
  // the work the cycle posted (a lost line), then the front end's progress check.
  void Cycle() {
    CSerialClient1& client = session_->Client();
    if (client.IsOpen()) {
      if (devices_.opens != opensSeen_) {
        // A new open starts a new receive thread: it holds nothing and knows of no lost line.
        opensSeen_ = devices_.opens;
        lineLost_ = false;
        client.m_nRxCount = 0;
      }
      const bool stepped = options_.reading == Reading::kStepped;
      if (stepped) {
        clock_.Sleep(RX_READ_PAUSE_MS);
      }
      const bool wasLost = lineLost_;
      bool took = false;
      RxReadStep(&client, lineLost_, {}, &took);
      if (const uint32_t pause = RxPauseAfterMs(!stepped, took); pause > 0) {
        clock_.Sleep(pause);
      }
      if (lineLost_ != wasLost) {
        // The session posted the change of the line's state to its thread, this one. (RunOne with
        // nothing queued would sleep for the timer's slack.)
        queue_.RunOne(std::chrono::milliseconds(0));
      }
    }
    session_->CheckProgress();
  }

  // Time passes with nothing from the box.
  void Pass(uint32_t ms) {
    clock_.Sleep(ms);
    Cycle();
  }

  // --- The box's side ----------------------------------------------------------------------------

  void Send(const std::vector<uint8_t>& bytes) {
    if (!gone_) {
      line_->Feed(bytes);
    }
  }

  // The box sends a request; cut > 0: its first cut bytes, a cycle of the tool's, then the rest.
  void Ask(uint16_t code, uint16_t arg, size_t cut = 0) {
    if (gone_) {
      return;
    }
    const bool wasOver = box_->Over();
    const bool askedRegion = box_->AskedRegion();
    const std::vector<uint8_t> header = box_->Request(code, arg);
    Note([&] {
      return "box asks " + sim::Describe(code, arg) +
             (cut > 0 ? ", in two parts after " + std::to_string(cut) + " bytes" : std::string());
    });
    if (cut > 0) {
      Send({header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut)});
      Cycle();
      Send({header.begin() + static_cast<std::ptrdiff_t>(cut), header.end()});
    } else {
      Send(header);
    }
    if (box_->LastAwaited() != Awaited::kNothing) {
      lastAskMs_ = clock_.NowMs();
    }
    // A request that ends the run, or the final CRC before the box holds its region, may rightly
    // fail it.
    if (!wasOver && box_->Over() && (code != CODE_TRANSFER_DONE || !askedRegion)) {
      Unfaithful("it asked for what ends the run");
    }
  }

  void BoxReads(size_t n = SIZE_MAX) {
    if (gone_ || !box_) {
      return;
    }
    std::vector<uint8_t> bytes = line_->TakeUnread(n);
    if (!bytes.empty()) {
      const int before = box_->Answers();
      box_->Read(bytes);
      Note([&] {
        return "box reads " + std::to_string(bytes.size()) + " bytes" +
               (box_->Answers() > before ? ", last " + box_->LastRead() : std::string());
      });
    }
  }

  void OnDrain() {
    if (gone_ || !box_) {
      return;
    }
    if (!late_) {
      BoxReads();
    } else if (lateDrain_ == 1) {
      BoxReads(BLOCK_SIZE / 2);
    } else if (lateDrain_ == 2) {
      BoxReads();
    }
  }

  void Unfaithful(const char* why) {
    if (faithful_) {
      faithful_ = false;
      Note([&] { return std::string("(the box may rightly fail now: ") + why + ")"; });
    }
  }

  // The box's next step in an upgrade that goes well: false when it has none left.
  bool NaturalNext(bool split = false) {
    if (!box_->Announced()) {
      BoxReads();
      if (!box_->Announced()) {
        Cycle();
        return false;
      }
    }
    uint16_t code = 0;
    if (!askedUpgrade_) {
      askedUpgrade_ = true;
      code = CODE_UPGRADE_QUERY;
    } else if (!askedSize_) {
      askedSize_ = true;
      code = CODE_SIZE_QUERY;
    } else if (box_->Over()) {
      return false;
    } else if (!box_->Transferring()) {
      code = startCode_;
    } else if (box_->Cursor() < box_->Blocks()) {
      code = CODE_NEXT_BLOCK;
    } else {
      BoxReads();
      code = CODE_TRANSFER_DONE;
    }
    // Split: the header in two parts, with a cycle of the tool's between them.
    Ask(code, 0, split ? 1 + script_.Below(sim::kHeaderSize - 1) : 0);
    Cycle();
    BoxReads();
    return true;
  }

  // The box asks for the rest of its blocks and the final CRC at once, and reads only after the
  // tool has closed (or when the tool's drain lets it, as drawn).
  void LateEnd() {
    if (!box_->Transferring()) {
      NaturalNext();
      return;
    }
    late_ = true;
    lateDrain_ = script_.Below(3);
    Note([&] {
      return "box asks for its last blocks and the CRC at once and reads late; during a drain it "
             "reads " +
             std::string(lateDrain_ == 0   ? "nothing"
                         : lateDrain_ == 1 ? "part"
                                           : "all");
    });
    if (line_->countsOutput && lateDrain_ != 2) {
      Unfaithful("a line that counts its output waits for a box that does not read");
    }
    while (box_->Cursor() < box_->Blocks()) {
      Ask(CODE_NEXT_BLOCK, 0);
    }
    Ask(CODE_TRANSFER_DONE, 0);
    Cycle();
  }

  void HangUp() {
    if (session_->Outcome().Done()) {
      // What left the PC before the line went is the box's.
      BoxReads();
    }
    Note("the line vanishes");
    gone_ = true;
    line_->HangUp();
    line_->Fail("Write", EIO);
    line_->TakeUnread();
    Unfaithful("the line vanished");
    Cycle();
  }

  // One move drawn from the script.
  void Move() {
    if (Running() && clock_.NowMs() - lastAskMs_ > kFaithfulGapMs) {
      Unfaithful("it let the tool wait");
    }
    const uint8_t m = script_.Byte();
    if (m < 100 || m >= 222) {
      NaturalNext();
    } else if (m < 112) {
      BoxReads(1 + script_.Below(600));
    } else if (m < 120) {
      BoxReads();
    } else if (m < 128) {
      Cycle();
    } else if (m < 144) {
      Ask(CODE_NEXT_BLOCK, 0);
      Cycle();
    } else if (m < 152) {
      Ask(CODE_NEXT_BLOCK, ARG_RESEND);
      Cycle();
      BoxReads();
    } else if (m < 164) {
      NaturalNext(true);
    } else if (m < 172) {
      std::vector<uint8_t> bytes = Garbage(script_, 1 + script_.Below(40));
      Note([&] { return "box sends " + std::to_string(bytes.size()) + " bytes of garbage"; });
      Send(bytes);
      Cycle();
    } else if (m < 176) {
      Note("box sends a header with a wrong end mark");
      Send(sim::BoxHeaderWithWrongEnd(CODE_NEXT_BLOCK, 0));
      Cycle();
    } else if (m < 179) {
      const size_t n = 1 + script_.Below(300);
      Note([&] { return "box sends " + std::to_string(n) + " bytes 0xFD"; });
      Send(std::vector<uint8_t>(n, 0xFD));
      Cycle();
    } else if (m < 183) {
      Ask(UnknownCode(script_), 0);
      Cycle();
    } else if (m < 188) {
      Ask((m & 1) != 0 ? CODE_UPGRADE_QUERY : CODE_SIZE_QUERY, 0);
      Cycle();
      BoxReads();
    } else if (m < 191) {
      Note("box starts over");
      askedUpgrade_ = false;
      askedSize_ = false;
      Ask(CODE_UPGRADE_QUERY, 0);
      Ask(CODE_SIZE_QUERY, 0);
      Ask(startCode_, 0);
      Cycle();
      BoxReads();
    } else if (m < 195) {
      static constexpr uint16_t kCodes[] = {CODE_START_WHOLE, CODE_START_FIRMWARE,
                                            CODE_START_MODULE, CODE_START_CHANNEL};
      const uint8_t pick = script_.Byte();
      const uint16_t arg = (pick & 0x10) != 0 ? ARG_RESEND : 0;
      Ask(kCodes[pick % 4], arg);
      Cycle();
      BoxReads();
    } else if (m < 198) {
      Ask(CODE_TRANSFER_DONE, 0);
      Cycle();
      BoxReads();
    } else if (m < 208) {
      Pass(100 + script_.Below(1400));
    } else if (m < 210) {
      Unfaithful("it went silent past the step limit");
      Pass(static_cast<uint32_t>(kStepLimitMs) + 1 + script_.Below(5000));
    } else if (m < 212) {
      HangUp();
    } else if (m < 220) {
      LateEnd();
    } else if (m == 220) {
      Note("the operator stops the run");
      Unfaithful("the operator stopped the run");
      session_->Stop("interrupted by the operator", script_.Below(2) == 0
                                                        ? UpgradeSession::AfterStop::kClosePort
                                                        : UpgradeSession::AfterStop::kKeepPort);
    } else {
      Note("the operator starts a new run while this one goes");
      Unfaithful("a new run took its place");
      replacing_ = true;
    }
  }

  // --- Runs --------------------------------------------------------------------------------------

  void PlayRun(bool last) {
    const UpgradeKind& kind = DrawKind();
    DrawnImage image = DrawImage([this] { return script_.Byte(); }, kind, options_.scratch);
    if (image.path.empty()) {
      return Violation("the image file could not be written in " + options_.scratch);
    }
    // The box plugged in now is a new one: a line that vanished is back.
    if (gone_) {
      std::lock_guard lock(line_->mu);
      line_->hungUp = false;
      line_->fail.erase("Write");
    }
    const bool replaced = replacing_ && Running();
    replacing_ = false;
    const size_t endedBefore = endings_.size();
    if (!replaced && session_->Client().IsOpen() && script_.Below(4) == 0) {
      // Bytes of an earlier box, whole headers and a part of one, read or not: none of them may
      // reach this run.
      Note("bytes of an earlier box are on the line");
      Send(sim::BoxHeader(CODE_UPGRADE_QUERY, 0));
      std::vector<uint8_t> part = sim::BoxHeader(CODE_SIZE_QUERY, 0);
      part.resize(7);
      Send(part);
      if (script_.Below(2) == 0) {
        Cycle();
      }
    }
    // The earlier box takes what it had not read, and goes.
    BoxReads();
    if (replaced && !box_->Fault().empty()) {
      return Violation("the box: " + box_->Fault());
    }
    line_->TakeUnread();
    gone_ = false;
    late_ = false;
    faithful_ = true;
    askedUpgrade_ = false;
    askedSize_ = false;
    const std::vector<uint16_t> codes = kind.StartCodes();
    startCode_ = codes[script_.Below(8) == 0 ? codes.size() - 1 : 0];
    if (kind.mode == kModeFirmware && image.file.size() < 0x1A0000 && script_.Below(8) != 0) {
      // A box of small firmware asks for the whole image: the firmware code could not carry it.
      startCode_ = CODE_START_WHOLE;
    }

    const bool record = script_.Below(32) == 0;
    const std::string recordPath = options_.scratch + "/runs.jsonl";
    if (record) {
      std::remove(recordPath.c_str());
    }
    RunRequest request{
        .port = session_->Client().IsOpen() && script_.Below(2) == 0 ? std::string() : kPort,
        .reopen = script_.Below(4) == 0,
        .kind = &kind,
        .image = image.path,
        .stepLimitMs = kStepLimitMs,
        .quickReplies = options_.reading == Reading::kQuick,
        .recordPath = record ? recordPath : std::string(),
    };
    ++verdict_.runs;
    box_ = std::make_unique<SessionBox>(kind.requestCode, static_cast<uint32_t>(image.file.size()));
    lastAskMs_ = clock_.NowMs();
    Note([&] {
      return std::string("run: ") + kind.name + ", " + std::to_string(image.file.size()) +
             " bytes, the box's start code " + sim::Hex(startCode_) +
             (request.port.empty() ? ", on the port open" : ", port opened") +
             (record ? ", a record file" : "");
    });
    std::string error;
    const bool started = session_->Start(request, error);
    if (replaced) {
      JudgeReplaced(endedBefore);
    }
    if (!started) {
      Note("refused: " + error);
      return JudgeRefused(error, record ? recordPath : std::string());
    }
    int moves = 0;
    while (Running() && !script_.Empty() && !replacing_ && !gone_ && moves++ < kMaxMoves) {
      Move();
    }
    if (replacing_ && !last) {
      return;  // the next run starts while this one goes; it is judged then
    }
    // The script is spent: the box goes on as a box whose upgrade goes well, as far as it can.
    for (size_t n = 0; Running() && !gone_ && !late_ && n < box_->Blocks() + 8; ++n) {
      if (clock_.NowMs() - lastAskMs_ > kFaithfulGapMs) {
        Unfaithful("it let the tool wait");
      }
      if (!NaturalNext()) {
        break;
      }
    }
    // Then it is silent: the run must end within the step limit.
    const int64_t silentFrom = clock_.NowMs();
    while (Running() && clock_.NowMs() - silentFrom <= kStepLimitMs + kEndSlackMs) {
      Pass(1000);
    }
    if (Running()) {
      return Violation("the run did not end within " + std::to_string(kStepLimitMs + kEndSlackMs) +
                       " ms of silence");
    }
    if (last || script_.Below(2) == 0) {
      Note("the front end closes the port");
      session_->Client().Close();
    }
    // A box that reads late reads now: what the tool wrote is still on the line for it.
    BoxReads();
    Judge(image, record ? recordPath : std::string());
  }

  const UpgradeKind& DrawKind() {
    // The module kind needs a large image for every run: it comes seldom, so that the runs stay
    // quick.
    const uint8_t k = script_.Byte();
    const auto& kinds = UpgradeKinds();
    if (k >= 253) {
      return kinds[kModeModule - 1];
    }
    static constexpr UpgradeMode kOthers[] = {kModeFirmware, kModeBootAndFirmware, kModeChannel};
    return kinds[kOthers[k % 3] - 1];
  }

  // --- The oracle --------------------------------------------------------------------------------

  void CheckRecord(const RunOutcome& o, const std::string& recordPath) {
    const RunRecorder* recorder = session_->Recorder();
    const std::string name = EndingName(o.ending);
    if (recorder == nullptr) {
      return Violation("the run has no recorder");
    }
    const RunRecord& r = recorder->Record();
    if (r.outcome != name || r.ended.empty()) {
      return Violation("the record's final line says \"" + r.outcome + "\", the run ended \"" +
                       name + "\"");
    }
    if (recordPath.empty()) {
      return;
    }
    // The file may hold the line of a run this one replaced; each run's lines are its own.
    const std::vector<RunRecord> lines = ReadRunRecords(recordPath);
    std::string got;
    bool found = false;
    for (const RunRecord& line : lines) {
      got += (got.empty() ? "" : ", ") + line.id + " " + line.outcome;
      found = found || (line.id == r.id && line.outcome == name);
      if (!line.Ended()) {
        return Violation("the record file holds a run that did not end: " + line.id);
      }
    }
    if (!found) {
      return Violation("the record file holds [" + got + "], not the run " + r.id + " " + name);
    }
  }

  void Count(const RunOutcome& o) {
    std::string key = EndingName(o.ending);
    if (options_.countReasons) {
      // Without the numbers and names that vary from run to run.
      std::string reason = o.reason.substr(0, o.reason.find(", final CRC"));
      if (reason.compare(0, options_.scratch.size(), options_.scratch) == 0) {
        reason.erase(0, options_.scratch.size());
      }
      key += ": ";
      for (size_t i = 0; i < reason.size(); ++i) {
        if (reason.compare(i, 2, "0x") == 0) {
          for (i += 2; i < reason.size() && std::isxdigit(static_cast<unsigned char>(reason[i]));) {
            ++i;
          }
          key += "0x";
        }
        if (i < reason.size() && std::isdigit(static_cast<unsigned char>(reason[i])) == 0) {
          key += reason[i];
        }
      }
    }
    ++verdict_.endings[key];
  }

  void JudgeRefused(const std::string& error, const std::string& recordPath) {
    const RunOutcome o = session_->Outcome();
    Count(o);
    if (o.Done() || o.announced || error.empty() || o.reason.empty()) {
      return Violation("a refused start ended \"" + std::string(EndingName(o.ending)) +
                       "\" with the reason \"" + o.reason + "\" and the error \"" + error + "\"");
    }
    if (!line_->unread.empty()) {
      return Violation("a refused start sent " + std::to_string(line_->unread.size()) +
                       " bytes to the box");
    }
    CheckRecord(o, recordPath);
  }

  void JudgeReplaced(size_t endedBefore) {
    if (endings_.size() <= endedBefore) {
      return Violation("a run replaced by a new one did not end");
    }
    const RunOutcome& o = endings_[endedBefore];
    Count(o);
    if (o.ending != RunEnding::kInterrupted || o.reason.empty()) {
      Violation("a run replaced by a new one ended \"" + std::string(EndingName(o.ending)) + "\"");
    }
  }

  void Judge(const DrawnImage& image, const std::string& recordPath) {
    const RunOutcome o = session_->Outcome();
    Count(o);
    Note([&] { return std::string("the run ended ") + EndingName(o.ending) + ": " + o.reason; });
    if (!box_->Fault().empty()) {
      return Violation("the box: " + box_->Fault());
    }
    if (!o.Ended()) {
      return Violation("the run has not ended");
    }
    if (!o.Done()) {
      if (o.reason.empty()) {
        return Violation(std::string("the run ended \"") + EndingName(o.ending) +
                         "\" without a reason in words");
      }
      if (faithful_) {
        return Violation("a box that made no move that may fail a run did not get done: " +
                         o.reason);
      }
      return CheckRecord(o, recordPath);
    }
    if (!box_->CrcAsked() || !box_->CrcReceived()) {
      return Violation(box_->CrcAsked() ? "done, but the box never got the final CRC"
                                        : "done, but the box never asked for the final CRC");
    }
    const sim::TransferLayout& layout = box_->Layout();
    const std::vector<bool>& held = box_->Held();
    const size_t regionEnd = size_t{layout.crcBegin} + layout.crcLength;
    for (size_t b = layout.crcBegin / BLOCK_SIZE; b * BLOCK_SIZE < regionEnd; ++b) {
      if (b >= held.size() || !held[b]) {
        return Violation("done, but the box lacks block " + std::to_string(b) +
                         " of the final CRC's region");
      }
    }
    const std::vector<uint8_t> expected = ExpectedImage(image.file, box_->TransferCode());
    const uint8_t* got = box_->Image().data() + layout.crcBegin;
    if (std::memcmp(got, expected.data() + layout.crcBegin, layout.crcLength) != 0) {
      return Violation(
          "done, but the box's image differs from the file's prepared bytes in the "
          "final CRC's region");
    }
    const std::vector<uint8_t>& prepared = *session_->LastCheck().prepared;
    if (prepared.size() < regionEnd ||
        std::memcmp(got, prepared.data() + layout.crcBegin, layout.crcLength) != 0) {
      return Violation("done, but the check's prepared image differs from the box's");
    }
    const uint32_t crc = Crc32(got, layout.crcLength);
    if (box_->ReceivedCrc() != crc || o.finalCrc != crc) {
      return Violation("done, but the box was sent the CRC " + FormatCrc(box_->ReceivedCrc()) +
                       " and the run says " + FormatCrc(o.finalCrc) + ", while its region's is " +
                       FormatCrc(crc));
    }
    CheckRecord(o, recordPath);
  }

  Script script_;
  const PlayOptions& options_;
  Verdict verdict_;
  std::shared_ptr<test::FakeLine> line_ = std::make_shared<test::FakeLine>();
  CountingDevices devices_{line_};
  test::FakeClock clock_;
  TaskQueue queue_;
  std::unique_ptr<UpgradeSession> session_;
  std::vector<RunOutcome> endings_;
  int opensSeen_ = 0;
  bool lineLost_ = false;

  std::unique_ptr<SessionBox> box_;
  uint16_t startCode_ = 0;
  bool askedUpgrade_ = false;
  bool askedSize_ = false;
  bool gone_ = false;
  bool late_ = false;
  uint32_t lateDrain_ = 0;  // what a late box reads during a drain: 0 nothing, 1 part, 2 all
  bool faithful_ = true;
  bool replacing_ = false;
  int64_t lastAskMs_ = 0;
};

}  // namespace

Verdict PlaySession(std::span<const uint8_t> script, const PlayOptions& options) {
  return Player(script, options).Play();
}

std::string ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "";
  struct stat st {};
  if (base.empty()) {
    base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
               ? "/dev/shm"
               : "/tmp";
  }
  std::string pattern = base + "/wickfuzz-sessions-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return {};
  }
  return pattern;
}

void RemoveScratchFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace wick::fuzz
