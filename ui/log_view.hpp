// The window's log view: every line of the run in order, drawn from a compact store, only the
// lines in sight laid out and wrapped at the view's width; text selectable and copied as the
// user marks it.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ui/log_lines.hpp"

class QTextLayout;

namespace drelvik {

class LogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // A place in the text: a line and a position in that line's text.
  struct Position {
    std::size_t line = 0;
    int column = 0;
    auto operator<=>(const Position&) const = default;
  };

  explicit LogView(QWidget* parent = nullptr);
  ~LogView() override;

  void clear();
  // Adds a line at the end. It comes into sight when the view is next drawn or asked where
  // it stands: a run's many lines cost one layout of the lines in sight, not one each.
  void appendLine(std::string_view utf8);
  void appendLine(const QString& text);
  // The lines of `text` (split at "\n") in place of the log's.
  void setPlainText(const QString& text);

  std::size_t lineCount() const { return lines_.size(); }
  QString lineText(std::size_t index) const;
  QString toPlainText() const;

  // The first and the last line in sight, wholly or in part.
  std::size_t firstLineInSight();
  std::size_t lastLineInSight();
  void scrollToTop();
  void scrollToEnd();

  void selectAll();
  void select(Position from, Position to);
  QString selectedText() const;
  void copy() const;

  // How many times a line has been laid out since the view was made.
  std::uint64_t layoutCount() const { return layouts_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The top of the view: a line and the first of its wrapped rows in sight.
  struct Top {
    std::size_t line = 0;
    int row = 0;
    auto operator<=>(const Top&) const = default;
  };
  std::unique_ptr<QTextLayout> layOut(std::size_t index);
  int rowsOf(std::size_t index);
  int rowHeight() const;
  int rowsInSight() const;
  int textWidth() const;
  Top endTop();
  void settle();  // the view follows the last line when lines came since
  void scrollRows(int rows);
  Position positionAt(QPoint point);

  LogStore lines_;
  Top top_;
  bool followEnd_ = false;
  Position anchor_;
  Position caret_;  // the selection runs from anchor_ to caret_
  int wheelRemainder_ = 0;
  std::uint64_t layouts_ = 0;
};

}  // namespace drelvik
