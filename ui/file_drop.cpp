// Files dropped on the window: one local file at a time, the Output field apart.
#include "file_drop.hpp"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <utility>

namespace drelvik {
namespace {

// A drop only names the file: the source is never told that it was moved, which
// would let a file manager delete it. Copy where offered, else link.
std::optional<Qt::DropAction> harmlessAction(Qt::DropActions offered) {
  if (offered & Qt::CopyAction) return Qt::CopyAction;
  if (offered & Qt::LinkAction) return Qt::LinkAction;
  return std::nullopt;
}

}  // namespace

std::optional<QString> droppedFile(const QMimeData* data) {
  if (data == nullptr) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  const QString path = urls.front().toLocalFile();
  if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
  return QDir::toNativeSeparators(path);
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
