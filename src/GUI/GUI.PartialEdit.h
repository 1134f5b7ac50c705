// The input of one MAC-prefix rule: three octets and a comment.
#pragma once

#include "GUI/GUI.DialogBase.h"

#include <functional>
#include <string>

class QLineEdit;

// True when Prefix names three octets (any of the usual delimiters, not
// all zero) and Comment is not blank.
bool IsValidPrefixInput(const std::string& Prefix, const std::string& Comment);

class TfmPartialInput : public TButtonDialog {
  Q_OBJECT
public:
  explicit TfmPartialInput(QWidget* Parent = nullptr);

  QLineEdit* edPartial;
  QLineEdit* edComment;

  void CanAccept(bool& Accept) override;
  // Where the refusal goes (an error box unless set).
  std::function<void(const std::string&)> OnError;
};
