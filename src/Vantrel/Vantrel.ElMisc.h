// Elements without boxes of their own: comments.
#pragma once

#include "Vantrel/Vantrel.Element.h"

class TVantrelElComment : public TVantrelElement {
public:
  TVantrelElComment(TVantrelDocument* document, std::string text);
  const std::string& Text() const { return FText; }
  void SetData(const std::string& text) override { FText = text; }
  bool IsComment() const override { return true; }
  std::string GetDumpName() const override { return "comment"; }

private:
  std::string FText;
};
