// The log view: lines from the store, laid out only while they are in sight.
#include "ui/log_view.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>

namespace drelvik {
namespace {

// The text's distance from the view's edges, as a text box keeps it.
constexpr int kMargin = 4;

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a screen reader is told of the log: a read-only, many-line text whose value is the
// log's text, as the text box before it told. The text is put together only when asked.
class LogViewAccessible final : public QAccessibleWidget {
 public:
  explicit LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return static_cast<const LogView*>(widget())->toPlainText();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }
};

QAccessibleInterface* logViewAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String(LogView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<LogView*>(object);
  return view != nullptr ? new LogViewAccessible(view) : nullptr;
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(logViewAccessible);
    return true;
  }();
  (void)accessibleInstalled;
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
}

LogView::~LogView() = default;

void LogView::clear() {
  lines_.clear();
  top_ = {};
  anchor_ = caret_ = {};
  followEnd_ = false;
  viewport()->update();
}

void LogView::appendLine(std::string_view utf8) {
  lines_.append(utf8);
  if (!followEnd_) {
    followEnd_ = true;
    viewport()->update();
  }
}

void LogView::appendLine(const QString& text) { appendLine(std::string_view(text.toUtf8())); }

void LogView::setPlainText(const QString& text) {
  clear();
  for (const QString& line : text.split(QLatin1Char('\n'))) appendLine(line);
  top_ = {};
  followEnd_ = false;
}

QString LogView::lineText(std::size_t index) const { return fromUtf8(lines_.line(index)); }

QString LogView::toPlainText() const { return fromUtf8(lines_.joined(0, lines_.size())); }

std::unique_ptr<QTextLayout> LogView::layOut(std::size_t index) {
  ++layouts_;
  auto layout = std::make_unique<QTextLayout>(lineText(index), font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  const int width = textWidth();
  const int height = rowHeight();
  layout->beginLayout();
  for (int row = 0;; ++row) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, row * height));
  }
  layout->endLayout();
  return layout;
}

int LogView::rowsOf(std::size_t index) { return std::max(layOut(index)->lineCount(), 1); }

int LogView::rowHeight() const { return std::max(fontMetrics().lineSpacing(), 1); }

int LogView::rowsInSight() const {
  return std::max((viewport()->height() - 2 * kMargin) / rowHeight(), 1);
}

int LogView::textWidth() const { return std::max(viewport()->width() - 2 * kMargin, 1); }

LogView::Top LogView::endTop() {
  if (lines_.empty()) return {};
  int wanted = rowsInSight();
  for (std::size_t index = lines_.size(); index-- > 0;) {
    const int rows = rowsOf(index);
    if (rows >= wanted) return {index, rows - wanted};
    wanted -= rows;
  }
  return {};
}

void LogView::settle() {
  if (!followEnd_) return;
  followEnd_ = false;
  top_ = endTop();
}

void LogView::scrollToTop() {
  followEnd_ = false;
  top_ = {};
  viewport()->update();
}

void LogView::scrollToEnd() {
  followEnd_ = true;
  settle();
  viewport()->update();
}

void LogView::scrollRows(int rows) {
  settle();
  if (lines_.empty()) return;
  Top top = top_;
  for (; rows > 0 && top.line < lines_.size(); --rows) {
    if (++top.row >= rowsOf(top.line)) top = {top.line + 1, 0};
  }
  for (; rows < 0 && top > Top{}; ++rows) {
    if (top.row > 0) {
      --top.row;
    } else {
      --top.line;
      top.row = rowsOf(top.line) - 1;
    }
  }
  top_ = std::min(top, endTop());
  viewport()->update();
}

std::size_t LogView::firstLineInSight() {
  settle();
  return top_.line;
}

std::size_t LogView::lastLineInSight() {
  settle();
  if (lines_.empty()) return 0;
  int left = rowsInSight() + top_.row;
  std::size_t index = top_.line;
  for (; index + 1 < lines_.size(); ++index) {
    left -= rowsOf(index);
    if (left <= 0) break;
  }
  return index;
}

void LogView::selectAll() {
  if (lines_.empty()) return;
  select({}, {lines_.size() - 1, static_cast<int>(lineText(lines_.size() - 1).size())});
}

void LogView::select(Position from, Position to) {
  anchor_ = from;
  caret_ = to;
  viewport()->update();
}

