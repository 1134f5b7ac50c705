/*
 * Runs an HTML or SVG view apart from any window system: the host passes in paint, size, key,
 * mouse and timer events, and gets invalidations, timer changes and other requests back through
 * the Host callbacks. Content is kept as lines, from which Reload builds a picture or a document;
 * a document is laid out at the next paint. Offsets and heights are CSS pixels, so host
 * coordinates are divided by EffectiveScale on the way in. Handlers may reload the view while its
 * code runs, so the replaced content is held until the busy count returns to zero.
 */
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include "Vantrel/base/Vantrel.DataUri.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// The engine's document

float TVantrelViewDocumentOps::Render(TVantrelDocument& doc, int32_t width)
{
  doc.Render(static_cast<float>(width));
  return doc.Height();
}

void TVantrelViewDocumentOps::Draw(TVantrelDocument& doc, void* dc, float x, float y, const TVantrelPosition& clip)
{
  doc.Draw(dc, x, y, &clip);
}

bool TVantrelViewDocumentOps::HasSelection(TVantrelDocument& doc)
{
  return doc.HasSelection();
}
void TVantrelViewDocumentOps::SelectAll(TVantrelDocument& doc)
{
  doc.SelectAll();
}
void TVantrelViewDocumentOps::ClearSelection(TVantrelDocument& doc)
{
  doc.ClearSelection();
}
std::string TVantrelViewDocumentOps::SelectedText(TVantrelDocument& doc)
{
  return doc.GetSelectedText();
}
void TVantrelViewDocumentOps::BeginSelection(TVantrelDocument& doc, float x, float y)
{
  doc.BeginSelection(x, y);
}
bool TVantrelViewDocumentOps::ExtendSelection(TVantrelDocument& doc, float x, float y)
{
  return doc.ExtendSelection(x, y);
}
bool TVantrelViewDocumentOps::ExtendWordSelection(TVantrelDocument& doc, float x, float y)
{
  return doc.ExtendWordSelection(x, y);
}
bool TVantrelViewDocumentOps::SelectWordAt(TVantrelDocument& doc, float x, float y)
{
  return doc.SelectWordAt(x, y);
}
void TVantrelViewDocumentOps::EndSelection(TVantrelDocument& doc)
{
  doc.EndSelection();
}
bool TVantrelViewDocumentOps::FocusedDoubleClick(TVantrelDocument& doc)
{
  TVantrelElement* f = doc.FocusedElement();
  return f && f->OnDoubleClick();
}
bool TVantrelViewDocumentOps::FocusedMouseMove(TVantrelDocument& doc, float x, float y)
{
  TVantrelElement* f = doc.FocusedElement();
  return f && f->OnMouseMove(x, y);
}
bool TVantrelViewDocumentOps::FocusedMultiClick(TVantrelDocument& doc, int32_t clicks)
{
  // The cast gives null both without a focused element and for one that is not a text control, so
  // either case returns false.
  auto* control = dynamic_cast<TVantrelElTextBase*>(doc.FocusedElement());
  return control && control->OnMultiClick(clicks);
}
bool TVantrelViewDocumentOps::SelectBlockAt(TVantrelDocument& doc, float x, float y)
{
  return doc.SelectBlockAt(x, y);
}
bool TVantrelViewDocumentOps::GetCaretRect(TVantrelDocument& doc, float& x, float& y, float& height)
{
  return doc.GetCaretRect(x, y, height);
}

bool TVantrelViewDocumentOps::ElementBox(TVantrelElement* element, TVantrelPosition& box)
{
  const TVantrelRenderItem* r = element ? element->GetFirstRender() : nullptr;
  if (!r)
    return false;
  box = r->GetAbsolutePosition();
  // An inline box has no rectangle of its own, only its pieces on the
  // lines: margin boxes in the coordinates of the block whose lines hold
  // them, the origin its own (empty) position is relative to. Its box is
  // the border box of the first piece.
  std::vector<TVantrelPosition> pieces;
  if (r->Element && r->Element->GetCss()->Display == cdInline)
    r->GetInlineBoxes(pieces);
  if (!pieces.empty()) {
    const TVantrelPosition& f = pieces.front();
    const TVantrelMargins& m = r->Margins();
    // Taking Pos off the absolute position gives the block's origin, to which the piece and its
    // margin are added: absolute x 120 with Pos.x 0, piece x 30 and left margin 5 gives 155. The
    // right margin is subtracted for a single piece, since with several it lies on the last one.
    // The max keeps the size from going negative.
    box = TVantrelPosition::Create(box.x - r->Pos.x + f.x + m.left, box.y - r->Pos.y + f.y + m.top,
                                   std::max(0.0f, f.width - m.left - (pieces.size() == 1 ? m.right : 0)),
                                   std::max(0.0f, f.height - m.top - m.bottom));
  }
  return true;
}

bool TVantrelViewDocumentOps::ElementTop(TVantrelElement* element, float& y)
{
  TVantrelPosition box;
  if (!ElementBox(element, box))
    return false;
  y = box.y;
  return true;
}

// ---------------------------------------------------------------------------
// The busy count: handlers that reach document code hold one; the last to
// leave frees what was replaced meanwhile, also when a handler throws.

class TVantrelHtmlViewCore::TBusy {
public:
  explicit TBusy(TVantrelHtmlViewCore& core) : FCore(core) { FCore.Enter(); }
  ~TBusy() { FCore.Leave(); }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

private:
  TVantrelHtmlViewCore& FCore;
};

void TVantrelHtmlViewCore::Leave() noexcept
{
  // Handlers nest, so the cleanup waits for the outermost one to leave.
  if (--FBusy > 0 || (FDeferredDocs.empty() && FDeferredSvg.empty()))
    return;
  // Cursors point at elements of these documents and must go while those elements still exist.
  for (const auto& doc : FDeferredDocs)
    DropCursorsOf(doc.get());
  FDeferredDocs.clear();
  FDeferredSvg.clear();
  if (FContainer)
    FContainer->ReleaseUnusedAnimations(false);
}

// ---------------------------------------------------------------------------

