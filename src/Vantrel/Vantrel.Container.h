// The host interface: every service the engine needs from the program that
// shows a document (fonts, text, images, clicks, the media environment, word
// splitting) is one virtual operation here. Only the operations the document
// and the element tree call so far are declared; the rest join them with the
// layout and drawing code.
#pragma once

#include "Vantrel/Vantrel.Canvas.h"
#include "Vantrel/Vantrel.FontDescription.h"
#include "Vantrel/Vantrel.Types.h"

#include <map>
#include <string>
#include <string_view>

class TVantrelDocument;
class TVantrelElement;

class TVantrelContainer {
public:
  virtual ~TVantrelContainer() = default;

  // A click on an element; true when the host handled it.
  virtual bool OnElementClick(TVantrelElement* element) = 0;
  // The pointer entered (leaving false) or left (leaving true) the element.
  virtual void OnElementHover(TVantrelElement* element, bool leaving) = 0;
  virtual void SetCursor(const std::string& cursor) = 0;
  virtual void GetMediaFeatures(TVantrelMediaFeatures& features) = 0;
  // An element of the host's own class for the tag, or nil to let the
  // document choose.
  virtual TVantrelElement* CreateElement(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                         TVantrelDocument* document);

  // A font for the request with its metrics, 0 for none. The base makes
  // none and approximates the metrics from the size (x-height and ch width
  // half of it).
  virtual TVantrelFontHandle CreateFont(const TVantrelFontDescription& desc, TVantrelDocument* document,
                                        TVantrelFontMetrics& metrics);
  virtual void DeleteFont(TVantrelFontHandle) {}
  // The visible area; the base gives the media's width and height at 0, 0.
  virtual void GetViewport(TVantrelPosition& viewport);

  virtual float GetDefaultFontSize() { return 16; }
  virtual std::string GetDefaultFontName() { return "serif"; }

  // Word splitting: kind 0 for a word, 1 for white space.
  using TSplitCallback = void (*)(std::string_view piece, int32_t kind, void* data);
  // Cuts UTF-8 text at white space (each LF, CR and FF alone, runs of spaces
  // and tabs together), after U+200B, between CJK and Hangul characters and
  // around punctuation, calling back once per piece in order.
  virtual void SplitText(std::string_view text, TSplitCallback callback, void* data);

  // When elements fire a click.
  TVantrelClickTrigger ClickTrigger = pctMouseUp;
};

// A host that shows nothing: clicks are not handled, hover and cursor are
// ignored, and the media are what Media holds. Tools, benchmarks and fuzz
// targets build documents with it.
class TVantrelQuietContainer : public TVantrelContainer {
public:
  bool OnElementClick(TVantrelElement*) override { return false; }
  void OnElementHover(TVantrelElement*, bool) override {}
  void SetCursor(const std::string&) override {}
  void GetMediaFeatures(TVantrelMediaFeatures& features) override { features = Media; }
  TVantrelMediaFeatures Media;
};