QString LogView::selectedText() const {
  const Position from = std::min(anchor_, caret_);
  const Position to = std::max(anchor_, caret_);
  if (from == to || lines_.empty()) return {};
  if (from.line == to.line) return lineText(from.line).mid(from.column, to.column - from.column);
  QString text = lineText(from.line).mid(from.column);
  text += QLatin1Char('\n');
  if (to.line > from.line + 1) {
    text += fromUtf8(lines_.joined(from.line + 1, to.line));
    text += QLatin1Char('\n');
  }
  text += lineText(to.line).left(to.column);
  return text;
}

void LogView::copy() const {
  const QString text = selectedText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void LogView::paintEvent(QPaintEvent*) {
  settle();
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  const Position from = std::min(anchor_, caret_);
  const Position to = std::max(anchor_, caret_);
  const int height = rowHeight();
  int y = kMargin - top_.row * height;
  for (std::size_t index = top_.line; index < lines_.size() && y < viewport()->height(); ++index) {
    const std::unique_ptr<QTextLayout> layout = layOut(index);
    QList<QTextLayout::FormatRange> selection;
    if (from != to && from.line <= index && index <= to.line) {
      const int start = index == from.line ? from.column : 0;
      const int end = index == to.line ? to.column : static_cast<int>(layout->text().size()) + 1;
      QTextLayout::FormatRange range;
      range.start = start;
      range.length = end - start;
      range.format.setBackground(palette().brush(QPalette::Highlight));
      range.format.setForeground(palette().brush(QPalette::HighlightedText));
      selection.append(range);
    }
    layout->draw(&painter, QPointF(kMargin, y), selection);
    y += std::max(layout->lineCount(), 1) * height;
  }
}

void LogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Rows wrap anew at the new width: the top line stays, the end stays the end.
  if (!lines_.empty()) {
    top_.row = std::min(top_.row, rowsOf(top_.line) - 1);
    top_ = std::min(top_, endTop());
  }
}

void LogView::wheelEvent(QWheelEvent* event) {
  wheelRemainder_ += event->angleDelta().y();
  const int notches = wheelRemainder_ / QWheelEvent::DefaultDeltasPerStep;
  wheelRemainder_ -= notches * QWheelEvent::DefaultDeltasPerStep;
  if (notches != 0) scrollRows(-notches * QApplication::wheelScrollLines());
  event->accept();
}

void LogView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    scrollToTop();
  } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    scrollToEnd();
  } else if (event->key() == Qt::Key_Up) {
    scrollRows(-1);
  } else if (event->key() == Qt::Key_Down) {
    scrollRows(1);
  } else if (event->key() == Qt::Key_PageUp) {
    scrollRows(-rowsInSight());
  } else if (event->key() == Qt::Key_PageDown) {
    scrollRows(rowsInSight());
  } else {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

LogView::Position LogView::positionAt(QPoint point) {
  settle();
  if (lines_.empty()) return {};
  const int height = rowHeight();
  int y = kMargin - top_.row * height;
  std::size_t index = top_.line;
  for (;; ++index) {
    const std::unique_ptr<QTextLayout> layout = layOut(index);
    const int rows = std::max(layout->lineCount(), 1);
    if (point.y() < y + rows * height || index + 1 == lines_.size()) {
      const int row = std::clamp((point.y() - y) / height, 0, rows - 1);
      if (point.y() < y) return {index, 0};
      const QTextLine line = layout->lineAt(row);
      if (!line.isValid()) return {index, 0};
      return {index, line.xToCursor(point.x() - kMargin)};
    }
    y += rows * height;
  }
}

void LogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = positionAt(event->position().toPoint());
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
  select(anchor_, at);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  select(anchor_, positionAt(event->position().toPoint()));
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
  event->setAccepted(event->button() == Qt::LeftButton);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copyAction = menu.addAction(QStringLiteral("&Copy"), this, &LogView::copy);
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(anchor_ != caret_);
  QAction* allAction = menu.addAction(QStringLiteral("Select All"), this, &LogView::selectAll);
  allAction->setShortcut(QKeySequence::SelectAll);
  allAction->setEnabled(!lines_.empty());
  menu.exec(event->globalPos());
}

}  // namespace drelvik