TVantrelHtmlViewCore::TVantrelHtmlViewCore(TVantrelCanvas* canvas, void* owner)
    : Owner(owner), FCanvas(canvas), FContainer(std::make_unique<TVantrelNativeContainer>(canvas)),
      FOps(std::make_unique<TVantrelViewDocumentOps>())
{
  TVantrelNativeContainer& c = *FContainer;
  // The hooks capture this, so the destructor has to clear them before the container goes.
  c.AnchorClickHook = [this](TVantrelElement* e, const std::string& url) { AnchorClicked(e, url); };
  c.ElementClickHook = [this](TVantrelElement* e) { return OnElementClick ? OnElementClick(Owner, e) : false; };
  // The view's fetch handler is the only way out of the program's own
  // resources; without one nothing else loads.
  c.FetchHook = [this](const std::string& url, TBytes& data, bool& success) {
    // Without a handler, data and success stay as the container passed them.
    if (OnFetchUrl)
      OnFetchUrl(Owner, url, data, success);
  };
  c.StartImageAnimationHook = [this](TVantrelElement* target, TVantrelAnimatedImage* image) {
    // FCursors owns the cursor; the raw pointer handed back is what StopAnimationHook later looks
    // up. It survives growth of the vector, because each cursor has its own allocation.
    FCursors.push_back(std::make_unique<TVantrelAnimationCursor>(image, target, Now()));
    TVantrelAnimationCursorBase* cursor = FCursors.back().get();
    Reschedule();
    return cursor;
  };
  c.StartSvgAnimationHook = [this](TVantrelElement* target, std::unique_ptr<TVantrelAnimTimeline> timeline) {
    FCursors.push_back(std::make_unique<TVantrelTimedAnimationCursor>(target, Now(), std::move(timeline)));
    TVantrelAnimationCursorBase* cursor = FCursors.back().get();
    Reschedule();
    return cursor;
  };
  c.StopAnimationHook = [this](TVantrelAnimationCursorBase* cursor) {
    auto it = std::find_if(FCursors.begin(), FCursors.end(), [&](const auto& p) { return p.get() == cursor; });
    if (it != FCursors.end())
      FCursors.erase(it);
    // Passing the present interval leaves the switch-off as the sole difference, so SetTimer does
    // not call the host for a timer that is already off.
    if (FCursors.empty())
      SetTimer(AnimationTimer, false, AnimationTimer.Interval);
  };
  c.ImageInUseHook = [this](const TVantrelAnimatedImage* image) {
    // Timed cursors carry no image; the cast skips them.
    for (const auto& cur : FCursors)
      if (auto* a = dynamic_cast<const TVantrelAnimationCursor*>(cur.get()); a && a->Image == image)
        return true;
    return false;
  };
}

TVantrelHtmlViewCore::~TVantrelHtmlViewCore()
{
  // The content goes first, while the hooks, the cursors and the container still work, so that a
  // stop request made by a dying element finds them in place.
  FSvg.reset();
  FDocument.reset();
  FDeferredDocs.clear();
  FDeferredSvg.clear();
  if (FContainer) {
    // A call that comes during the container's own destruction must not reach this half-destroyed
    // object.
    FContainer->AnchorClickHook = nullptr;
    FContainer->ElementClickHook = nullptr;
    FContainer->FetchHook = nullptr;
    FContainer->StartImageAnimationHook = nullptr;
    FContainer->StartSvgAnimationHook = nullptr;
    FContainer->StopAnimationHook = nullptr;
    FContainer->ImageInUseHook = nullptr;
  }
  FCursors.clear();
  FContainer.reset();
}

uint64_t TVantrelHtmlViewCore::Now() const
{
  // Animation cursors and the wheel pause after an anchor jump both read this clock, so a replaced
  // Clock moves them together.
  return Clock ? Clock() : GetAnimationTime();
}

void TVantrelHtmlViewCore::SetDocumentOps(std::unique_ptr<TVantrelViewDocumentOps> ops)
{
  // Null brings back the default operations, so the handlers use FOps without a check.
  FOps = ops ? std::move(ops) : std::make_unique<TVantrelViewDocumentOps>();
}

// ---------------------------------------------------------------------------
// Host services

float TVantrelHtmlViewCore::ClientWidth() const
{
  return Host.ClientWidth ? Host.ClientWidth() : 0;
}
float TVantrelHtmlViewCore::ClientHeight() const
{
  return Host.ClientHeight ? Host.ClientHeight() : 0;
}

double TVantrelHtmlViewCore::EffectiveScale() const
{
  const double s = Host.Scale ? Host.Scale() : 1.0;
  // Device pixels per CSS pixel: host scale 1.5 at zoom 2 gives 3. A missing, zero, negative or
  // NaN host scale counts as 1, which keeps the divisions by this value away from zero.
  const double e = FZoom * (s > 0 ? s : 1.0);
  return e > 0 ? e : 1.0;
}

float TVantrelHtmlViewCore::ViewportHeight() const
{
  // Not rounded, unlike the container's viewport: 1000 pixels at scale 1.5 are 666.67 here and 667
  // there.
  return static_cast<float>(ClientHeight() / EffectiveScale());
}

void TVantrelHtmlViewCore::Invalidate()
{
  if (Host.Invalidate)
    Host.Invalidate();
}

void TVantrelHtmlViewCore::InvalidateDocRect(const TVantrelPosition& r)
{
  const double s = EffectiveScale();
  if (!Host.InvalidateRect) {
    Invalidate();
    return;
  }
  // The rectangle comes in document coordinates, so the scroll offset is taken off before scaling:
  // y 500 at offset 400 and scale 2 lands at 200.
  Host.InvalidateRect(static_cast<float>(r.x * s), static_cast<float>((r.y - FScrollOffset) * s),
                      static_cast<float>(r.width * s), static_cast<float>(r.height * s));
}

void TVantrelHtmlViewCore::InvalidateBar()
{
  const double s = EffectiveScale();
  const float vw = static_cast<float>(ClientWidth() / s), vh = static_cast<float>(ClientHeight() / s);
  const TVantrelScrollbarSettings& b = FScrollbar;
  // The strip covers the bar and a margin on both sides: width 8 and margin 2 give 12.
  const float zone = static_cast<float>(b.Width + 2 * b.Margin);
  if (!Host.InvalidateRect) {
    Invalidate();
    return;
  }
  Host.InvalidateRect(static_cast<float>((vw - zone) * s), 0, static_cast<float>(zone * s), static_cast<float>(vh * s));
}

void TVantrelHtmlViewCore::FireScrollChanged()
{
  if (OnScrollChanged)
    OnScrollChanged(Owner);
}

