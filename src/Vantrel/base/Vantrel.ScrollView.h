// The scroll state of one box whose overflow is scroll or auto: what is
// visible, how large the content is, and the two offsets, always kept inside
// the range the content allows.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"

class TVantrelScrollView {
public:
  TVantrelScrollView(const TVantrelPosition& viewport, const TVantrelSizeF& contentSize);
  static TVantrelScrollView Create(const TVantrelPosition& viewport, const TVantrelSizeF& contentSize)
  {
    return TVantrelScrollView(viewport, contentSize);
  }

  const TVantrelPosition& Viewport() const { return FViewport; }
  const TVantrelSizeF& ContentSize() const { return FContentSize; }
  float ScrollX() const { return FScrollX; }
  float ScrollY() const { return FScrollY; }
  float MaxScrollX() const;
  float MaxScrollY() const;

  // Stores both and pulls the offsets back into range.
  void Update(const TVantrelPosition& viewport, const TVantrelSizeF& contentSize);
  // A box with no content at all (size exactly 0) never scrolls.
  bool CanScrollX(float delta) const;
  bool CanScrollY(float delta) const;
  // The distance actually scrolled.
  float ScrollByX(float delta);
  float ScrollByY(float delta);

private:
  TVantrelPosition FViewport;
  TVantrelSizeF FContentSize;
  float FScrollX = 0;
  float FScrollY = 0;
};
