/*
 * Runs Qt's dialogs for saving and opening and hands back a path as std::string together with the
 * index of the chosen file type. Both entry points build a QFileDialog from the filters, pass it
 * to Run and, once a file is accepted, store its folder for the next dialog. That folder is one
 * static shared by saving and opening, kept only while the program runs. A cancelled dialog leaves
 * the folder, FileName and Type as they were.
 */
#include "GUI/GUI.FileDialog.h"

#include "OSUtil/OSUtil.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace {

QString& LastFolder()
{
  static QString folder;
  return folder;
}

QStringList Filters(const std::vector<TFileType>& Types)
{
  QStringList filters;
  for (const TFileType& t : Types)
    filters << t.Filter;
  return filters;
}

// Runs the dialog; the chosen file and the index of its type.
bool Run(QFileDialog& Dialog, const std::vector<TFileType>& Types, std::string& FileName, int& Type)
{
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
    return false;
  // Filters keeps the order of Types, so a filter's position is its index there. One that is not
  // found gives -1, which becomes 0, the first type.
  const qsizetype chosen = Filters(Types).indexOf(Dialog.selectedNameFilter());
  Type = chosen >= 0 ? static_cast<int>(chosen) : 0;
  FileName = Dialog.selectedFiles().front().toStdString();
  return true;
}

} // namespace

QString FileDialogFolder()
{
  // The folder may have been deleted since the last dialog, so it is tested on each call.
  if (LastFolder().isEmpty() || !QFileInfo(LastFolder()).isDir())
    return QString::fromStdString(HomeFolder());
  return LastFolder();
}

void RememberFileDialogFolder(const std::string& FileName)
{
  const QFileInfo info(QString::fromStdString(FileName));
  LastFolder() = info.absolutePath();
}

std::string WithTypeSuffix(const std::string& FileName, const TFileType& Type)
{
  const QFileInfo info(QString::fromStdString(FileName));
  // With the suffix "csv", "report" becomes "report.csv", while "report.txt" stays as typed
  // whatever type was chosen.
  if (!info.suffix().isEmpty() || Type.Suffix.isEmpty() || info.fileName().isEmpty())
    return FileName;
  return FileName + "." + Type.Suffix.toStdString();
}

bool ChooseSaveFile(QWidget* Parent, const std::vector<TFileType>& Types, std::string& FileName, int& Type)
{
  QFileDialog dialog(Parent, QString(), FileDialogFolder(), Filters(Types).join(";;"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The question before replacing a file is the caller's.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (!Run(dialog, Types, FileName, Type))
    return false;
  if (static_cast<size_t>(Type) < Types.size())
    FileName = WithTypeSuffix(FileName, Types[static_cast<size_t>(Type)]);
  RememberFileDialogFolder(FileName);
  return true;
}

bool ChooseOpenFile(QWidget* Parent, const std::vector<TFileType>& Types, std::string& FileName, int& Type,
                    const std::string& Start)
{
  QString folder = FileDialogFolder();
  if (!Start.empty()) {
    const QFileInfo start(QString::fromStdString(Start));
    // A relative Start, or one whose folder does not exist, leaves the remembered folder in force.
    if (start.isAbsolute() && start.absoluteDir().exists())
      folder = start.absolutePath();
  }
  QFileDialog dialog(Parent, QString(), folder, Filters(Types).join(";;"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (!Run(dialog, Types, FileName, Type))
    return false;
  RememberFileDialogFolder(FileName);
  return true;
}