void TVantrelHtmlViewCore::SetTimer(TVantrelViewTimer& timer, bool enabled, uint32_t interval)
{
  // The host hears of real changes alone, so a drag that asks for the same autoscroll timer at
  // every mouse move does not disturb the running one.
  if (timer.Enabled == enabled && timer.Interval == interval)
    return;
  timer.Enabled = enabled;
  timer.Interval = interval;
  if (Host.TimersChanged)
    Host.TimersChanged();
}

void TVantrelHtmlViewCore::RestartCaret()
{
  // The caret shows at once, whatever phase the blink was in, so it can be seen right after a key
  // or click.
  if (FContainer)
    FContainer->CaretVisible = true;
  if (Host.RestartCaret)
    Host.RestartCaret();
}

void TVantrelHtmlViewCore::UpdateIme()
{
  if (Host.UpdateImeWindow)
    Host.UpdateImeWindow();
}

// ---------------------------------------------------------------------------
// Content

std::string TVantrelHtmlViewCore::Text() const
{
  std::string t;
  for (size_t i = 0; i < FLines.size(); ++i) {
    // Line feeds go between the lines and none after the last, so a text that ended in one comes
    // back without it.
    if (i)
      t += '\n';
    t += FLines[i];
  }
  return t;
}

void TVantrelHtmlViewCore::SetText(const std::string& text)
{
  // Splits at line feeds and drops one carriage return at the end of each line: "a\r\n\r\nb\n"
  // gives a, an empty line and b. A final line feed starts no further line. Nothing is parsed
  // here; the caller follows with Reload.
  FLines.clear();
  if (!text.empty()) {
    size_t start = 0;
    for (;;) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      FLines.push_back(std::move(line));
      if (nl == std::string::npos || nl + 1 == text.size())
        break;
      start = nl + 1;
    }
  }
}

void TVantrelHtmlViewCore::SetLines(const std::vector<std::string>& lines)
{
  FLines = lines;
  Reload();
}

void TVantrelHtmlViewCore::SetBaseUrl(const std::string& url)
{
  // Reload would reset the scroll position and rebuild the document, so an equal address is left
  // alone.
  if (url == FBaseUrl)
    return;
  FBaseUrl = url;
  FContainer->BaseUrl = url;
  Reload();
}

void TVantrelHtmlViewCore::SetUserCss(const std::string& css)
{
  if (css == FUserCss)
    return;
  FUserCss = css;
  Reload();
}

void TVantrelHtmlViewCore::LoadHtml(const std::string& html, const std::string& baseUrl)
{
  FBaseUrl = baseUrl;
  FContainer->BaseUrl = baseUrl;
  // Unlike the setters above, this reloads even when text and address are the same, with style
  // sheets read anew.
  FContainer->ClearStyleSheetCache();
  SetText(html);
  Reload();
}

void TVantrelHtmlViewCore::RegisterImage(const std::string& name, TByteSpan data)
{
  FContainer->RegisterImage(name, data);
}

void TVantrelHtmlViewCore::Loaded()
{
  if (!FLines.empty())
    Reload();
}

void TVantrelHtmlViewCore::DropCursorsOf(const TVantrelDocument* doc)
{
  // A cursor's target is an element of its document and goes with it.
  const size_t before = FCursors.size();
  // Needs the document alive, as it asks each target for its document. Cursors without a target
  // belong to the SVG picture and stay.
  FCursors.erase(std::remove_if(FCursors.begin(), FCursors.end(),
                                [doc](const auto& c) {
                                  return c->Target &&
                                         static_cast<const TVantrelElement*>(c->Target)->GetDocument() == doc;
                                }),
                 FCursors.end());
  if (before != FCursors.size() && FCursors.empty())
    SetTimer(AnimationTimer, false, AnimationTimer.Interval);
}

const TVantrelTimedAnimationCursor* TVantrelHtmlViewCore::SvgCursor() const
{
  // A null target marks the cursor Reload made for the picture as a whole.
  for (const auto& c : FCursors)
    if (!c->Target)
      if (auto* timed = dynamic_cast<const TVantrelTimedAnimationCursor*>(c.get()))
        return timed;
  return nullptr;
}

void TVantrelHtmlViewCore::ClearContent()
{
  // The picture's own animation stops at once.
  FCursors.erase(std::remove_if(FCursors.begin(), FCursors.end(), [](const auto& c) { return !c->Target; }),
                 FCursors.end());
  if (FCursors.empty())
    SetTimer(AnimationTimer, false, AnimationTimer.Interval);
  // With no handler running the content is freed at once, cursors before the document they point
  // into.
  if (FBusy <= 0) {
    if (FDocument)
      DropCursorsOf(FDocument.get());
    FDocument.reset();
    FSvg.reset();
  } else {
    // A handler still runs in the old document: it goes when the last leaves.
    if (FDocument)
      FDeferredDocs.push_back(std::move(FDocument));
    // The moves leave FDocument and FSvg null, so a handler that tests them after a callback sees
    // that its content is gone.
    if (FSvg)
      FDeferredSvg.push_back(std::move(FSvg));
  }
  FContainer->ResetCaches();
}

void TVantrelHtmlViewCore::SetCanvas(TVantrelCanvas* canvas)
{
  if (canvas == FCanvas)
    return;
  // Everything made on the old canvas goes while it still exists.
  ClearContent();
  FContainer->SetCanvas(canvas);
  FCanvas = canvas;
  FNeedsLayout = true;
  // The lines outlive a missing canvas, so setting one later parses them again.
  if (FCanvas && !FLines.empty())
    Reload();
  else
    Invalidate();
}

