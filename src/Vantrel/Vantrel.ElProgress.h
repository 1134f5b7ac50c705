// The progress bar and the meter: read-only gauges drawn by the engine;
// they read their attributes on every paint.
#pragma once

#include "Vantrel/Vantrel.HtmlTag.h"

class TVantrelElProgress : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool IsReplaced() const override { return true; }
  void GetContentSize(TVantrelSizeF& size, float) const override { size = TVantrelSizeF::Create(160, 16); }
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;
  std::string GetDumpName() const override { return "progress"; }
};

class TVantrelElMeter : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool IsReplaced() const override { return true; }
  void GetContentSize(TVantrelSizeF& size, float) const override { size = TVantrelSizeF::Create(160, 16); }
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;
  std::string GetDumpName() const override { return "meter"; }
};

// The bar colour of a meter: good, average or bad by where the value lies
// against low, high and the optimum.
TVantrelWebColor MeterColor(float value, float low, float high, float optimum);
