/*
 * Maps a run's outcome to a tile's look and its words. LookOfEnding picks the look of an ended
 * run, and BadgeOf and ColoursOf turn a look into its badge word and colours. LookName gives the
 * look's lower-case name, and TileStateText describes the run's current state. The functions keep
 * no state and can be called in any order.
 */
#include "ui/tile_look.h"

#include "serial/framing.h"
#include "util/format.h"

namespace wick::ui {

QString LookName(TileLook look) {
  switch (look) {
    case TileLook::kIdle:
      return QStringLiteral("idle");
    case TileLook::kRunning:
      return QStringLiteral("running");
    case TileLook::kDone:
      return QStringLiteral("done");
    case TileLook::kFailed:
      return QStringLiteral("failed");
    case TileLook::kStopped:
      return QStringLiteral("stopped");
    case TileLook::kNoBox:
      return QStringLiteral("nobox");
  }
  // Reached only by a value outside the enum, which gets an empty name.
  return {};
}

TileLook LookOfEnding(const RunOutcome& o) {
  if (o.Done()) {
    return TileLook::kDone;
  }
  // Anything not done counts as failed unless it was interrupted, so an outcome that has not ended
  // also maps to kFailed.
  return o.ending == RunEnding::kInterrupted ? TileLook::kStopped : TileLook::kFailed;
}

QString BadgeOf(TileLook look) {
  switch (look) {
    case TileLook::kDone:
      return QStringLiteral("PASS");
    case TileLook::kFailed:
      return QStringLiteral("FAIL");
    case TileLook::kStopped:
      return QStringLiteral("STOPPED");
    default:
      return {};
  }
}

// Each brace list fills LookColours in field order: fill, border, border width, dashed, text,
// faint, chunk. The three ended looks get a solid border three wide, and no box gets a dashed
// border one wide.
LookColours ColoursOf(TileLook look) {
  switch (look) {
    case TileLook::kRunning:
      return {QColor(0xee, 0xf4, 0xfb), QColor(0x1f, 0x5f, 0xae), 3, false, Qt::black,
              QColor(0x50, 0x50, 0x50), QColor(0x1f, 0x5f, 0xae)};
    case TileLook::kDone:
      return {QColor(0x2e, 0x7d, 0x32), QColor(0x1b, 0x5e, 0x20), 3, false, Qt::white,
              QColor(0xe8, 0xf5, 0xe9), QColor(0x81, 0xc7, 0x84)};
    case TileLook::kFailed:
      return {QColor(0xc6, 0x28, 0x28), QColor(0x8e, 0x1b, 0x1b), 3, false, Qt::white,
              QColor(0xff, 0xeb, 0xee), QColor(0xff, 0x8a, 0x80)};
    case TileLook::kStopped:
      return {QColor(0xff, 0xb3, 0x00), QColor(0xb2, 0x6a, 0x00), 3, false, Qt::black,
              QColor(0x3e, 0x27, 0x00), QColor(0xb2, 0x6a, 0x00)};
    case TileLook::kNoBox:
      return {QColor(0xe4, 0xe4, 0xe4), QColor(0x9a, 0x9a, 0x9a), 1, true, QColor(0x5c, 0x5c, 0x5c),
              QColor(0x70, 0x70, 0x70), QColor(0xb0, 0xb0, 0xb0)};
    case TileLook::kIdle:
      // Idle, and any value outside the enum, falls through to the light default below.
      break;
  }
  return {QColor(0xfa, 0xfa, 0xfa), QColor(0x9a, 0x9a, 0x9a), 1, false, Qt::black,
          QColor(0x50, 0x50, 0x50), QColor(0x1f, 0x5f, 0xae)};
}

QString TileStateText(const RunOutcome& o) {
  // More than a request on its way: what the box sends is no request the tool knows.
  const bool babbling = o.Running() && o.bytesSinceStep >= int64_t{N_BYTE_HEADER_SIZE};
  // Built on every call but used only when babbling is true.
  const QString babble =
      QStringLiteral("the box answers with bytes the tool does not understand (%1 bytes)")
          .arg(o.bytesSinceStep);
  switch (o.state) {
    case RunState::kIdle:
      return QStringLiteral("idle");
    case RunState::kAnnounced:
      return babbling ? babble : QStringLiteral("waiting for the box");
    case RunState::kTransferring:
      // With 2 of 5 blocks sent and 1 blank this reads "block 2 of 5 (1 blank)". When babbling, "
      // · " and the babble text follow.
      return QStringLiteral("block %1 of %2").arg(o.blocksSent).arg(o.blocksTotal) +
             (o.blanks > 0 ? QStringLiteral(" (%1 blank)").arg(o.blanks) : QString()) +
             (babbling ? QStringLiteral(" · ") + babble : QString());
    case RunState::kDone:
      return QStringLiteral("done, final CRC %1")
          .arg(QString::fromStdString(FormatCrc(o.finalCrc)));
    case RunState::kFailed:
      // An operator's stop says so itself ("stopped by the operator at block 2 of 5").
      return (o.ending == RunEnding::kInterrupted ? QString() : QStringLiteral("failed: ")) +
             QString::fromStdString(o.reason);
  }
  return {};
}

}  // namespace wick::ui
