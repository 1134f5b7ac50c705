// One line of an inline formatting context: items placed left to right
// between the edges the floats leave free. Items are content (a text box or
// an atomic inline box) or markers where an inline box starts, ends or
// continues from the line before. The line decides whether an item still
// fits, gives back the end of a word that must move to the next line, moves
// or narrows itself beside a new float, and, once complete, finishes itself:
// trailing white space, alignment, vertical alignment, height and baseline,
// relative offsets and the fragments of its inline boxes.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.Types.h"

#include <cstdint>
#include <memory>
#include <vector>

struct TVantrelRenderItem;
class TVantrelElement;

// Item kinds.
enum : uint8_t { lbkContent = 0, lbkStart = 1, lbkContinue = 2, lbkEnd = 3 };

class TVantrelLineBoxItem {
public:
  explicit TVantrelLineBoxItem(TVantrelRenderItem* item) : Item(item) {}
  virtual ~TVantrelLineBoxItem() = default;
  TVantrelLineBoxItem(const TVantrelLineBoxItem&) = delete;
  TVantrelLineBoxItem& operator=(const TVantrelLineBoxItem&) = delete;

  TVantrelRenderItem* Item; // the box this item stands for (not owned)
  float Extent = 0;         // the width reported to the line's measured width
  float ExtentTop = 0;      // smallest top of the items of a top- or bottom-aligned box
  float ExtentBottom = 0;

  void ClearExtents() { ExtentTop = ExtentBottom = 0; }
  // A content item taken again for another box, as if new.
  void Reuse(TVantrelRenderItem* item)
  {
    Item = item;
    Extent = ExtentTop = ExtentBottom = 0;
  }
  void Extend(float top, float bottom);
  TVantrelElement* GetElement() const;
  // The kind is fixed by the class; kept in the item, since every pass over
  // a line asks it of each item.
  uint8_t GetKind() const { return Kind; }
  bool IsMarker() const { return Kind != lbkContent; }

  // The position record: a content item's content box, a marker's own.
  virtual TVantrelPosition& GetPosRef();
  // Puts the item's margin box (a marker's edge) at x, y.
  virtual void PlaceAt(float x, float y);
  virtual float GetWidth() const;
  virtual float GetHeight() const;
  virtual float GetTop() const;
  virtual float GetBottom() const;
  virtual float GetRight() const;
  virtual float GetLeft() const;
  virtual void ShiftY(float dy);
  virtual float GetExtent() const { return Extent; }
  virtual void SetExtent(float value) { Extent = value; }
  virtual float GetContentWidth() const;

protected:
  TVantrelLineBoxItem(TVantrelRenderItem* item, uint8_t kind) : Item(item), Kind(kind) {}

private:
  uint8_t Kind = lbkContent;
};

// An inline box starts: it takes the room of the box's left edge.
class TVantrelLbiStart : public TVantrelLineBoxItem {
public:
  explicit TVantrelLbiStart(TVantrelRenderItem* box) : TVantrelLbiStart(box, lbkStart) {}
  TVantrelPosition Pos;

  TVantrelPosition& GetPosRef() override { return Pos; }
  void PlaceAt(float x, float y) override;
  float GetWidth() const override { return Pos.width; }
  float GetHeight() const override { return Pos.height; }
  float GetTop() const override { return Pos.y; }
  float GetBottom() const override { return Pos.y + Pos.height; }
  float GetRight() const override { return Pos.x; }
  float GetLeft() const override;
  void ShiftY(float dy) override { Pos.y += dy; }
  float GetExtent() const override { return GetWidth(); }
  void SetExtent(float) override {}
  float GetContentWidth() const override { return GetExtent(); }

protected:
  TVantrelLbiStart(TVantrelRenderItem* box, uint8_t kind);
};

// An inline box ends: the room of its right edge.
class TVantrelLbiEnd : public TVantrelLbiStart {
public:
  explicit TVantrelLbiEnd(TVantrelRenderItem* box);
  void PlaceAt(float x, float y) override;
  float GetRight() const override { return Pos.x + Pos.width; }
  float GetLeft() const override { return Pos.x; }
  void ShiftY(float) override {}
};

// An inline box reopens on the next line: no room.
class TVantrelLbiContinue : public TVantrelLbiStart {
public:
  explicit TVantrelLbiContinue(TVantrelRenderItem* box);
  void PlaceAt(float x, float y) override;
  float GetWidth() const override { return 0; }
  float GetRight() const override { return Pos.x; }
  float GetLeft() const override { return Pos.x; }
};

