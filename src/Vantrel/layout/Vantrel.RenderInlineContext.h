// The block box whose children are inline-level: it flattens its inline
// content into line-box items, breaks them into lines that flow around the
// floats of its formatting context, places floats met inside the text,
// splits over-long words where overflow-wrap allows, finishes every line and
// reports its height, content width and baselines.
#pragma once

#include "Vantrel/layout/Vantrel.LineBox.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"

#include <algorithm>
#include <memory>
#include <vector>

class TVantrelRenderText;

class TVantrelRenderInlineContext : public TVantrelRenderBlock {
public:
  using TVantrelRenderBlock::TVantrelRenderBlock;
  ~TVantrelRenderInlineContext() override;

  // Of the last layout, top to bottom. Once all are finished they keep
  // their geometry but give up their items (one for every word and space):
  // what they placed is in Placed.
  std::vector<std::unique_ptr<TVantrelLineBox>> Lines;
  // The content boxes the last layout placed on its lines, in line order
  // (without the markers of inline boxes): a vertical shift of the lines
  // moves these boxes.
  std::vector<TVantrelRenderItem*> Placed;
  float MaxWidth = 0;                         // the widest line or float of the last layout
  std::vector<TVantrelRenderText*> Fragments; // text boxes split off during the last layout
  // Of the last layout: its content was text and inline boxes only, so its
  // result follows from the styles and the containing block alone; and in
  // a measuring layout, whether no decision hit the width, so that any
  // available width of at least NeedWidth gives the same lines.
  bool StylesOnly = false;
  bool WidthFree = false;
  float NeedWidth = 0;
  // The available width the last layout's lines were broken at.
  float AvailableWidth() const { return Block.RenderWidth.Value; }

  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  // Lays the lines out and sets the height (unchanged without lines);
  // returns MaxWidth.
  float RenderContent(float x, float y, bool secondPass, const TVantrelContainingBlock& cb,
                      TVantrelFormattingContext* fc) override;
  // A float of that side (1 left, 2 right) was just added beside the last
  // line: the line flows around it again.
  void FixLineWidth(uint8_t side, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc) override;
  void ApplyVerticalAlign() override;
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override;

private:
  bool CollapseSpaces = false;
  bool AfterSpace = false;
  bool QuirksCell = false;
  bool ImagesJoin = false; // no wrap beside pictures (see RenderContent)
  TVantrelContainingBlock Block;
  TVantrelFormattingContext* Context = nullptr;
  TVantrelLineBoxItems* Spare = nullptr; // the document's spare content items, during a layout
  // Floats met on the last line that did not fit beside its content (or
  // came after its forced break): they go below it once it is finished.
  std::vector<TVantrelRenderItem*> Deferred;
  bool PlacingDeferred = false;

  void Collect(TVantrelRenderItem* box, uint8_t kind);
  std::unique_ptr<TVantrelLineBoxItem> ContentItem(TVantrelRenderItem* box);
  void PlaceItem(std::unique_ptr<TVantrelLineBoxItem> item, bool forced);
  float NewLine(const TVantrelLineBoxItem& item);
  bool JoinsPicture(const TVantrelLineBox& line, const TVantrelLineBoxItem& item) const;
  TVantrelLineBoxItems FinishLastLine(bool isLast);
  // Whether a float met now goes beside the content of the last line.
  bool FloatFitsOnLine(TVantrelRenderItem* box);
  // Places the deferred floats below the finished last line.
  void PlaceDeferredFloats();
  // Moves the content boxes of the finished lines to Placed and gives
  // their items up (content items to the spare ones).
  void ReleaseItems();
  // A decision that held because the available width was at least need.
  void Needs(float need) { NeedWidth = std::max(NeedWidth, need); }
  bool CanSplitText(const TVantrelLineBoxItem& item) const;
  // splits: CanSplitText(item), which the caller knows.
  std::unique_ptr<TVantrelLineBoxItem> TrySplitItem(TVantrelLineBoxItem& item, TVantrelLineBox& line, bool splits);
  float FirstLineOffset() const;
  void UndoSplits();
};

// Sets the inline-context class the block boxes settle into.
void RegisterInlineContextClass();
