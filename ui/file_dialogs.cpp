// Qt's file dialog set up as the window asks: a title, one filter label that lets every file
// through.
#include "file_dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QStringList>

namespace drelvik {
namespace {

// Qt reads patterns out of a filter's parentheses: "(*.mbn, *.bin)" would give
// "*.mbn," and "*.bin" and hide .mbn files. The label is only a label here, so
// the dialog's file list is put back to every file whenever Qt applies it.
void showEveryFile(QFileDialog& dialog) {
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (model == nullptr) return;
  const auto everyFile = [model] { model->setNameFilters({QStringLiteral("*")}); };
  everyFile();
  QObject::connect(&dialog, &QFileDialog::filterSelected, model, everyFile);
}

}  // namespace

std::unique_ptr<QFileDialog> makeFileDialog(QWidget* parent, const FileDialogRequest& request) {
  auto dialog = std::make_unique<QFileDialog>(parent, request.title);
  // The same dialog everywhere, and one whose filter list can be told to show every file.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(request.kind == FileDialogKind::Save ? QFileDialog::AcceptSave
                                                             : QFileDialog::AcceptOpen);
  // A typed name of a missing file is taken in both dialogs; a run reports it.
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog->setNameFilter(request.filterLabel);
  dialog->setSizeGripEnabled(true);
  showEveryFile(*dialog);
  return dialog;
}

std::optional<QString> QtFileDialogs::choose(QWidget* parent, const FileDialogRequest& request) {
  const auto dialog = makeFileDialog(parent, request);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog->selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(files.front());
}

}  // namespace drelvik
