// A line or two of text that changes often (a run's state, its time) without moving anything
// around it: its size does not follow its text, so a new text repaints the line alone. A QLabel
// asks its layout to be worked out again on every new text; with dozens of tiles updated a few
// times a second that alone kept the window thread busy.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace wick::ui {

class TextLine : public QWidget {
  Q_OBJECT

 public:
  // lines: how many lines of text it shows; longer text wraps at words and is cut at the last.
  explicit TextLine(int lines, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  void SetLines(int lines);
  // A word in large type before the text (PASS, FAIL); empty for none. Shown and taken away
  // without moving anything either.
  void SetBadge(const QString& badge);
  void SetBadgeFont(const QFont& font);
  const QString& Badge() const { return badge_; }
  // Where the last line is cut when the text is too long (the end by default; the middle for a
  // name whose head and tail both count), and where the text sits across.
  void SetElide(Qt::TextElideMode mode);
  void SetAlignment(Qt::Alignment alignment);
  // Painted on its palette's Window colour, so that what is behind it is not painted again for
  // a new text (a tile's fill, say).
  void SetOpaque(bool opaque) { setAutoFillBackground(opaque); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString text_;
  QString badge_;
  QFont badgeFont_;
  int lines_;
  Qt::TextElideMode elide_ = Qt::ElideRight;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  // The lines as broken for the width they were broken at; -1: to be broken again.
  QStringList broken_;
  int brokenWidth_ = -1;
};

}  // namespace wick::ui
