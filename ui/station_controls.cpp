/*
 * Builds every widget of the station window into one StationControls bundle, each parented to the
 * window, and lays them out top to bottom: the restore bar, the image row, the image card, the
 * port row, the batch row, the scrolling tile grid and the run history table. Nothing is connected
 * here: the function creates, names, styles and arranges only. The object names set through Named
 * are what style sheets such as the restore bar's select on. The tab order is set last, once every
 * widget exists, and follows the rows.
 */
#include "ui/station_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>
#include <iterator>

#include "protocol/upgrade_kinds.h"
#include "ui/station_card.h"
#include "ui/station_history.h"
#include "ui/text_line.h"

namespace wick::ui {

namespace {

// Sets the object name and hands back the same pointer, so a widget is created, named and stored
// in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// Fills the restore fields of c as it goes and returns the bar hidden; its style sheet selects the
// frame by the name given just above.
QFrame* RestoreBar(QWidget& window, StationControls& c) {
  auto* bar = Named(new QFrame(&window), "restoreBar");
  bar->setStyleSheet(
      QStringLiteral("QFrame#restoreBar { background: #fff6d5; border: 1px solid #d9b84a; }"));
  c.restoreText = Named(new QLabel(bar), "restoreText");
  c.restoreText->setTextFormat(Qt::PlainText);
  c.restoreText->setWordWrap(true);
  c.restore = Named(new QPushButton(QStringLiteral("Restore"), bar), "restore");
  c.dismissRestore = Named(new QPushButton(QStringLiteral("Start empty"), bar), "dismissRestore");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 3, 8, 3);
  row->addWidget(c.restoreText, 1);
  row->addWidget(c.restore);
  row->addWidget(c.dismissRestore);
  bar->hide();
  return bar;
}

QTableView* HistoryTable(QWidget& window, RunHistory& history) {
  auto* table = Named(new QTableView(&window), "history");
  // The table only views the history; the model stays owned by the caller, since setModel does not
  // take ownership.
  table->setModel(&history);
  table->setToolTip(QStringLiteral("Today's runs, newest first"));
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Read-only, whole-row selection: the table shows runs and is never edited in place.
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setShowGrid(false);
  table->setWordWrap(false);
  table->setAlternatingRowColors(true);
  // Rows of one height, never measured: a day of twenty thousand runs costs the view nothing.
  QHeaderView* rows = table->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // One line of the table's font plus four pixels of air for every row.
  rows->setDefaultSectionSize(table->fontMetrics().height() + 4);
  QHeaderView* columns = table->horizontalHeader();
  columns->setStretchLastSection(true);
  columns->setHighlightSections(false);
  // Columns are sized in digits of the table's font: with a digit 7 pixels wide, the first column
  // is 13 × 7 = 91 pixels.
  const int digit = table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  const int widths[RunHistory::kColumnCount - 1] = {13, 22, 11, 7, 6, 22, 14};
  // Every column but the last is sized; the last one stretches to the table's width.
  for (int c = 0; c < RunHistory::kColumnCount - 1; ++c) {
    table->setColumnWidth(c, digit * widths[c]);
  }
  return table;
}

}  // namespace

