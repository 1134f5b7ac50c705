// Images and video/audio posters: replaced elements whose picture the host
// loads, sizes, animates and draws. A picture that is missing or broken
// shows its alternative text instead, sized and wrapped like the picture's
// box would be.
#pragma once

#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <string>

class TVantrelAnimationCursorBase;
class TVantrelContainer;

class TVantrelElImage : public TVantrelHtmlTag {
public:
  explicit TVantrelElImage(TVantrelDocument* document) : TVantrelHtmlTag(document) {}
  ~TVantrelElImage() override;

  bool IsReplaced() const override { return true; }
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;
  void MapPresentationalAttributes() override;
  void StyleComputed() override;
  void GetContentSize(TVantrelSizeF& size, float availableWidth) const override;
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  std::string GetDumpName() const override;

  // The address as the host gets it: the "src" attribute as written (a
  // video's or audio's "poster" when it has one).
  const std::string& Src() const { return FSrc; }
  const std::string& Alt() const { return FAlt; }
  TVantrelAnimationCursorBase* Animation() const { return FAnimation; }

protected:
  std::string FSrc;

private:
  void UpdateAnimation();
  void StopAnimation();

  std::string FAlt;
  TVantrelAnimationCursorBase* FAnimation = nullptr; // the host's
  std::string FAnimatedSrc;
};

// video and audio: the poster stands in for the media.
class TVantrelElVideo : public TVantrelElImage {
public:
  using TVantrelElImage::TVantrelElImage;
  void MapPresentationalAttributes() override;
  std::string GetDumpName() const override;
};

// The alternative text broken into lines no wider than the maximum: words
// (cut at spaces, empty ones dropped) joined by one space while the line
// fits; a word that does not fit starts the next line, and the first word
// of a line stays even when too wide. Text that fits whole stays one line.
// Lines are joined by line feeds; lines gets their number.
std::string WrapAltText(TVantrelContainer& host, const std::string& text, uint64_t font, float maxWidth,
                        int32_t& lines);

// The image, video or SVG element for a tag, nil for other tags.
TVantrelHtmlTag* CreateReplacedElement(const std::string& tag, TVantrelDocument* document);