void TVantrelHtmlViewCore::Reload()
{
  // OnBeforeParse and the parse itself can run handlers that reload. The inner call raises
  // FGeneration, and the outer one, seeing a number other than its own, gives up its result.
  const int32_t generation = ++FGeneration;
  ClearContent();
  // Both values are zeroed before the event, so its handler reads the new state; a view already at
  // zero raises none.
  if (FScrollOffset != 0 || FContentHeight != 0) {
    FScrollOffset = 0;
    FContentHeight = 0;
    FireScrollChanged();
  }
  FNeedsLayout = true;
  // A selection or thumb drag begun in the old content must not go on in the new.
  StopAutoscroll();
  FSelecting = FWordSelection = FThumbDrag = false;
  if (FLines.empty() || !FCanvas) {
    Invalidate();
    return;
  }
  const std::string text = Text();
  // The view is already empty when this throws, so the former document does not come back.
  if (IsBinaryContent(text))
    throw EVantrelBinaryContent();
  // SVG text that fails to load leaves the view empty and is not tried as HTML. The parse events
  // are not raised for pictures.
  if (IsSvgText(text)) {
    auto svg = std::make_unique<TVantrelSvgCanvasRenderer>(*FCanvas);
    float w = 0, h = 0;
    if (svg->LoadFromText(text, w, h)) {
      FSvg = std::move(svg);
      if (FSvg->HasAnimations())
        if (std::unique_ptr<TVantrelSvgAnimTimeline> timeline = FSvg->CreateTimeline()) {
          // The null target stands for the whole picture: SvgCursor finds the cursor by it, and
          // AnimationTick then repaints the full view.
          FCursors.push_back(
              std::make_unique<TVantrelTimedAnimationCursor>(nullptr, Now(), MakeCursorTimeline(std::move(timeline))));
          Reschedule();
        }
    }
    Invalidate();
    return;
  }
  if (OnBeforeParse)
    OnBeforeParse(Owner);
  if (generation != FGeneration)
    return;
  FContainer->BaseUrl = FBaseUrl;
  // The container gets the current size before the parse, so whatever depends on the viewport does
  // not see the size of an earlier layout.
  const double s = EffectiveScale();
  FContainer->ViewportWidth = static_cast<float>(std::round(ClientWidth() / s));
  FContainer->ViewportHeight = static_cast<float>(std::round(ClientHeight() / s));
  std::unique_ptr<TVantrelDocument> doc =
      TVantrelDocument::CreateFromString(text, FContainer.get(), TVantrelDocument::DefaultStyleSheet(), FUserCss);
  if (generation != FGeneration)
    return; // a handler reloaded meanwhile: its document wins
  FDocument = std::move(doc);
  // Set after the parse, so changes made during it ask for nothing; the layout is already marked
  // stale.
  FDocument->OnChange = [this](TVantrelDocument&) {
    FNeedsLayout = true;
    Invalidate();
  };
  if (OnAfterParse)
    OnAfterParse(Owner);
  Invalidate();
}

// ---------------------------------------------------------------------------
// Zoom, scheme, layout

void TVantrelHtmlViewCore::SetZoom(double value)
{
  value = std::clamp(value, 0.25, 4.0);
  if (value == FZoom)
    return;
  FZoom = value;
  if (FCanvas)
    FCanvas->SetScale(static_cast<float>(EffectiveScale()));
  // Zoom changes the CSS width as well as the drawing scale: 800 device pixels are 800 wide at
  // zoom 1 and 400 at zoom 2, so lines break anew.
  FNeedsLayout = true;
  Invalidate();
}

void TVantrelHtmlViewCore::SetColorScheme(TVantrelColorScheme scheme)
{
  if (FContainer->ColorScheme == scheme)
    return;
  FContainer->ColorScheme = scheme;
  Relayout();
}

void TVantrelHtmlViewCore::SetClickTrigger(TVantrelClickTrigger trigger)
{
  FContainer->ClickTrigger = trigger;
}

void TVantrelHtmlViewCore::Resize()
{
  const double s = EffectiveScale();
  const int32_t w = static_cast<int32_t>(std::round(ClientWidth() / s));
  const int32_t h = static_cast<int32_t>(std::round(ClientHeight() / s));
  FContainer->ViewportWidth = static_cast<float>(w);
  FContainer->ViewportHeight = static_cast<float>(h);
  // The scale is compared too, because 800 pixels at scale 1 and 1600 at scale 2 give the same CSS
  // width.
  if (w == FLastWidth && h == FLastHeight && s == FLastScale) {
    // The layout stays; the scroll range follows the height that shows,
    // not the whole CSS pixels the layout was given.
    if (!FNeedsLayout)
      Clamp(ViewportHeight());
    return;
  }
  FLastWidth = w;
  FLastHeight = h;
  FLastScale = s;
  Relayout();
}

void TVantrelHtmlViewCore::Relayout()
{
  // Styles are computed again if the new size or scheme changed a media result; the layout is
  // redone either way.
  if (FDocument && FDocument->MediaChanged())
    FDocument->Restyle();
  FNeedsLayout = true;
  Invalidate();
}

// ---------------------------------------------------------------------------
// Scrolling

void TVantrelHtmlViewCore::ScrollTo(float y)
{
  // With a stale layout FContentHeight may belong to an older state, so the upper limit is left to
  // the Clamp that follows the next layout.
  if (!FNeedsLayout)
    y = std::min(y, FContentHeight - ViewportHeight());
  // Comes after the upper limit, so content shorter than the view gives 0: 300 - 500 = -200
  // becomes 0.
  y = std::max(y, 0.0f);
  if (y == FScrollOffset)
    return;
  FScrollOffset = y;
  FireScrollChanged();
  Invalidate();
}

void TVantrelHtmlViewCore::Clamp(float vh)
{
  // Pulls the offset back after the content shrank or the view grew: offset 700 with height 1000
  // and vh 400 becomes 600.
  const float limit = std::max(0.0f, FContentHeight - vh);
  if (FScrollOffset > limit) {
    FScrollOffset = limit;
    FireScrollChanged();
  }
}

void TVantrelHtmlViewCore::SetScrollbarSettings(const TVantrelScrollbarSettings& settings)
{
  FScrollbar = settings;
  Invalidate();
}

bool TVantrelHtmlViewCore::BarVisible() const
{
  // Mode 0 shows the bar, 2 shows it until it has faded out, and other values hide it. Callers
  // test separately whether the content overflows.
  const uint8_t mode = FScrollbar.Mode;
  return mode == 0 || (mode == 2 && FScrollbarOpacity > 0);
}

// Callers first make sure that the content is taller than the view, which also keeps the divisor
// above zero. With vh 500, height 2000, margin 2 and a small MinThumb, the track is 496 and the
// thumb 124; offset 750 of a range of 1500 puts the thumb top at 0.5 * 372 + 2 = 188.
bool TVantrelHtmlViewCore::BarGeometry(float vh, float& track, float& thumb, float& thumbTop) const
{
  const TVantrelScrollbarSettings& b = FScrollbar;
  track = vh - 2.0f * b.Margin;
  thumb = std::max(vh / FContentHeight * track, static_cast<float>(b.MinThumb));
  const float range = FContentHeight - vh;
  thumbTop = range <= 0 ? static_cast<float>(b.Margin) : FScrollOffset / range * (track - thumb) + b.Margin;
  return FContentHeight > vh;
}

