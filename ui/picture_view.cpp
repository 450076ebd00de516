// The picture of the last run painted with QPainter: background, marks, lines and texts as
// drawPicture gives them; the marks' titles as tooltips.
#include "ui/picture_view.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <utility>

namespace drelvik {
namespace {

// Keeps the last run and paints it as a picture with hover titles. showRun and clear change the
// run and schedule a repaint. Painting and hit testing both go through picture(), which draws on
// demand and caches the result, so a tooltip is looked up in the same marks that are on screen.
QColor inkColour(PictureInk ink) { return QColor::fromRgb(colourOf(ink)); }

QRect rectOf(const PictureMark& mark) { return {mark.x, mark.y, mark.width, mark.height}; }

// Sized in pixels, not points, so the text keeps to the picture's pixel coordinates at any screen
// DPI.
QFont pictureFont(int pixels) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {}

void PictureView::showRun(RunResult result) {
  run_ = std::move(result);
  picture_.reset();
  update();
}

void PictureView::clear() {
  run_.reset();
  picture_.reset();
  update();
}

const Picture* PictureView::picture() const {
  if (!run_) return nullptr;
  if (!picture_ || picture_->width != pictureWidthWithin(width()))
    picture_ = run_->picture(width());
  return &*picture_;
}

const PictureMark* PictureView::markAt(const QPoint& point) const {
  const Picture* shown = picture();
  if (shown == nullptr) return nullptr;
  const auto& marks = shown->marks;
  // Marks are painted first to last, so the search runs backwards to meet the one on top first.
  const auto top = std::find_if(marks.rbegin(), marks.rend(), [&point](const PictureMark& mark) {
    return rectOf(mark).contains(point);
  });
  return top == marks.rend() ? nullptr : &*top;
}

bool PictureView::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const PictureMark* mark = markAt(help->pos());
  if (mark == nullptr || mark->title.empty()) {
    QToolTip::hideText();
    // An ignored tooltip event is offered to the parent widget.
    event->ignore();
  } else {
    // It goes as soon as the pointer leaves the mark.
    const QString title = QString::fromStdString(mark->title);
    QToolTip::showText(help->globalPos(), title, this, rectOf(*mark));
  }
  return true;
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Filled before the check for a picture, so a cleared view loses its old one.
  painter.fillRect(rect(), inkColour(PictureInk::Background));
  const Picture* shown = picture();
  if (shown == nullptr) return;
  for (const PictureMark& mark : shown->marks) painter.fillRect(rectOf(mark), inkColour(mark.ink));
  for (const PictureLine& line : shown->lines) {
    painter.setPen(QPen(inkColour(line.ink), 1));
    painter.drawLine(line.x1, line.y1, line.x2, line.y2);
  }
  const QFont font = pictureFont(shown->fontSize);
  const QFontMetrics metrics(font);
  painter.setFont(font);
  painter.setPen(inkColour(PictureInk::Axis));
  for (const PictureText& text : shown->texts) {
    const QString words = QString::fromStdString(text.text);
    int x = text.x;
    // x becomes the left edge: for words 40 wide at 100, Middle starts at 80 and End at 60.
    if (text.anchor == TextAnchor::Middle) x -= metrics.horizontalAdvance(words) / 2;
    if (text.anchor == TextAnchor::End) x -= metrics.horizontalAdvance(words);
    // y is the text's baseline, not its top.
    painter.drawText(x, text.y, words);
  }
}

}  // namespace drelvik
