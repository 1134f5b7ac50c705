// Text elements: one per word (TVantrelElText) and one per white-space run
// (TVantrelElSpace). Measuring and drawing join them with line layout.
#pragma once

#include "Vantrel/Vantrel.Element.h"

class TVantrelElText : public TVantrelElement {
public:
  TVantrelElText(TVantrelDocument* document, std::string text);
  const std::string& Text() const { return FText; }
  void SetData(const std::string& text) override { FText = text; }
  bool IsText() const override { return true; }
  void AppendText(std::string& text) const override { text += FText; }
  std::string GetDumpName() const override;
  // The parent's inherited values; display inline-text.
  void ComputeStyles(bool recursive) override;

protected:
  std::string FText;
};

class TVantrelElSpace : public TVantrelElText {
public:
  using TVantrelElText::TVantrelElText;
  bool IsSpace() const override { return true; }
  // Collapsible under white-space normal, nowrap and pre-line.
  bool IsWhiteSpace() const override;
  // A line feed that the white-space value keeps (pre, pre-line, pre-wrap).
  bool IsBreak() const override;
  std::string GetDumpName() const override;
};