void TVantrelHtmlViewCore::ShowBar()
{
  // The fade stops first, or its next tick would dim the bar again.
  SetTimer(FadeTimer, false, 50);
  if (FScrollbarOpacity < 1) {
    FScrollbarOpacity = 1;
    InvalidateBar();
  }
}

void TVantrelHtmlViewCore::StartFade()
{
  // A hovered bar or a held thumb keeps it shown; the mouse handlers call this again when that
  // ends.
  if (FScrollbarOpacity > 0 && !FBarHot && !FThumbDrag)
    SetTimer(FadeTimer, true, 50);
}

void TVantrelHtmlViewCore::ScrollbarFadeTick()
{
  if (FBarHot || FThumbDrag) {
    SetTimer(FadeTimer, false, 50);
    return;
  }
  // Ten ticks of 50 ms fade the bar out in about half a second. Repeated subtraction of 0.1f need
  // not end at exactly 0, hence the small threshold.
  FScrollbarOpacity -= 0.1f;
  if (FScrollbarOpacity <= 0.0001f) {
    FScrollbarOpacity = 0;
    SetTimer(FadeTimer, false, 50);
  }
  InvalidateBar();
}

void TVantrelHtmlViewCore::ScrollBy(float target)
{
  const float vh = ViewportHeight();
  // The argument is an absolute offset, not a distance, and may lie out of range.
  target = std::clamp(target, 0.0f, std::max(0.0f, FContentHeight - vh));
  const bool autoHide = FScrollbar.Mode == 2;
  if (target != FScrollOffset) {
    if (autoHide)
      ShowBar();
    ScrollTo(target);
    Invalidate();
  }
  // Also runs when the offset did not change, so a bar that is still showing begins to fade.
  if (autoHide)
    StartFade();
}

// ---------------------------------------------------------------------------
// Painting

void TVantrelHtmlViewCore::Paint(void* dc, const TVantrelPosition& clip)
{
  TBusy busy(*this);
  // The handler may change the canvas or the content, so both are looked at after it.
  if (OnBeforePaint)
    OnBeforePaint(Owner);
  if (!FCanvas)
    return;
  const double s = EffectiveScale();
  FCanvas->SetScale(static_cast<float>(s));
  FCanvas->BeginPaint(static_cast<TVantrelDC>(dc));
  // Declared after busy and therefore destroyed before it: the paint ends and OnAfterPaint runs
  // while replaced documents are still held, on every return and when drawing throws.
  struct TEnd {
    TVantrelHtmlViewCore& Core;
    ~TEnd()
    {
      Core.FCanvas->EndPaint();
      if (Core.OnAfterPaint)
        Core.OnAfterPaint(Core.Owner);
    }
  } end{*this};

  const float vw = static_cast<float>(ClientWidth() / s), vh = static_cast<float>(ClientHeight() / s);
  const TVantrelPosition c{static_cast<float>(clip.x / s), static_cast<float>(clip.y / s),
                           static_cast<float>(clip.width / s), static_cast<float>(clip.height / s)};
  TVantrelWebColor bg = TVantrelWebColor::White();
  if (Host.BackgroundColor)
    Host.BackgroundColor(bg);

  if (FSvg) {
    // A picture is repainted over the whole viewport, whatever the clip.
    FCanvas->FillRect(0, 0, vw, vh, bg);
    // AnimationTick advances the cursor and invalidates; the picture itself moves to the new time
    // here.
    if (const TVantrelTimedAnimationCursor* cursor = SvgCursor())
      FSvg->SetAnimationTime(cursor->ElapsedSeconds());
    FSvg->Draw(0, 0, vw, vh);
    return;
  }
  FCanvas->FillRect(c.x, c.y, c.width, c.height, bg);
  EnsureLayout();
  // If the layout is stale even now, a handler replaced the document meanwhile. Reload has then
  // asked for another paint, and this one draws no content.
  if (FDocument && !FNeedsLayout)
    FOps->Draw(*FDocument, dc, 0, -FScrollOffset, c);

  const TVantrelScrollbarSettings& b = FScrollbar;
  if (FContentHeight > vh && BarVisible()) {
    const float zoneX = vw - b.Width - 2.0f * b.Margin;
    const TVantrelPosition zone{zoneX, 0, static_cast<float>(b.Width + 2 * b.Margin), vh};
    if (zone.Intersects(c)) {
      float track = 0, thumb = 0, top = 0;
      BarGeometry(vh, track, thumb, top);
      const float barX = vw - b.Width - b.Margin;
      TVantrelWebColor thumbColor = b.ThumbColor, trackColor = b.TrackColor;
      if (b.Mode == 2) {
        // In auto-hide mode the opacity scales the alpha: 128 at 0.5 gives 64.
        thumbColor.a = static_cast<uint8_t>(std::lround(thumbColor.a * FScrollbarOpacity));
        trackColor.a = static_cast<uint8_t>(std::lround(trackColor.a * FScrollbarOpacity));
      }
      if (trackColor.a > 0)
        FCanvas->FillRect(barX, static_cast<float>(b.Margin), static_cast<float>(b.Width), track, trackColor);
      FCanvas->FillRoundRect(barX, top, static_cast<float>(b.Width), thumb,
                             TVantrelBorderRadii::Uniform(b.Width * 0.5f), thumbColor);
    }
  }
}

float TVantrelHtmlViewCore::EnsureLayout()
{
  if (!FNeedsLayout || !FDocument)
    return FContentHeight;
  TBusy busy(*this);
  const double s = EffectiveScale();
  const float vw = static_cast<float>(ClientWidth() / s), vh = static_cast<float>(ClientHeight() / s);
  FContainer->ViewportWidth = std::round(vw);
  FContainer->ViewportHeight = std::round(vh);
  const float old = FContentHeight;
  TVantrelDocument* doc = FDocument.get();
  const float height = FOps->Render(*doc, static_cast<int32_t>(std::round(vw)));
  // Layout can run handlers that reload. The busy count keeps the replaced document alive, so its
  // address cannot be reused and this comparison holds; the height of a replaced document is
  // dropped.
  if (FDocument.get() == doc) {
    FContentHeight = height;
    if (FContentHeight != old)
      FireScrollChanged();
    FNeedsLayout = false;
    // A handler that scrolled while the layout was still marked stale met no upper limit, so the
    // clamp comes last.
    Clamp(vh);
  }
  return FContentHeight;
}

