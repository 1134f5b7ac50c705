// Generated ::before and ::after elements. A pseudo element is a real child
// of its owner (the first or the last); it takes the declarations of the
// rules that matched it like any element and turns its content property into
// children of its own: a text element per word, a white-space element per
// white-space character, and an image for url(). It owns those children
// (they are not registered with the document); children that a content
// change replaced stay alive until the next box-tree build, because old
// boxes may still point at them.
#pragma once

#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TVantrelElBeforeAfterBase : public TVantrelHtmlTag {
public:
  TVantrelElBeforeAfterBase(TVantrelDocument* document, bool before);
  ~TVantrelElBeforeAfterBase() override;

  // The content value the current children were generated from.
  const std::string& Content() const { return FContent; }
  size_t RetiredCount() const { return FRetired.size(); }

  void FreeRetiredChildren() override;
  void ClearRenders() override;
  // Frees the generated children instead of asking the document (which
  // never registered them).
  void ClearChildren() override;
  // Merges the declarations, then regenerates the children when the
  // content changed (or reads an attribute that may have); in a refresh
  // once, after every rule is merged again.
  void AddStyle(const TVantrelStyle& style) override;
  void StylesReplayed() override;

private:
  void Regenerate();
  std::string ReadContentValue() const;
  // Appends the children the content value describes.
  void Generate(std::string_view content);
  void ApplyFunction(const std::string& name, std::string_view arguments);
  void AddText(std::string_view text);
  void AddImage(const std::string& address);
  // Keeps the child and appends it to the children.
  void Adopt(std::unique_ptr<TVantrelElement> child);

  using TOwnedElements = std::vector<std::unique_ptr<TVantrelElement>>;

  std::string FContent;
  // The current children, in order: Children lists the same objects.
  TOwnedElements FGenerated;
  TOwnedElements FRetired;
};

class TVantrelElBefore : public TVantrelElBeforeAfterBase {
public:
  explicit TVantrelElBefore(TVantrelDocument* document) : TVantrelElBeforeAfterBase(document, true) {}
};

class TVantrelElAfter : public TVantrelElBeforeAfterBase {
public:
  explicit TVantrelElAfter(TVantrelDocument* document) : TVantrelElBeforeAfterBase(document, false) {}
};

// The element base's factory for generated elements: a ::before or ::after
// for the document, registered with it.
TVantrelElement* CreatePseudoElement(TVantrelDocument* document, bool after);
// Installs that factory unless another one (a test's) is installed.
void RegisterPseudoElementFactory();

// Reads a CSS string of a content value. pos is just past the opening
// quote; on return it is just past the closing quote (or at the end).
// Escaped code points become UTF-8 (0, surrogates and values beyond
// U+10FFFF give U+FFFD), escaped line breaks vanish.
std::string ReadContentString(std::string_view value, size_t& pos, char quote);
