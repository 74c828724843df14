/*
 * Builds the station's image card and keeps it in step with the image asked for last: a bold
 * title, a selectable facts line and a wrapped block of check lines, coloured by verdict. Examine
 * stores the path and mode and settles the no-image and no-kind cases at once. Otherwise it posts
 * CheckImage to the card's own reader thread and queues the answer back to the card's thread,
 * where it is taken only if no newer Examine came since. Show turns the stored verdict and check
 * into text, tooltips and a style sheet, and checked() goes out once the verdict for the newest
 * request is final.
 */
#include "ui/station_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "protocol/upgrade_kinds.h"
#include "ui/station_words.h"
#include "util/format.h"

namespace wick::ui {

namespace {

// Put before the title for the warning and refused verdicts; the trailing space keeps it apart
// from the file name.
constexpr const char* kWarningMark = "\u26a0 ";

// Uses the largest unit the size reaches, with one decimal, and keeps the exact count: 1536 gives
// "1.5 KiB (1536 bytes)", 3145728 gives "3.0 MiB (3145728 bytes)", 900 gives "900 bytes".
QString SizeText(int64_t bytes) {
  if (bytes >= 1024 * 1024) {
    return QStringLiteral("%1 MiB (%2 bytes)")
        .arg(static_cast<double>(bytes) / (1024 * 1024), 0, 'f', 1)
        .arg(bytes);
  }
  if (bytes >= 1024) {
    return QStringLiteral("%1 KiB (%2 bytes)")
        .arg(static_cast<double>(bytes) / 1024, 0, 'f', 1)
        .arg(bytes);
  }
  return QStringLiteral("%1 bytes").arg(bytes);
}

// The codes of the kind that cannot carry the image: "0x1007", "0x1005 and 0x1007".
QString CodesThatCannot(const ImageCheck& check) {
  QStringList codes;
  for (const TransferPlan& plan : check.plans) {
    // Only plans that cannot carry the image are named, each code as four hex digits; with every
    // plan ok the result is empty.
    if (!plan.ok) {
      codes << QString::fromStdString(FormatHex(plan.code, 4));
    }
  }
  return codes.join(QStringLiteral(" and "));
}

}  // namespace

// Show() at the end makes a new card read "No image chosen" before any Examine.
ImageCard::ImageCard(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("card"));
  setFrameShape(QFrame::StyledPanel);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("cardTitle"));
  title_->setTextFormat(Qt::PlainText);
  QFont title = title_->font();
  title.setBold(true);
  title.setPointSizeF(title.pointSizeF() * 1.2);
  title_->setFont(title);
  facts_ = new QLabel(this);
  facts_->setObjectName(QStringLiteral("cardFacts"));
  facts_->setTextFormat(Qt::PlainText);
  // Selectable so the size and hash on the facts line can be copied with the mouse.
  facts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  checks_ = new QLabel(this);
  checks_->setObjectName(QStringLiteral("cardChecks"));
  checks_->setTextFormat(Qt::PlainText);
  checks_->setWordWrap(true);
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setVerticalSpacing(1);
  auto* head = new QHBoxLayout;
  head->addWidget(title_);
  head->addSpacing(16);
  head->addWidget(facts_, 1);
  layout->addLayout(head, 0, 0);
  layout->addWidget(checks_, 1, 0);
  Show();
}

ImageCard::~ImageCard() = default;

void ImageCard::Examine(const std::string& path, int32_t mode) {
  path_ = path;
  mode_ = mode;
  // Cleared first so that Check() is null while the new image is read.
  check_.reset();
  // The sequence number of this request: any older check still on the reader thread compares
  // unequal when it comes back and is dropped.
  const int asked = ++asked_;
  const UpgradeKind* kind = KindOfMode(mode);
  verdict_ = path.empty() ? Verdict::kNoImage : Verdict::kReading;
  // A path with no kind for the mode is refused without reading, since the read needs *kind.
  if (!path.empty() && kind == nullptr) {
    auto refused = std::make_shared<ImageCheck>();
    refused->refusal = "no kind chosen";
    check_ = refused;
    verdict_ = Verdict::kRefused;
  }
  Show();
  // No read is needed, so the verdict is already final and checked() goes out now rather than from
  // the reader's answer.
  if (verdict_ != Verdict::kReading) {
    emit checked();
    return;
  }
  // Runs on the reader thread; check_, verdict_ and the labels are touched only in the queued
  // call, on the card's thread.
  reader_.Queue().Post([this, asked, path, kind] {
    auto check = std::make_shared<ImageCheck>(CheckImage(path, *kind));
    check->prepared.reset();  // the card keeps what it says, not the bytes
    QMetaObject::invokeMethod(
        this,
        [this, asked, check] {
          if (asked != asked_) {
            return;
          }
          check_ = check;
          // True for an empty list of plans too, so a passed check with no plans counts as good.
          const bool allCodes = std::all_of(check->plans.begin(), check->plans.end(),
                                            [](const TransferPlan& p) { return p.ok; });
          // Refused when the check failed; otherwise good when every plan carries the image,
          // warning when at least one cannot.
          verdict_ = !check->ok ? Verdict::kRefused : allCodes ? Verdict::kGood : Verdict::kWarning;
          Show();
          emit checked();
        },
        Qt::QueuedConnection);
  });
}

