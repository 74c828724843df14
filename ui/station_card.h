// The station's image card: the image every box gets, its size, kind and SHA-256, and what each
// start code the box may ask for makes of it. The image is checked off the window's thread by the
// start path's own check (CheckImage: read once, hashed once), so the card says what a run would.
//
// Its colour is the verdict: green when every start code of the kind can carry the image, amber
// when one cannot (named, since a box that asks for it will be refused), red when none can or the
// image cannot be read. In compact mode the card keeps to its first line and a warning mark.
#pragma once

#include <QFrame>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/image_plan.h"
#include "util/task_queue.h"

class QLabel;

namespace wick::ui {

class ImageCard : public QFrame {
  Q_OBJECT

 public:
  enum class Verdict { kNoImage, kReading, kGood, kWarning, kRefused };

  explicit ImageCard(QWidget* parent = nullptr);
  ~ImageCard() override;

  // Checks the image for the kind of the mode; an empty path shows "no image".
  void Examine(const std::string& path, int32_t mode);
  Verdict verdict() const { return verdict_; }
  // The check shown (without the prepared bytes); null while reading or without an image.
  const ImageCheck* Check() const { return check_.get(); }
  const std::string& Path() const { return path_; }
  // When the kind's usual start code cannot carry the image: why, in words; else empty.
  QString UsualCodeProblem() const;
  // All lines of the card.
  QString Text() const;
  void SetCompact(bool on);

 signals:
  // The check of the image asked for last has come in.
  void checked();

 private:
  void Show();

  std::string path_;
  int32_t mode_ = 0;
  Verdict verdict_ = Verdict::kNoImage;
  std::shared_ptr<const ImageCheck> check_;
  int asked_ = 0;  // the newest check asked for; older answers are dropped
  bool compact_ = false;

  QLabel* title_ = nullptr;
  QLabel* facts_ = nullptr;
  QLabel* checks_ = nullptr;

  // Last: stopped and joined first, so that no answer is posted into a card going away.
  ProtocolThread reader_;
};

}  // namespace wick::ui
