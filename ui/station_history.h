// The day's runs as a table, newest first: read from the day's record file once, when the day
// starts (on a thread of its own, which also builds the rows), then appended to as this station's
// runs start and end. A run that starts or ends costs its row, never a reading of the file,
// whatever the file holds.
//
// The view hears of new and changed rows at most twice a second, in one go: sixty-four runs that
// start or end together repaint the table once, not sixty-four times.
//
// A run in the file with no final line is one that did not end (another program's, or one
// killed), unless it is a run of this station still going: its row shows where it stands.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "protocol/run_record.h"
#include "util/task_queue.h"

namespace wick::ui {

class RunHistory : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kStarted, kPort, kOutcome, kBlocks, kTime, kImage, kSha, kDetail, kColumnCount };

  explicit RunHistory(QObject* parent = nullptr);
  ~RunHistory() override;

  // Reads the record file of a day, unless it is the one read already; the rows of the runs
  // started here meanwhile are kept.
  void Load(const std::string& path);
  const std::string& Path() const { return path_; }
  // How often a record file has been read.
  int Reads() const { return reads_; }
  bool Loading() const { return loading_; }

  // A run of this station: its started line, then its final line.
  void Started(const RunRecord& record);
  void Ended(const RunRecord& record);
  // Where a running run of this station stands: its blocks, time and state in words.
  void Progress(const std::string& id, int blocks, int64_t durationMs, const QString& state);

  // Every row, the ones the view has not heard of yet included, newest first, the cells joined
  // with " | ".
  QStringList Rows() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  void loaded();

 private:
  struct Row {
    RunRecord record;
    bool live = false;   // a run of this station that has not ended
    QString state = {};  // where a live run stands
    // The cells as shown, made at the first paint that needs them and again after a change: a
    // paint does not parse times or format numbers.
    mutable std::array<QString, kColumnCount> cells = {};
    mutable bool made = false;
  };
  struct RowSet {
    std::deque<Row> rows;  // oldest first; the view shows them newest first
    std::unordered_map<std::string, size_t> byId;
    void Put(Row row);
  };
  // A row changed: the view hears of it at the next flush.
  void Touch(size_t at);
  // Tells the view of the rows added and changed since the last time.
  void Flush();
  // Of the rows the view knows, the one shown at viewRow.
  const Row& RowAt(int viewRow) const { return all_.rows[shown_ - 1 - viewRow]; }
  static QString Cell(const Row& row, int column);
  static QString MakeCell(const Row& row, int column);

  RowSet all_;
  size_t shown_ = 0;             // the rows the view knows: the oldest ones
  size_t dirtyFrom_ = SIZE_MAX;  // the changed rows the view knows, as indexes of all_.rows
  size_t dirtyTo_ = 0;
  QTimer flush_;
  std::string path_;
  int reads_ = 0;
  int asked_ = 0;  // the newest reading asked for; older answers are dropped
  bool loading_ = false;

  // Last: stopped and joined first, so that no answer is posted into a model going away.
  ProtocolThread reader_;
};

}  // namespace wick::ui
