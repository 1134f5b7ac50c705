/*
 * Asks for the first three octets of a MAC address and a comment, and accepts them only when
 * IsValidPrefixInput agrees; a refusal is reported through OnError or, without a handler, in an
 * error box.
 */
#include "GUI/GUI.PartialEdit.h"

#include "Core/Core.Lang.h"
#include "GUI/GUI.MessageBox.h"
#include "NetUtil/NetUtil.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

bool IsValidPrefixInput(const std::string& Prefix, const std::string& Comment)
{
  bool blank = true;
  for (char c : Comment)
    if (static_cast<unsigned char>(c) >= 33)
      blank = false;
  // Three zero octets are appended so that the check for a full address can judge a prefix.
  return !blank && THWAddr::IsValidText(Prefix + "000000");
}

TfmPartialInput::TfmPartialInput(QWidget* Parent) : TButtonDialog(Parent)
{
  setWindowTitle(QString::fromStdString(Lang().Translate("Partial Match")));
  auto* layout = new QVBoxLayout(Content());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(
      QString::fromStdString(Lang().Translate("Automatically approve devices whose MAC address starts with")), this));
  edPartial = new QLineEdit(this);
  // Three octets of two digits and two delimiters make 8 characters.
  edPartial->setMaxLength(8);
  edPartial->setMinimumWidth(350);
  layout->addWidget(edPartial);
  layout->addWidget(new QLabel(QString::fromStdString(Lang().Translate("Comment")), this));
  edComment = new QLineEdit(this);
  layout->addWidget(edComment);
  edPartial->setFocus();
}

void TfmPartialInput::CanAccept(bool& Accept)
{
  Accept = IsValidPrefixInput(edPartial->text().toStdString(), edComment->text().toStdString());
  if (Accept)
    return;
  const std::string text = Lang().Translate("Three octets of a MAC address and a comment are required");
  if (OnError)
    OnError(text);
  else
    ShowTextErrorBox(text);
}