float TVantrelHtmlViewCore::MeasureHeight(int32_t width)
{
  if (!FDocument)
    return 0;
  TBusy busy(*this);
  TVantrelDocument* doc = FDocument.get();
  const float height = FOps->Render(*doc, width);
  // The document is now laid out for the width asked about, so the next paint lays it out again
  // for the view.
  FNeedsLayout = true;
  return height;
}

// ---------------------------------------------------------------------------
// Keys

bool TVantrelHtmlViewCore::KeyDown(uint16_t key, uint32_t shift, bool ctrl)
{
  TBusy busy(*this);
  if (key == keyTab && FDocument) {
    const bool moved = (shift & ssShiftKey) ? FDocument->FocusPrevious(false) : FDocument->FocusNext(false);
    // With nothing further to focus the key is reported as unhandled, and the host can use it.
    if (!moved)
      return false;
    RestartCaret();
    Invalidate();
    return true;
  }
  // The document sees the key before the shortcuts and scroll keys below, so a key that it takes
  // does not also scroll the view.
  if (FDocument && FDocument->KeyDown(key, shift)) {
    RestartCaret();
    UpdateIme();
    Invalidate();
    return true;
  }
  if (ctrl && key == keyA) {
    if (FDocument) {
      FOps->SelectAll(*FDocument);
      Invalidate();
    }
    return true;
  }
  if (ctrl && key == keyC) {
    if (FDocument && FOps->HasSelection(*FDocument) && Host.CopyText)
      Host.CopyText(FOps->SelectedText(*FDocument));
    return true;
  }
  if (ctrl && key == key0) {
    SetZoom(1.0);
    return true;
  }
  const float vh = ViewportHeight();
  // Targets may lie outside the range; ScrollBy clamps them.
  float target;
  switch (key) {
  case keyHome:
    target = 0;
    break;
  case keyEnd:
    target = std::max(0.0f, FContentHeight - vh);
    break;
  case keyPageUp:
    target = FScrollOffset - vh;
    break;
  case keyPageDown:
    target = FScrollOffset + vh;
    break;
  case keyUp:
    target = FScrollOffset - 40;
    break;
  case keyDown:
    target = FScrollOffset + 40;
    break;
  default:
    return false;
  }
  ScrollBy(target);
  return true;
}

bool TVantrelHtmlViewCore::CharInput(const std::string& text)
{
  TBusy busy(*this);
  if (text.empty() || !FDocument)
    return false;
  if (!FDocument->CharInput(text))
    return false;
  RestartCaret();
  UpdateIme();
  Invalidate();
  return true;
}

// ---------------------------------------------------------------------------
// Mouse

void TVantrelHtmlViewCore::MouseDown(bool left, bool isDouble, float X, float Y, int32_t clicks)
{
  TBusy busy(*this);
  if (Host.TakeFocus)
    Host.TakeFocus();
  if (!left || !FDocument)
    return;
  const double s = EffectiveScale();
  const int32_t x = static_cast<int32_t>(std::round(X / s)), y = static_cast<int32_t>(std::round(Y / s));
  const float vw = static_cast<float>(ClientWidth() / s), vh = static_cast<float>(ClientHeight() / s);
  const TVantrelScrollbarSettings& b = FScrollbar;

  if (BarVisible() && FContentHeight > vh && x >= std::round(vw) - b.Width - 2 * b.Margin) {
    float track = 0, thumb = 0, top = 0;
    BarGeometry(vh, track, thumb, top);
    if (top <= y && y < top + thumb) {
      FThumbDrag = true;
      // Keeps where in the thumb it was gripped, so the thumb does not jump to the pointer at the
      // first move.
      FThumbGrab = y - top;
    } else {
      const float range = std::max(0.0f, FContentHeight - vh);
      // A press beside the thumb moves one view height towards the pointer.
      const float target = y >= top + thumb ? FScrollOffset + vh : FScrollOffset - vh;
      ScrollTo(std::clamp(target, 0.0f, range));
    }
    Invalidate();
    return;
  }

  FClickCandidate = false;
  TVantrelDocument* doc = FDocument.get();
  const float docY = y + FScrollOffset;
  if (doc->OnMouseDown(static_cast<float>(x), docY, static_cast<float>(x), static_cast<float>(y), isDouble))
    Invalidate();
  if (FDocument.get() != doc)
    return; // a handler reloaded the view

  TVantrelElement* focused = FDocument->FocusedElement();
  if (focused && focused->CanFocus()) {
    // With pctMouseDown a third press falls through to the double-click test.
    if (clicks >= 3 && FContainer->ClickTrigger != pctMouseDown)
      FOps->FocusedMultiClick(*FDocument, clicks);
    else if (isDouble)
      FOps->FocusedDoubleClick(*FDocument);
    // Makes MouseMove pass the drag on to the control through ExtendAt.
    FSelecting = true;
    FLastX = x;
    FLastY = y;
    RestartCaret();
    UpdateIme();
    Invalidate();
    return;
  }
  if (FOps->HasSelection(*FDocument)) {
    FOps->ClearSelection(*FDocument);
    Invalidate();
  }
  TVantrelElement* hit =
      FDocument->ElementAtPoint(static_cast<float>(x), docY, static_cast<float>(x), static_cast<float>(y));
  // No selection starts here and FClickCandidate stays false, so MouseUp hands the release to the
  // document without its drag test.
  if (FContainer->ClickTrigger == pctMouseDown || (hit && hit->IsReplaced()))
    return;
  FClickCandidate = true;
  FLastX = x;
  FLastY = y;
  if (clicks >= 3) {
    FWordSelection = false;
    // Three presses select the block, four or more the whole document. Neither sets FSelecting, so
    // moving the pointer does not alter the result.
    if (clicks >= 4)
      FOps->SelectAll(*FDocument);
    else
      FOps->SelectBlockAt(*FDocument, static_cast<float>(x), docY);
    Invalidate();
  } else if (!isDouble) {
    FWordSelection = false;
    FOps->BeginSelection(*FDocument, static_cast<float>(x), docY);
    FSelecting = true;
  } else if (FOps->SelectWordAt(*FDocument, static_cast<float>(x), docY)) {
    FWordSelection = true;
    FSelecting = true;
    Invalidate();
  }
}

void TVantrelHtmlViewCore::UpdateCursor()
{
  const std::string& c = FContainer->Cursor;
  const int32_t code = c == "pointer"     ? vcHand
                       : c == "text"      ? vcIBeam
                       : c == "crosshair" ? vcCross
                       : c == "move"      ? vcSizeAll
                                          : vcDefault;
  if (Host.SetCursor)
    Host.SetCursor(code);
}

