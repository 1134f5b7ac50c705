// The progress bar and the meter: read-only gauges drawn by the engine;
// they read their attributes on every paint.
#pragma once

#include "Vantrel/dom/Vantrel.HtmlTag.h"

// A 160 x 16 replaced gauge.
class TVantrelElGauge : public TVantrelHtmlTag {
public:
  TVantrelElGauge(TVantrelDocument* document, const char* name) : TVantrelHtmlTag(document), FName(name) {}
  bool IsReplaced() const override { return true; }
  void GetContentSize(TVantrelSizeF& size, float) const override { size = TVantrelSizeF::Create(160, 16); }
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;
  std::string GetDumpName() const override { return FName; }

private:
  const char* FName;
};

class TVantrelElProgress : public TVantrelElGauge {
public:
  explicit TVantrelElProgress(TVantrelDocument* document) : TVantrelElGauge(document, "progress") {}
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
};

class TVantrelElMeter : public TVantrelElGauge {
public:
  explicit TVantrelElMeter(TVantrelDocument* document) : TVantrelElGauge(document, "meter") {}
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
};

// The bar colour of a meter: good, average or bad by where the value lies
// against low, high and the optimum.
TVantrelWebColor MeterColor(float value, float low, float high, float optimum);
