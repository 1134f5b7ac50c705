// The box of the render tree. Layout fills the geometry and the box
// classes; what the document needs of a box is declared here: the element
// it shows, its parent and owned children, its position relative to the
// parent, its box edges, its scroll view and the hit test.
#pragma once

#include "Vantrel/Vantrel.ScrollView.h"
#include "Vantrel/Vantrel.Types.h"

#include <memory>
#include <vector>

class TVantrelElement;

struct TVantrelRenderItem {
  explicit TVantrelRenderItem(TVantrelElement* element) : Element(element) {}
  virtual ~TVantrelRenderItem() = default;
  TVantrelRenderItem(const TVantrelRenderItem&) = delete;
  TVantrelRenderItem& operator=(const TVantrelRenderItem&) = delete;

  TVantrelElement* Element = nullptr; // not owned
  TVantrelRenderItem* Parent = nullptr;
  std::vector<std::unique_ptr<TVantrelRenderItem>> Children;
  float X = 0, Y = 0;   // relative to the parent box
  TVantrelPosition Pos; // the content box
  TVantrelMargins Margins, Padding, Borders;
  std::unique_ptr<TVantrelScrollView> ScrollView; // for overflow scroll or auto

  // Appends the box and sets its parent.
  TVantrelRenderItem* AddChild(std::unique_ptr<TVantrelRenderItem> child);
  // The position with the x and y of every ancestor box added.
  TVantrelPosition GetAbsolutePosition() const;
  // The deepest element whose box holds the point (document x, y; client
  // x, y for fixed boxes), or nil.
  virtual TVantrelElement* GetElementAtPoint(float x, float y, float clientX, float clientY);
};
