// The two file dialogs behind one small interface, so tests can answer them.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace drelvik {

enum class FileDialogKind { Open, Save };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::Open;
  QString title;
  QString filterLabel;  // shown as it stands; every file matches it
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen file's full path in native form, or nothing when the user cancels.
  virtual std::optional<QString> choose(QWidget* parent, const FileDialogRequest& request) = 0;
};

// Qt's own (non-native) file dialog.
class QtFileDialogs : public FileDialogs {
 public:
  std::optional<QString> choose(QWidget* parent, const FileDialogRequest& request) override;
};

// The dialog QtFileDialogs shows, set up but not yet shown.
std::unique_ptr<QFileDialog> makeFileDialog(QWidget* parent, const FileDialogRequest& request);

}  // namespace drelvik
