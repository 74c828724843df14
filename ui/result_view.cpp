#include "ui/result_view.h"

#include <QApplication>
#include <QProgressBar>
#include <algorithm>

#include "ui/chrome.h"
#include "ui/resource.h"
#include "ui/status_text.h"
#include "ui/wrap_label.h"

namespace wick::ui {

namespace {

// The colours of a run's ending: the bar's chunk, and the ending's words (darker, to read as text).
// None while it goes on: the style's own.
struct Look {
  QColor bar;
  QString words;
};
Look LookOf(const RunOutcome& run) {
  if (run.Done()) {
    return {QColor(0x2e, 0x8b, 0x3a), QStringLiteral("color: #1a7f37; font-weight: bold;")};
  }
  if (run.ending == RunEnding::kInterrupted) {
    return {QColor(0xd9, 0x8c, 0x00), QStringLiteral("color: #9a5b00; font-weight: bold;")};
  }
  if (run.Ended()) {
    return {QColor(0xc0, 0x39, 0x2b), QStringLiteral("color: #c62828; font-weight: bold;")};
  }
  return {};
}

// How far the bar and the type grow at most: at 1920x1080 the window reaches it.
constexpr qreal kMostScale = 2.2;

}  // namespace

ResultView::ResultView(QWidget* parent) : QObject(parent) {
  bar_ = new QProgressBar(parent);
  SetControlId(*bar_, IDC_PROGRESS);
  // The bar carries its own words (ProgressText); none before the first Connect.
  bar_->setTextVisible(true);
  bar_->setFormat(QString());
  bar_->setAlignment(Qt::AlignCenter);
  bar_->setFocusPolicy(Qt::NoFocus);
  bar_->setValue(0);
  // The last run's ending, apart from the status line so that nothing later takes its place.
  ending_ = new WrapLabel(parent);
  ending_->setObjectName(QStringLiteral("outcome"));
  ending_->setVisible(false);
  barHeight_ = bar_->sizeHint().height();
  barPoint_ = bar_->font().pointSizeF();
  endingPoint_ = ending_->font().pointSizeF();
}

QWidget* ResultView::Ending() const {
  return ending_;
}

void ResultView::ShowRun(const RunOutcome& run, int64_t stepLimitMs) {
  // The range is the file's size, so that the bar's own share is the share its words say.
  const int size = static_cast<int>(std::clamp<int64_t>(run.fileSize, 1, INT32_MAX));
  if (bar_->maximum() != size) {
    bar_->setRange(0, size);
  }
  bar_->setValue(ProgressValue(run));
  bar_->setFormat(QString::fromStdString(ProgressText(run, stepLimitMs)));
  ColourBar(LookOf(run).bar);
}

void ResultView::ShowEnding(const RunOutcome& outcome) {
  // An attempt that reached no box leaves the bar as it was.
  if (outcome.announced) {
    ShowRun(outcome, 0);
  }
  ending_->setText(QString::fromStdString(OutcomeText(outcome)));
  ending_->setStyleSheet(LookOf(outcome).words);
  ending_->setVisible(true);
}

void ResultView::ShowLastBox(const std::string& text, const QString& barText) {
  Clear(barText);
  ending_->setText(QString::fromStdString(text));
  ending_->setStyleSheet(QStringLiteral("color: palette(mid);"));
  ending_->setVisible(true);
}

void ResultView::Clear(const QString& text) {
  bar_->setValue(0);
  bar_->setFormat(text);
  ColourBar(QColor());
  ending_->clear();
  ending_->setVisible(false);
}

QString ResultView::BarText() const {
  return bar_->format();
}

QString ResultView::EndingText() const {
  return ending_->text();
}

void ResultView::ColourBar(const QColor& bar) {
  // The chunk in the colour of the run's ending; the style's own while it goes on.
  QPalette palette = QApplication::palette(bar_);
  if (bar.isValid()) {
    palette.setColor(QPalette::Highlight, bar);
  }
  // Set only when it changes: a new palette repaints the bar and its children.
  if (bar_->palette().color(QPalette::Highlight) != palette.color(QPalette::Highlight)) {
    bar_->setPalette(palette);
  }
}

void ResultView::Scale(const QSize& window, const QSize& normal) {
  if (normal.isEmpty()) {
    return;
  }
  const qreal ratio =
      std::min(qreal(window.width()) / normal.width(), qreal(window.height()) / normal.height());
  const qreal scale = std::clamp<qreal>(ratio, 1.0, kMostScale);
  const int height = qRound(barHeight_ * scale);
  if (bar_->height() != height || bar_->minimumHeight() != height) {
    bar_->setFixedHeight(height);
  }
  auto grow = [scale](QWidget& w, qreal point) {
    if (point <= 0) {
      return;
    }
    QFont font = w.font();
    const qreal size = std::round(point * scale * 2) / 2;  // in half points: fewer relayouts
    if (font.pointSizeF() != size) {
      font.setPointSizeF(size);
      w.setFont(font);
    }
  };
  grow(*bar_, barPoint_);
  grow(*ending_, endingPoint_);
}

}  // namespace wick::ui
