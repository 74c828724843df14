/*
 * Keeps the day's runs as a table model over a deque held oldest first and shown newest first,
 * with an id index so rows are updated in place. Load resets the model to this station's live rows
 * and reads the file on the reader thread, merging the answer back on the window's thread.
 * Started, Ended and Progress change rows and Touch them, and the single-shot timer's Flush tells
 * the view what was added and changed.
 */
#include "ui/station_history.h"

#include <QDateTime>
#include <algorithm>
#include <filesystem>

#include "protocol/image_plan.h"
#include "ui/port_identity.h"
#include "ui/station_words.h"

namespace wick::ui {

namespace {

constexpr int kFlushMs = 500;

QString LocalTime(const std::string& iso) {
  QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
  return t.isValid() ? t.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
}

// As the tile names it: a device of /dev by its by-id link.
QString PortName(const RunRecord& r) {
  const bool ofDev = std::filesystem::path(r.port).parent_path() == "/dev";
  return TileName(ofDev && !r.stablePort.empty() ? r.stablePort : r.port);
}

}  // namespace

// A row whose non-empty id is already known replaces that row in place; any other row is appended,
// so rows with an empty id never merge.
void RunHistory::RowSet::Put(Row row) {
  auto it = byId.find(row.record.id);
  if (it != byId.end() && !row.record.id.empty()) {
    rows[it->second] = std::move(row);
    return;
  }
  byId[row.record.id] = rows.size();
  rows.push_back(std::move(row));
}

RunHistory::RunHistory(QObject* parent) : QAbstractTableModel(parent) {
  flush_.setSingleShot(true);
  flush_.setInterval(kFlushMs);
  connect(&flush_, &QTimer::timeout, this, [this] { Flush(); });
}

RunHistory::~RunHistory() = default;

void RunHistory::Load(const std::string& path) {
  if (path == path_) {
    return;
  }
  path_ = path;
  loading_ = true;
  // The rows of another day go; this station's runs still going are kept into the new day.
  beginResetModel();
  // Only live rows survive the reset; a run that ended on the old day goes with that day's rows.
  RowSet ours;
  for (Row& row : all_.rows) {
    if (row.live) {
      ours.Put(std::move(row));
    }
  }
  all_ = std::move(ours);
  shown_ = all_.rows.size();
  dirtyFrom_ = SIZE_MAX;
  endResetModel();
  // Each call numbers its reading, and an answer whose number is no longer the newest is dropped
  // on arrival, so the last Load wins.
  const int asked = ++asked_;
  reader_.Queue().Post([this, asked, path] {
    // The rows are made here, off the window's thread: it only takes them in.
    auto read = std::make_shared<RowSet>();
    for (RunRecord& r : ReadRunRecords(path)) {
      read->Put(Row{std::move(r)});
    }
    QMetaObject::invokeMethod(
        this,
        [this, asked, read] {
          if (asked != asked_) {
            return;
          }
          ++reads_;
          loading_ = false;
          beginResetModel();
          // The file's runs first, in the order they started; the runs of this station that
          // started or ended since it was read take their own rows' place.
          std::swap(all_, *read);
          for (Row& row : read->rows) {
            all_.Put(std::move(row));
          }
          shown_ = all_.rows.size();
          dirtyFrom_ = SIZE_MAX;
          endResetModel();
          emit loaded();
        },
        Qt::QueuedConnection);
  });
}

// Only rows the view already knows are marked changed; a row past shown_ reaches the view through
// Flush's insert instead.
void RunHistory::Touch(size_t at) {
  if (at < shown_) {
    dirtyFrom_ = std::min(dirtyFrom_, at);
    dirtyTo_ = std::max(dirtyTo_, at);
  }
  if (!flush_.isActive()) {
    flush_.start();
  }
}

void RunHistory::Flush() {
  if (shown_ < all_.rows.size()) {
    // New rows are the newest, so they go in at the top: with shown_ at 10 and 13 rows, view rows
    // 0 to 2 are inserted.
    beginInsertRows({}, 0, static_cast<int>(all_.rows.size() - shown_) - 1);
    shown_ = all_.rows.size();
    endInsertRows();
  }
  if (dirtyFrom_ != SIZE_MAX) {
    // Indexes become view rows counted from the newest: with 13 rows shown and rows 10 to 11
    // changed, view rows 1 to 2 are reported.
    const int first = static_cast<int>(shown_ - 1 - dirtyTo_);
    const int last = static_cast<int>(shown_ - 1 - dirtyFrom_);
    dirtyFrom_ = SIZE_MAX;
    dirtyTo_ = 0;
    emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
  }
}

void RunHistory::Started(const RunRecord& record) {
  // A second started line for a known id is ignored, so that row keeps its progress.
  if (all_.byId.count(record.id) != 0) {
    return;
  }
  all_.Put(Row{record, true, QString::fromLatin1(kRecordRunning)});
  Touch(all_.rows.size() - 1);
}

void RunHistory::Ended(const RunRecord& record) {
  auto it = all_.byId.find(record.id);
  if (it == all_.byId.end()) {
    // Started on another day's file, or before this station read the day: its own row now. An
    // attempt refused before it started has only this line.
    if (!record.ended.empty()) {
      all_.Put(Row{record});
      Touch(all_.rows.size() - 1);
    }
    return;
  }
  // The final line replaces the whole row: live becomes false and made is reset, so every cell,
  // the detail among them, is made again from the record.
  all_.rows[it->second] = Row{record};
  Touch(it->second);
}

void RunHistory::Progress(const std::string& id, int blocks, int64_t durationMs,
                          const QString& state) {
  auto it = all_.byId.find(id);
  if (it == all_.byId.end() || !all_.rows[it->second].live) {
    return;
  }
  Row& row = all_.rows[it->second];
  // Nothing is touched unless the blocks, the state or the whole second changes: 1200 ms followed
  // by 1900 ms counts as no change.
  if (row.record.blocks == blocks && row.record.durationMs / 1000 == durationMs / 1000 &&
      row.state == state) {
    return;
  }
  row.record.blocks = blocks;
  row.record.durationMs = durationMs;
  row.state = state;
  row.made = false;
  Touch(it->second);
}

int RunHistory::rowCount(const QModelIndex& parent) const {
  // The view counts only the shown_ rows, even when more have been added since the last flush.
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int RunHistory::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QString RunHistory::Cell(const Row& row, int column) {
  // All cells are made together on the first ask after a change, so the rest of one paint's
  // columns come from the cache.
  if (!row.made) {
    for (int c = 0; c < kColumnCount; ++c) {
      row.cells[static_cast<size_t>(c)] = MakeCell(row, c);
    }
    row.made = true;
  }
  return column >= 0 && column < kColumnCount ? row.cells[static_cast<size_t>(column)] : QString();
}

QString RunHistory::MakeCell(const Row& row, int column) {
  const RunRecord& r = row.record;
  switch (column) {
    case kStarted:
      return LocalTime(r.started);
    case kPort:
      return PortName(r);
    case kOutcome:
      return QString::fromStdString(r.outcome);
    case kBlocks:
      return QString::number(r.blocks);
    case kTime:
      return QString::fromStdString(FormatDuration(static_cast<double>(r.durationMs) / 1000));
    case kImage:
      return FileName(r.image);
    case kSha:
      return ShortSha(r.sha256);
    case kDetail:
      if (row.live) {
        return row.state;
      }
      // An ended row shows its final CRC, or its reason when it has no CRC.
      return QString::fromStdString(r.finalCrc.empty() ? r.reason : r.finalCrc);
    default:
      return {};
  }
}

QVariant RunHistory::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(shown_)) {
    return {};
  }
  const Row& row = RowAt(index.row());
  if (role == Qt::DisplayRole) {
    return Cell(row, index.column());
  }
  // Tooltips give the record's own port, image and hash, and the detail cell's text.
  if (role == Qt::ToolTipRole) {
    switch (index.column()) {
      case kPort:
        return QString::fromStdString(row.record.port);
      case kImage:
        return QString::fromStdString(row.record.image);
      case kSha:
        return QString::fromStdString(row.record.sha256);
      case kDetail:
        return Cell(row, kDetail);
      default:
        return {};
    }
  }
  return {};
}

QVariant RunHistory::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const titles[kColumnCount] = {
      "Started today", "Port",  "Outcome", "Blocks",
      "Time",          "Image", "SHA-256", "Final CRC / reason"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumnCount) {
    return {};
  }
  return QString::fromLatin1(titles[section]);
}

QStringList RunHistory::Rows() const {
  QStringList rows;
  // Walks every row from the newest, including rows not yet flushed to the view.
  for (auto it = all_.rows.rbegin(); it != all_.rows.rend(); ++it) {
    QStringList cells;
    for (int c = 0; c < kColumnCount; ++c) {
      cells << Cell(*it, c);
    }
    rows << cells.join(QStringLiteral(" | "));
  }
  return rows;
}

}  // namespace wick::ui
