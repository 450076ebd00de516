// The window's picture of the last run (Image1): it keeps the run's report and paints
// drawPicture at its own width, again whenever that width changes; hovering a mark shows
// its title.
#pragma once

#include <QWidget>
#include <optional>

#include "core/run/picture.hpp"
#include "core/run/run_job.hpp"

namespace drelvik {

class PictureView : public QWidget {
  Q_OBJECT

 public:
  explicit PictureView(QWidget* parent = nullptr);

  // Shows the picture of a run that has one (RunResult::hasPicture).
  void showRun(RunResult result);
  // Shows nothing: before any run, and after one that ended in an error.
  void clear();

  // The picture painted now, at the view's width; none while it shows nothing.
  const Picture* picture() const;
  // The topmost mark at `point`, none where no mark lies; its title (empty for a swatch)
  // is the tooltip there.
  const PictureMark* markAt(const QPoint& point) const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<RunResult> run_;
  // Drawn from run_ for the width it was drawn at; drawn again when the width changes.
  mutable std::optional<Picture> picture_;
};

}  // namespace drelvik
