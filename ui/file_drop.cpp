// Files dropped on the window: one local file at a time, the Output field apart.
#include "file_drop.hpp"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <utility>

#include "ui/file_drop_rule.hpp"

namespace drelvik {
namespace {

std::optional<Qt::DropAction> harmlessAction(Qt::DropActions offered) {
  const auto action =
      harmlessDropAction(offered.testFlag(Qt::CopyAction), offered.testFlag(Qt::LinkAction));
  if (!action) return std::nullopt;
  return *action == DropAction::Copy ? Qt::CopyAction : Qt::LinkAction;
}

}  // namespace

std::optional<QString> droppedFile(const QMimeData* data) {
  if (data == nullptr) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  QStringList local;
  for (const QUrl& url : urls) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) local << url.toLocalFile();
  }
  const auto others = static_cast<std::size_t>(urls.size() - local.size());
  const bool folder = local.size() == 1 && QFileInfo(local.front()).isDir();
  if (!takesDroppedNames(static_cast<std::size_t>(local.size()), others, folder))
    return std::nullopt;
  return QDir::toNativeSeparators(local.front());
}

FileDropTarget::FileDropTarget(QWidget& window, QWidget& outputField, Handler chosen,
                               Handler output)
    : QObject(&window),
      outputField_(outputField),
      chosen_(std::move(chosen)),
      output_(std::move(output)) {
  window.setAcceptDrops(true);
  window.installEventFilter(this);
  // The edit fields and the log take drops themselves (the log through its viewport).
  for (QWidget* control : window.findChildren<QWidget*>()) control->installEventFilter(this);
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  auto* drop = static_cast<QDropEvent*>(event);
  // Dragged text stays the controls' business.
  if (drop->mimeData() == nullptr || !drop->mimeData()->hasUrls()) return false;

  const std::optional<QString> file = droppedFile(drop->mimeData());
  const std::optional<Qt::DropAction> action = harmlessAction(drop->possibleActions());
  if (!file || !action) {
    drop->ignore();
    return true;
  }
  drop->setDropAction(*action);
  drop->accept();
  if (type == QEvent::Drop) (onOutputField(watched) ? output_ : chosen_)(*file);
  return true;
}

bool FileDropTarget::onOutputField(QObject* watched) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  return widget != nullptr && (widget == &outputField_ || outputField_.isAncestorOf(widget));
}

}  // namespace drelvik