// Serves both MouseMove and DragScrollTick, so the selection's end follows the pointer and also
// text that scrolls beneath a resting pointer.
void TVantrelHtmlViewCore::ExtendAt(int32_t x, int32_t y)
{
  if (!FDocument)
    return;
  const float docY = y + FScrollOffset;
  TVantrelElement* focused = FDocument->FocusedElement();
  bool changed;
  if (focused && focused->CanFocus())
    changed = FOps->FocusedMouseMove(*FDocument, static_cast<float>(x), docY);
  else if (FWordSelection)
    changed = FOps->ExtendWordSelection(*FDocument, static_cast<float>(x), docY);
  else
    changed = FOps->ExtendSelection(*FDocument, static_cast<float>(x), docY);
  if (changed)
    Invalidate();
}

void TVantrelHtmlViewCore::MouseMove(float X, float Y)
{
  TBusy busy(*this);
  const double s = EffectiveScale();
  const float vw = static_cast<float>(ClientWidth() / s), vh = static_cast<float>(ClientHeight() / s);
  const TVantrelScrollbarSettings& b = FScrollbar;
  if (FThumbDrag) {
    const float y = static_cast<float>(std::round(Y / s));
    float track = 0, thumb = 0, top = 0;
    // The content may have shrunk during the drag; without overflow there is no range to map the
    // thumb onto.
    if (vh >= FContentHeight) {
      FThumbDrag = false;
      return;
    }
    BarGeometry(vh, track, thumb, top);
    const float range = FContentHeight - vh;
    top = std::clamp(y - FThumbGrab, static_cast<float>(b.Margin), b.Margin + track - thumb);
    // The inverse of BarGeometry: with margin 2, track 496, thumb 124 and range 1500, a top of 188
    // gives 1500 * 186 / 372 = 750. A thumb that fills the track has no travel and would divide by
    // zero.
    float target = thumb >= track ? 0 : range * (top - b.Margin) / (track - thumb);
    target = std::clamp(target, 0.0f, range);
    if (target != FScrollOffset) {
      ScrollTo(target);
      Invalidate();
    }
    return;
  }
  if (!FDocument)
    return;
  const int32_t x = static_cast<int32_t>(std::round(X / s)), y = static_cast<int32_t>(std::round(Y / s));
  if (b.Mode == 2) {
    // At least 16 CSS pixels react, so a thin bar appears before the pointer is on it: width 6 and
    // margin 2 give 10, raised to 16.
    const bool hot = FContentHeight > vh && x >= std::round(vw) - std::max(16, 2 * b.Margin + b.Width);
    if (hot && !FBarHot) {
      FBarHot = true;
      ShowBar();
    } else if (!hot && FBarHot) {
      FBarHot = false;
      StartFade();
    }
  }
  if (FDocument->OnMouseMove(static_cast<float>(x), y + FScrollOffset, static_cast<float>(x), static_cast<float>(y)))
    Invalidate();
  UpdateCursor();
  // The document is tested again because OnMouseMove can run handlers that clear it.
  if (FSelecting && FDocument) {
    const int32_t moved = std::abs(x - FLastX);
    FLastX = x;
    FLastY = y;
    UpdateAutoscroll(y, vh, moved);
    ExtendAt(x, y);
  }
}

void TVantrelHtmlViewCore::StopAutoscroll()
{
  SetTimer(AutoscrollTimer, false, 50);
  FAutoscrollStep = 0;
  FAutoscrollLevel = 0;
}

void TVantrelHtmlViewCore::UpdateAutoscroll(int32_t y, float vh, int32_t moved)
{
  const int32_t e = AutoscrollEdge;
  // A view no taller than its two edge zones has no neutral middle and does not start to
  // autoscroll.
  if (vh <= 2 * e)
    return;
  if (e <= y && y <= std::round(vh) - e) {
    StopAutoscroll();
    return;
  }
  const int32_t direction = y < e ? -1 : 1;
  // Sideways movement within the edge zone raises the speed one level at a time, up to the
  // maximum.
  if (moved >= AutoscrollMoveThreshold && FAutoscrollLevel < AutoscrollMaxLevel)
    ++FAutoscrollLevel;
  // Level 2 gives three base steps per tick, negative towards the top.
  FAutoscrollStep = static_cast<float>((FAutoscrollLevel + 1) * AutoscrollBaseStep * direction);
  SetTimer(AutoscrollTimer, true, 50);
}

void TVantrelHtmlViewCore::DragScrollTick()
{
  TBusy busy(*this);
  if (!FDocument || !FSelecting) {
    StopAutoscroll();
    return;
  }
  const float vh = ViewportHeight();
  const float limit = std::max(0.0f, FContentHeight - vh);
  const float y = std::clamp(FScrollOffset + FAutoscrollStep, 0.0f, limit);
  // At either end the clamped offset no longer moves, so the timer has nothing left to do.
  if (y == FScrollOffset) {
    StopAutoscroll();
    return;
  }
  ScrollTo(y);
  // Each tick gives back one level, so the speed sinks to the base step unless the pointer keeps
  // moving sideways; the sign keeps the direction.
  if (FAutoscrollLevel > 0) {
    --FAutoscrollLevel;
    const float sign = FAutoscrollStep <= 0 ? -1.0f : 1.0f;
    FAutoscrollStep = sign * static_cast<float>((FAutoscrollLevel + 1) * AutoscrollBaseStep);
  }
  // The pointer may be at rest while the text under it moved, so the selection is extended at its
  // last position.
  ExtendAt(FLastX, FLastY);
  Invalidate();
}

void TVantrelHtmlViewCore::MouseUp(bool left, float X, float Y)
{
  TBusy busy(*this);
  // Letting go of the thumb ends here, so the document does not take the release for a click.
  if (left && FThumbDrag) {
    FThumbDrag = false;
    if (FScrollbar.Mode == 2)
      StartFade();
    return;
  }
  if (!left || !FDocument)
    return;
  StopAutoscroll();
  FSelecting = false;
  FWordSelection = false;
  FOps->EndSelection(*FDocument);
  if (FClickCandidate && FOps->HasSelection(*FDocument)) {
    Invalidate(); // a drag selection is no click
    return;
  }
  const double s = EffectiveScale();
  const float x = static_cast<float>(std::round(X / s)), y = static_cast<float>(std::round(Y / s));
  if (FDocument->OnMouseUp(x, y + FScrollOffset, x, y))
    Invalidate();
}