QString ImageCard::UsualCodeProblem() const {
  const UpgradeKind* kind = KindOfMode(mode_);
  // Empty without a passed check or a kind for the mode.
  if (!check_ || !check_->ok || kind == nullptr) {
    return {};
  }
  const TransferPlan* usual = check_->PlanFor(kind->UsualStartCode());
  // Empty also when the usual start code has no plan at all, not only when its plan is ok.
  if (usual == nullptr || usual->ok) {
    return {};
  }
  return QStringLiteral(
             "%1 cannot be sent if the box asks for %2, the usual start code of a %3 "
             "upgrade: %4")
      .arg(FileName(path_), QString::fromStdString(FormatHex(usual->code, 4)),
           QString::fromUtf8(kind->name), QString::fromStdString(usual->reason));
}

void ImageCard::Show() {
  const UpgradeKind* kind = KindOfMode(mode_);
  const QString kindName = kind != nullptr ? QString::fromUtf8(kind->name) : QString();
  QString title = FileName(path_);
  QString facts;
  QStringList lines;
  QString style;
  switch (verdict_) {
    case Verdict::kNoImage:
      title = QStringLiteral("No image chosen");
      facts = QStringLiteral("Choose the image every box gets.");
      break;
    // The title stays the file name while the check runs.
    case Verdict::kReading:
      facts = QStringLiteral("reading...");
      break;
    case Verdict::kGood:
    case Verdict::kWarning:
      facts = QStringLiteral("%1   kind %2   SHA-256 %3")
                  .arg(SizeText(check_->size), kindName, ShortSha(check_->sha256));
      for (const TransferPlan& plan : check_->plans) {
        lines << QString::fromStdString(PlanLine(plan));
      }
      // Only good, warning and refused set a style; for no image and reading it stays empty, which
      // clears the card's colour.
      style =
          verdict_ == Verdict::kGood
              ? QStringLiteral("QFrame#card { background: #f3f8f3; border: 1px solid #8fbf8f; }")
              : QStringLiteral("QFrame#card { background: #fff4dc; border: 1px solid #d9a32e; }");
      if (verdict_ == Verdict::kWarning) {
        title = QString::fromUtf8(kWarningMark) + title;
        facts += QStringLiteral("   cannot be sent for %1").arg(CodesThatCannot(*check_));
      }
      break;
    case Verdict::kRefused:
      title = QString::fromUtf8(kWarningMark) + title;
      facts = QString::fromStdString(check_->refusal);
      lines << QStringLiteral("%1 refused: %2")
                   .arg(kindName, QString::fromStdString(check_->refusal));
      style = QStringLiteral("QFrame#card { background: #fdf0ef; border: 1px solid #d08070; }");
      break;
  }
  title_->setText(title);
  title_->setToolTip(QString::fromStdString(path_));
  facts_->setText(facts);
  facts_->setToolTip(check_ && !check_->sha256.empty()
                         ? QStringLiteral("SHA-256 ") + QString::fromStdString(check_->sha256)
                         : QString());
  checks_->setText(lines.join(QLatin1Char('\n')));
  // Set only on a change, so a Show with the same verdict does not restyle the frame.
  if (styleSheet() != style) {
    setStyleSheet(style);
  }
  // Reapplied because the check lines may have changed and compact mode shows or hides them by
  // their text.
  SetCompact(compact_);
}

void ImageCard::SetCompact(bool on) {
  compact_ = on;
  // Compact: the first line alone, the check lines in the tooltip; the title keeps its mark.
  checks_->setVisible(!on && !checks_->text().isEmpty());
  setToolTip(on ? checks_->text() : QString());
}

QString ImageCard::Text() const {
  // All three lines, the check lines included even while compact mode hides them.
  return title_->text() + QLatin1Char('\n') + facts_->text() + QLatin1Char('\n') + checks_->text();
}

}  // namespace wick::ui
