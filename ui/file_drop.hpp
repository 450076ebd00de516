// Files dropped on the window: one local file at a time, the Output field apart.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace drelvik {

// The local file that `data` carries, in native form, when it carries exactly one
// URL and that URL names a local file (not a folder); nothing otherwise.
std::optional<QString> droppedFile(const QMimeData* data);

// Watches a window and its controls for dragged files. A file dropped on the
// output field goes to `output`, one dropped anywhere else to `chosen`; a drag of
// several files, a folder or a remote URL is refused, so the cursor shows that it
// cannot be dropped. Drags without URLs (text) are left to the controls. The window
// owns it.
class FileDropTarget final : public QObject {
 public:
  using Handler = std::function<void(const QString& path)>;

  FileDropTarget(QWidget& window, QWidget& outputField, Handler chosen, Handler output);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool onOutputField(QObject* watched) const;

  QWidget& outputField_;
  Handler chosen_;
  Handler output_;
};

}  // namespace drelvik
