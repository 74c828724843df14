#include "ui/station_history.h"

#include <QDateTime>
#include <filesystem>
#include <memory>

#include "protocol/image_plan.h"
#include "ui/port_identity.h"
#include "ui/station_words.h"

namespace wick::ui {

namespace {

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

RunHistory::RunHistory(QObject* parent) : QAbstractTableModel(parent) {}

RunHistory::~RunHistory() = default;

void RunHistory::Load(const std::string& path) {
  if (path == path_) {
    return;
  }
  path_ = path;
  loading_ = true;
  // The rows of another day go; this station's runs of the new day are kept when they come back.
  beginResetModel();
  std::vector<Row> ours;
  for (Row& row : rows_) {
    if (row.live) {
      ours.push_back(std::move(row));
    }
  }
  rows_.clear();
  byId_.clear();
  for (Row& row : ours) {
    Put(std::move(row));
  }
  endResetModel();
  const int asked = ++asked_;
  reader_.Queue().Post([this, asked, path] {
    auto runs = std::make_shared<std::vector<RunRecord>>(ReadRunRecords(path));
    QMetaObject::invokeMethod(
        this,
        [this, asked, runs] {
          if (asked != asked_) {
            return;
          }
          ++reads_;
          loading_ = false;
          beginResetModel();
          // The file's runs first, in the order they started; the runs of this station that
          // started or ended since it was read take their own rows' place.
          std::vector<Row> mine = std::move(rows_);
          rows_.clear();
          byId_.clear();
          rows_.reserve(runs->size() + mine.size());
          for (RunRecord& r : *runs) {
            Put(Row{std::move(r)});
          }
          for (Row& row : mine) {
            Put(std::move(row));
          }
          endResetModel();
          emit loaded();
        },
        Qt::QueuedConnection);
  });
}

void RunHistory::Put(Row row) {
  auto it = byId_.find(row.record.id);
  if (it != byId_.end() && !row.record.id.empty()) {
    rows_[it->second] = std::move(row);
    return;
  }
  byId_[row.record.id] = rows_.size();
  rows_.push_back(std::move(row));
}

void RunHistory::Started(const RunRecord& record) {
  if (byId_.count(record.id) != 0) {
    return;
  }
  beginInsertRows({}, 0, 0);
  Put(Row{record, true, QString::fromLatin1(kRecordRunning)});
  endInsertRows();
}

void RunHistory::Ended(const RunRecord& record) {
  auto it = byId_.find(record.id);
  if (it == byId_.end()) {
    // Started on another day's file, or before this station read the day: its own row now.
    if (record.ended.empty()) {
      return;
    }
    beginInsertRows({}, 0, 0);
    Put(Row{record});
    endInsertRows();
    return;
  }
  rows_[it->second] = Row{record};
  const int viewRow = static_cast<int>(rows_.size() - 1 - it->second);
  emit dataChanged(index(viewRow, 0), index(viewRow, kColumnCount - 1));
}

void RunHistory::Progress(const std::string& id, int blocks, int64_t durationMs,
                          const QString& state) {
  auto it = byId_.find(id);
  if (it == byId_.end() || !rows_[it->second].live) {
    return;
  }
  Row& row = rows_[it->second];
  if (row.record.blocks == blocks && row.record.durationMs / 1000 == durationMs / 1000 &&
      row.state == state) {
    return;
  }
  row.record.blocks = blocks;
  row.record.durationMs = durationMs;
  row.state = state;
  const int viewRow = static_cast<int>(rows_.size() - 1 - it->second);
  emit dataChanged(index(viewRow, kOutcome), index(viewRow, kDetail));
}

int RunHistory::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RunHistory::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QString RunHistory::Cell(const Row& row, int column) const {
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
      return QString::fromStdString(r.finalCrc.empty() ? r.reason : r.finalCrc);
    default:
      return {};
  }
}

QVariant RunHistory::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
    return {};
  }
  const Row& row = RowAt(index.row());
  if (role == Qt::DisplayRole) {
    return Cell(row, index.column());
  }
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
      "Started", "Port", "Outcome", "Blocks", "Time", "Image", "SHA-256", "Final CRC / reason"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumnCount) {
    return {};
  }
  return QString::fromLatin1(titles[section]);
}

QStringList RunHistory::Rows() const {
  QStringList rows;
  for (int i = 0; i < rowCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < kColumnCount; ++c) {
      cells << Cell(RowAt(i), c);
    }
    rows << cells.join(QStringLiteral(" | "));
  }
  return rows;
}

}  // namespace wick::ui