using TVantrelLineBoxItems = std::vector<std::unique_ptr<TVantrelLineBoxItem>>;

class TVantrelLineBox {
public:
  TVantrelLineBox(float top, float left, float right, const TVantrelCssLength& lineHeight, float lineHeightPx,
                  const TVantrelFontMetrics& fontMetrics, uint8_t textAlign, bool quirksCell);

  float Top, Left, Right;
  float Height = 0;
  float Width = 0;
  float LineHeightPx;
  TVantrelFontMetrics FontMetrics;
  float Baseline = 0; // from the line's bottom edge up to the baseline
  float MeasuredWidth = 0;
  uint8_t TextAlign;  // left, right, center, justify, -webkit-center, -webkit-left, -webkit-right
  bool LineHeightSet; // false for line-height normal
  bool QuirksCell;
  bool EndsWithClearedBreak = false;
  TVantrelLineBoxItems Items;
  int32_t BreakFloor = 0; // items below it are never given back

  float GetTop() const { return Top; }
  float GetLeft() const { return Left; }
  float GetRight() const { return Right; }
  float GetWidth() const { return Width; }
  float GetBottom() const { return Top + Height; }
  float GetRemaining() const { return Right - Left - Width; }
  float GetMeasuredWidth() const { return MeasuredWidth; }
  float GetBaseline() const { return Baseline; }
  float GetContentWidth() const;
  float GetTopMargin() const { return 0; }
  float GetBottomMargin() const { return 0; }
  TVantrelRenderItem* FirstContentItem() const;
  TVantrelRenderItem* LastContentItem() const;

  // Half a pixel of slack: width <= the remaining room + 0.5.
  bool CanHold(float width) const { return width <= GetRemaining() + 0.5f; }
  // Places the item after the others; collapsible white space at the start
  // of the line, after white space or after a break is dropped (its box is
  // marked skipped).
  void AddItem(std::unique_ptr<TVantrelLineBoxItem> item);
  // Whether the item may still go on this line under the block's
  // white-space keyword index.
  bool CanPlace(const TVantrelLineBoxItem& item, uint8_t whiteSpace, float* need = nullptr) const;
  // When the item continues the line's last word without a break
  // opportunity, gives back that run (run filled) or, when the whole line is
  // that one run, keeps everything and returns true with an empty run.
  bool TakeLastWord(const TVantrelLineBoxItem& item, TVantrelLineBoxItems& run);
  // Moves the items from start on, in order, to the list.
  void ExtractItems(size_t start, TVantrelLineBoxItems& list);
  // New edges; every item placed again from the left at the new top.
  void MoveTo(float top, float left, float right);
  // New edges beside a float: every item moves with the left edge and the
  // items from the first that no longer fits on are given back. The first
  // item always stays.
  TVantrelLineBoxItems Narrow(float left, float right);
  void ShiftY(float dy);
  bool IsBlank() const;
  bool EndsWithSpaceOrBreak() const;
  // The width of the collapsible white space at the end of the line (gone
  // if the line ended here).
  float TrailingSpaceWidth() const;
  bool EndsWithBreakOnly() const;
  bool EndsWithBreak() const;

  // Completes the line (isLast for the last line of the content); returns
  // the markers that open the next line: a continue marker for every inline
  // box still open, outermost first, then the start markers moved off the
  // end of this line, in their order.
  TVantrelLineBoxItems Finish(bool isLast, const TVantrelContainingBlock& containingBlock);

private:
  // How the first vertical pass left the items: their vertical extents by
  // group and the strut (defined with Finish).
  struct TBaselinePass;
  // The first forced break on the line (nil without one); plainBreak tells
  // whether any forced break clears nothing.
  const TVantrelElement* FindFirstForcedBreak(bool& plainBreak) const;
  void DropTrailingWhiteSpace();
  void DropTrailingBreaksAndMoveMarkers(TVantrelLineBoxItems& next);
  void SetBlankLineMetrics(const TVantrelElement* firstBreak);
  // The shift of every item for right or centre alignment and the room
  // justification spreads between them.
  void MeasureAlignment(bool noJustify, float& offset, float& extra) const;
  void AlignItem(size_t index, float offset, float extra, float gap, float& acc);
  void PlaceOnBaseline(float offset, float extra, TBaselinePass& pass);
  // Sets the height and baseline; returns the distance from the line's top
  // edge down to its baseline.
  float SetHeightAndBaseline(TBaselinePass& pass);
  void PlaceInLine(float lead, const TVantrelContainingBlock& containingBlock, TVantrelLineBoxItems& next);
};