void TVantrelHtmlViewCore::MouseLeave()
{
  TBusy busy(*this);
  // FSelecting stays set, so a drag that comes back into the view goes on selecting.
  StopAutoscroll();
  if (FBarHot) {
    FBarHot = false;
    if (FScrollbar.Mode == 2)
      StartFade();
  }
  if (FDocument && FDocument->OnMouseLeave())
    Invalidate();
  if (Host.SetCursor)
    Host.SetCursor(vcDefault);
}

bool TVantrelHtmlViewCore::MouseWheel(int32_t delta, bool ctrl, float X, float Y)
{
  TBusy busy(*this);
  // For less than 200 units of the clock after an anchor jump the wheel is swallowed, so one still
  // turning does not carry the view off its target. Zero means no recent jump.
  if (FAnchorJumpTime != 0) {
    const uint64_t t = Now();
    if (t != 0 && t - FAnchorJumpTime < 200)
      return true;
    FAnchorJumpTime = 0;
  }
  if (ctrl) {
    double z = delta > 0 ? FZoom * 1.1 : FZoom / 1.1;
    // Steps of 1.1 up and down need not return to exactly 1, so a result between about 0.952 and
    // 1.05 snaps to it.
    if (z > 1 / 1.05 && z < 1.05)
      z = 1.0;
    SetZoom(z);
    return true;
  }
  const double s = EffectiveScale();
  // The document is offered the wheel first; the view scrolls if it declines.
  if (FDocument &&
      FDocument->WheelScroll(static_cast<float>(X / s), static_cast<float>(FScrollOffset + Y / s), delta)) {
    Invalidate();
    return true;
  }
  // A delta of 120 moves 40 CSS pixels, as an arrow key does, and a positive one goes up: offset
  // 100 becomes 60.
  ScrollBy(FScrollOffset - delta / 120.0f * 40.0f);
  return true;
}

// ---------------------------------------------------------------------------
// Links, caret, animations

void TVantrelHtmlViewCore::AnchorClicked(TVantrelElement* element, const std::string& url)
{
  // A lone "#" names no target and goes to the handler like an outside address.
  if (url.size() < 2 || url[0] != '#') {
    if (OnAnchorClick)
      OnAnchorClick(Owner, element, url);
    return;
  }
  if (!FDocument)
    return;
  const std::string name = url.substr(1);
  TVantrelElement* target = FDocument->FindAnchorTarget(name);
  // The name is tried as written first, so an id that itself contains "a%20b" is found before the
  // decoded "a b".
  if (!target) {
    std::string decoded;
    UrlPercentDecode(decoded, name);
    target = FDocument->FindAnchorTarget(decoded);
  }
  float y = 0;
  if (target && FOps->ElementTop(target, y)) {
    ScrollTo(std::max(0.0f, std::min(y, FContentHeight - ViewportHeight())));
    FAnchorJumpTime = Now();
    Invalidate();
  }
}

bool TVantrelHtmlViewCore::CaretRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom)
{
  float x = 0, y = 0, h = 0;
  if (!FDocument || !FOps->GetCaretRect(*FDocument, x, y, h))
    return false;
  const double s = EffectiveScale();
  // The results are device pixels relative to the view and may lie outside it: y 100 at offset 160
  // and scale 2 gives a top of -120.
  left = static_cast<int32_t>(std::lround(x * s));
  top = static_cast<int32_t>(std::lround((y - FScrollOffset) * s));
  right = left + 1;
  bottom = top + static_cast<int32_t>(std::lround(h * s));
  return true;
}

void TVantrelHtmlViewCore::CaretBlink()
{
  if (!FContainer)
    return;
  FContainer->CaretVisible = !FContainer->CaretVisible;
  TVantrelElement* focused = FDocument ? FDocument->FocusedElement() : nullptr;
  // A host without an IsFocused callback counts as focused.
  if (focused && focused->CanFocus() && (!Host.IsFocused || Host.IsFocused()))
    Invalidate();
}

void TVantrelHtmlViewCore::Reschedule()
{
  const uint64_t now = Now();
  int64_t due = -1;
  for (const auto& c : FCursors) {
    // One timer serves all cursors and is set for the earliest. A negative time means that the
    // cursor has nothing due; if that holds for all, the timer stops.
    const int64_t d = c->NextDueTime();
    if (d >= 0 && (due < 0 || d < due))
      due = d;
  }
  if (due < 0) {
    SetTimer(AnimationTimer, false, AnimationTimer.Interval);
    return;
  }
  SetTimer(AnimationTimer, true, AnimationTimerDelay(now, static_cast<uint64_t>(due)));
}

void TVantrelHtmlViewCore::AnimationTick()
{
  TBusy busy(*this);
  if (FCursors.empty()) {
    SetTimer(AnimationTimer, false, AnimationTimer.Interval);
    return;
  }
  const double s = EffectiveScale();
  const TVantrelPosition visible{0, FScrollOffset, static_cast<float>(std::round(ClientWidth() / s)),
                                 static_cast<float>(std::round(ClientHeight() / s))};
  const uint64_t now = Now();
  for (size_t i = 0; i < FCursors.size(); ++i) {
    TVantrelAnimationCursorBase& c = *FCursors[i];
    if (!c.Advance(now))
      continue;
    // Cursors advance even when their element is out of sight, so an image scrolled into view
    // shows its current frame; a repaint is asked for just where the box meets the visible part.
    if (c.Target) {
      TVantrelPosition box;
      if (FOps->ElementBox(static_cast<TVantrelElement*>(c.Target), box) && box.width > 0 && box.height > 0 &&
          box.Intersects(visible))
        InvalidateDocRect(box);
    } else
      Invalidate();
  }
  Reschedule();
}

void TVantrelHtmlViewCore::PauseAnimations()
{
  // A timer that is off means nothing is due or the pause is already in force, so a second call
  // does not pause the cursors again.
  if (FCursors.empty() || !AnimationTimer.Enabled)
    return;
  const uint64_t now = Now();
  for (const auto& c : FCursors)
    c->Pause(now);
  SetTimer(AnimationTimer, false, AnimationTimer.Interval);
}

void TVantrelHtmlViewCore::ResumeAnimations()
{
  if (FCursors.empty())
    return;
  // One reading of the clock serves all cursors, so they resume in step.
  const uint64_t now = Now();
  for (const auto& c : FCursors)
    c->Resume(now);
  Reschedule();
}