StationControls BuildStationControls(QWidget& window, RunHistory& history) {
  StationControls c;
  c.restoreBar = RestoreBar(window, c);

  // The image: chosen, never typed; the field shows it and takes no focus.
  c.imagePath = Named(new QLineEdit(&window), "image");
  c.imagePath->setReadOnly(true);
  c.imagePath->setFocusPolicy(Qt::NoFocus);
  c.imagePath->setPlaceholderText(QStringLiteral("Choose the image every box gets"));
  c.choose = Named(new QPushButton(QStringLiteral("&Choose..."), &window), "choose");
  c.kind = Named(new QComboBox(&window), "kind");
  // StrongFocus lets the kind be reached by Tab as well as by click.
  c.kind->setFocusPolicy(Qt::StrongFocus);
  for (const UpgradeKind& k : UpgradeKinds()) {
    // Each entry carries its kind's mode as its data, stored as an int.
    c.kind->addItem(QString::fromUtf8(k.title), static_cast<int>(k.mode));
  }
  c.lock = Named(new QCheckBox(QStringLiteral("&Lock"), &window), "lock");
  c.lock->setToolTip(
      QStringLiteral("Freezes the image, the kind and the set of tiles for the batch"));
  c.card = new ImageCard(&window);

  c.port = Named(new QComboBox(&window), "port");
  // Editable so a port path missing from the list can be typed in.
  c.port->setEditable(true);
  // Wide enough for 24 characters before the combo asks for more room.
  c.port->setMinimumContentsLength(24);
  c.port->lineEdit()->setPlaceholderText(
      QStringLiteral("/dev/serial/by-path/... or /dev/serial/by-id/..."));
  c.add = Named(new QPushButton(QStringLiteral("&Add port"), &window), "add");
  c.addAll = Named(new QPushButton(QStringLiteral("Add all &present ports"), &window), "addAll");
  c.autoStart =
      Named(new QCheckBox(QStringLiteral("Start when a box's port appears"), &window), "autoStart");

  c.lineStart = Named(new QCheckBox(QStringLiteral("Start when a box's DSR or DCD rises"), &window),
                      "lineStart");
  // The option's behaviour is given in the tooltip because the checkbox's own words leave out the
  // open port and the cleared result.
  c.lineStart->setToolTip(
      QStringLiteral("Each tile keeps its port open between runs and starts when a box powered "
                     "on raises DSR or DCD; the result clears when they fall (the box taken "
                     "away). Lines without these signals are said on their tiles."));

  c.startAll = Named(new QPushButton(QStringLiteral("Start &all"), &window), "startAll");
  c.retry = Named(new QPushButton(QStringLiteral("&Retry failed"), &window), "retryFailed");
  c.counts = Named(new QLabel(&window), "counts");
  QFont countsFont = c.counts->font();
  countsFont.setBold(true);
  c.counts->setFont(countsFont);
  c.resetShift = Named(new QPushButton(QStringLiteral("Reset s&hift"), &window), "resetShift");
  // The banner shares the batch row: however long its list of ports, it never takes a row of its
  // own from the tiles (the whole text is its tooltip).
  c.banner = Named(new TextLine(1, &window), "banner");
  c.banner->setAutoFillBackground(true);
  QFont bannerFont = c.banner->font();
  bannerFont.setBold(true);
  bannerFont.setPixelSize(16);
  c.banner->setFont(bannerFont);
  // A line of the bold 16-pixel font plus six pixels, so the banner's text is never clipped at the
  // top or bottom.
  c.banner->setMinimumHeight(c.banner->fontMetrics().height() + 6);
  c.banner->hide();
  // The row keeps the banner's height when it is hidden too: a banner that comes and goes moves no
  // tile (a grid moved by a few pixels is a paint of every tile, at the end of each batch).
  c.counts->setMinimumHeight(c.banner->minimumHeight());
  c.compact = Named(new QCheckBox(QStringLiteral("Compact"), &window), "compact");
  c.sound = Named(new QCheckBox(QStringLiteral("Sound at the end"), &window), "sound");
  c.quick = Named(new QCheckBox(QStringLiteral("&Quick replies"), &window), "quickReplies");
  c.quick->setToolTip(QStringLiteral(
      "Answer each box at the line's pace instead of the old tool's 50 ms read step: "
      "a channel list of mostly blank blocks goes about four times as fast. Only "
      "for boxes known to keep up; applies to the next run of each tile."));
  // What went wrong last, in the batch row too: cut to its width, the whole text its tooltip.
  c.message = Named(new TextLine(1, &window), "message");
  QPalette warm = c.message->palette();
  // The message gets its own text colour so a warning reads apart from the counts beside it.
  warm.setColor(QPalette::WindowText, QColor(0x9a, 0x34, 0x12));
  c.message->setPalette(warm);
  c.message->hide();

  // Created without a parent: setWidget hands it to the scroll area, which then owns it.
  auto* tileArea = Named(new QWidget, "tiles");
  c.tileGrid = new QGridLayout(tileArea);
  c.tileGrid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  c.tileGrid->setSpacing(kTileSpacing);
  c.tileGrid->setContentsMargins(2, 2, 2, 2);
  c.scroll = new QScrollArea(&window);
  c.scroll->setWidget(tileArea);
  // The grid follows the area's width, and with the horizontal bar off the tiles only scroll up
  // and down.
  c.scroll->setWidgetResizable(true);
  // At least 150 pixels high, so the history table below cannot squeeze the tiles away.
  c.scroll->setMinimumHeight(150);
  c.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  c.scroll->setFrameShape(QFrame::NoFrame);
  c.history = HistoryTable(window, history);

  auto* imageRow = new QHBoxLayout;
  imageRow->addWidget(new QLabel(QStringLiteral("Image:"), &window));
  imageRow->addWidget(c.imagePath, 1);
  imageRow->addWidget(c.choose);
  imageRow->addSpacing(12);
  imageRow->addWidget(new QLabel(QStringLiteral("Kind:"), &window));
  imageRow->addWidget(c.kind);
  imageRow->addSpacing(12);
  imageRow->addWidget(c.lock);
  imageRow->addSpacing(12);
  imageRow->addWidget(c.compact);
  imageRow->addWidget(c.sound);
  imageRow->addWidget(c.quick);
  auto* portRow = new QHBoxLayout;
  portRow->addWidget(new QLabel(QStringLiteral("Port:"), &window));
  portRow->addWidget(c.port, 1);
  portRow->addWidget(c.add);
  portRow->addWidget(c.addAll);
  portRow->addSpacing(12);
  portRow->addWidget(c.autoStart);
  portRow->addWidget(c.lineStart);
  auto* batchRow = new QHBoxLayout;
  batchRow->addWidget(c.startAll);
  batchRow->addWidget(c.retry);
  batchRow->addSpacing(8);
  // The message and the banner take the same stretch in the same row; both start hidden and take
  // the room left between the buttons and the counts.
  batchRow->addWidget(c.message, 1);
  batchRow->addWidget(c.banner, 1);
  batchRow->addSpacing(8);
  batchRow->addWidget(c.counts);
  batchRow->addWidget(c.resetShift);
  // Set on the window itself; only the tile area has a stretch, so it alone takes the spare height
  // and the history table keeps its natural height.
  auto* layout = new QVBoxLayout(&window);
  layout->setSpacing(4);
  layout->addWidget(c.restoreBar);
  layout->addLayout(imageRow);
  layout->addWidget(c.card);
  layout->addLayout(portRow);
  layout->addLayout(batchRow);
  layout->addWidget(c.scroll, 1);
  layout->addWidget(c.history);
  // Tab follows the rows, left to right, top to bottom.
  QWidget* const order[] = {c.restore,    c.dismissRestore, c.choose,    c.kind,     c.lock,
                            c.compact,    c.sound,          c.quick,     c.port,     c.add,
                            c.addAll,     c.autoStart,      c.lineStart, c.startAll, c.retry,
                            c.resetShift, c.scroll,         c.history};
  // Starts at 1 so that each widget is chained after the one before it; hidden widgets such as the
  // restore buttons are skipped by Qt's focus chain while they are not shown.
  for (size_t i = 1; i < std::size(order); ++i) {
    QWidget::setTabOrder(order[i - 1], order[i]);
  }
  return c;
}

}  // namespace wick::ui
