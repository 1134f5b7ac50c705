// The program's save and open dialogs: each starts in the folder the last
// one ended in (the user's home folder at first) and a name typed without an
// extension gets the extension of the file type chosen in the dialog.
#pragma once

#include <QString>

#include <string>
#include <vector>

class QWidget;

struct TFileType {
  QString Filter; // "CSV (*.csv)"
  QString Suffix; // "csv"
};

// The folder the next dialog starts in.
QString FileDialogFolder();
// A dialog ended with FileName: the next one starts in its folder.
void RememberFileDialogFolder(const std::string& FileName);
// FileName with the type's extension when it has none.
std::string WithTypeSuffix(const std::string& FileName, const TFileType& Type);

// A file to write: false when cancelled; Type is the index of the chosen
// file type. The dialog does not ask before replacing (callers do).
bool ChooseSaveFile(QWidget* Parent, const std::vector<TFileType>& Types, std::string& FileName, int& Type);
// A file to read, starting in Start's folder when it names one; Type as above.
bool ChooseOpenFile(QWidget* Parent, const std::vector<TFileType>& Types, std::string& FileName, int& Type,
                    const std::string& Start = {});
