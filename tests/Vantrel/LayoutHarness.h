// Layout fixtures against headless Chromium. A fixture file holds cases
//
//   #case name 300x200          one viewport
//   #case name 120,160,200x300  a width sweep: the same HTML at each width
//   #case name 300x200 open     a case whose known differences are printed
//   # ...                       a comment line
//   <!doctype html> ...
//
// each laid out after the shared reset sheet (tests/Vantrel/layout/reset.css)
// in an iframe of its viewport size with the test font. Chromium reports the
// border box of every element, the client rects of inline elements, the
// rects of the engine's word ranges, scroll sizes and elementFromPoint; the
// engine's geometry is compared edge by edge at 1/8 px.
//
// Where the engine departs from browsers on purpose, a departure rule
// recognised from the fixture's text drops the checks it names, and counts
// them, instead of any hand-edited expectation.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/dom/Vantrel.Document.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TVantrelElement;

namespace layouttest {

struct TFixtureCase {
  std::string Name; // "file:name" or "file:name@width" for a sweep
  std::string Html; // with the reset sheet in front
  float Width = 0, Height = 0;
  // "#case name WxH open": a known difference still open; the comparison
  // prints it instead of failing.
  bool Open = false;
};

// The cases of a fixture file. A malformed "#case" line, a case without
// HTML and a code point the test font lacks throw std::runtime_error naming
// the file and the case.
std::vector<TFixtureCase> ParseFixtures(const std::string& text, const std::string& file, const std::string& resetCss);
// Every *.txt file of tests/Vantrel/layout, with reset.css.
std::vector<TFixtureCase> LoadFixtures();
// The pictures fixtures may show (tests/Vantrel/layout/images/*.png), by the
// file name a src gives, with the size their PNG header states. The oracle
// hands Chromium the same files.
std::map<std::string, TVantrelSizeF> FixtureImages();
// The reset sheet as a style element, after the doctype when there is one.
std::string WithResetSheet(const std::string& html, const std::string& css);

// A word of the engine's text: the index of the element holding it (in the
// document order Chromium counts: every element, text and comments left
// out) and its UTF-16 range in that element's direct text.
struct TWordRange {
  int32_t Element = -1;
  int32_t Start = 0, End = 0;
  const TVantrelElement* Word = nullptr;
};
// The elements of the document in that order, and the words of each.
void CollectElements(const TVantrelDocument& doc, std::vector<const TVantrelElement*>& elements,
                     std::vector<TWordRange>& words);

// One side's geometry of a case, in the frame's coordinates.
struct TGeometryElement {
  std::string Tag;
  TVantrelPosition Box; // border box
  float ScrollWidth = 0, ScrollHeight = 0;
  std::vector<TVantrelPosition> Fragments; // border boxes per line, inline elements only
  // Grid containers: the sizes of their column and row tracks (implicit
  // ones too), as Chromium resolves grid-template-columns and -rows.
  bool IsGrid = false;
  std::vector<float> GridColumns, GridRows;
};
struct TCaseGeometry {
  std::vector<TGeometryElement> Elements;
  std::vector<std::vector<TVantrelPosition>> Ranges; // per word range
  std::vector<bool> RangeMissing;
  std::vector<int32_t> Points; // element index at each point, -1 for none
  bool HasScroll = true;       // scroll sizes were measured
  std::string CompatMode;      // Chromium's document.compatMode
};

struct TChromiumCase {
  TFixtureCase Fixture;
  std::vector<TWordRange> Ranges;
  std::vector<TVantrelPointF> Points;
  // The engine's mode of the document; Chromium must lay the case out in
  // the same (quirks: "BackCompat", otherwise "CSS1Compat").
  TVantrelQuirksMode Mode = qmNoQuirks;
};
// The oracle's job for a case whose document is parsed: its words and mode,
// with the document's elements in their order.
TChromiumCase JobFor(const TFixtureCase& fixture, const TVantrelDocument& doc,
                     std::vector<const TVantrelElement*>& elements);
// Lays out every case in one Chromium start; the results by case name.
// False with a message when Chromium or its output fails, or when Chromium
// laid a case out in another mode than the engine's.
// With testFont false, the fixtures' own families resolve to the fonts
// installed (no test font is declared).
bool RunChromium(const std::vector<TChromiumCase>& cases, std::map<std::string, TCaseGeometry>& results,
                 std::string& error, bool testFont = true);
// False with a message unless every case came out in its mode (the last
// step of RunChromium).
bool ModesAgree(const std::vector<TChromiumCase>& cases, const std::map<std::string, TCaseGeometry>& results,
                std::string& error);
// Parses the oracle's output (exposed for its test).
bool ParseChromiumOutput(const std::string& text, std::map<std::string, TCaseGeometry>& results, std::string& error);

// What a departure rule drops from a fixture's comparison.
enum : uint32_t {
  dropRangeX = 1,      // left and right edges of word ranges
  dropRangeY = 2,      // top and bottom edges of word ranges
  dropElementY = 4,    // top and bottom edges of element boxes and fragments
  dropElementX = 8,    // left and right edges of element boxes and fragments
  dropScroll = 16,     // scroll sizes
  dropPoints = 32,     // elementFromPoint
  dropLineStarts = 64, // which word starts a line
};
struct TCaseGeometry;
struct TDeparture {
  const char* Name;
  const char* Drops; // what it drops, for the report
  uint32_t Mask;
  bool (*Applies)(const std::string& html);
  // When set, the two sides' geometry must show the departure too.
  bool (*Shows)(const TCaseGeometry& chromium, const TCaseGeometry& ours) = nullptr;
};
const std::vector<TDeparture>& Departures();

// The engine's geometry of a laid-out document: border boxes, the border
// boxes of inline fragments and the rects of the word ranges, in the
// elements' order; no scroll sizes or points.
TCaseGeometry EngineGeometry(const std::vector<const TVantrelElement*>& elements, const std::vector<TWordRange>& words);

// The comparison of one case: a line per difference beyond the tolerance
// (1/8 px unless given), and the number of checks each departure dropped
// (those of Departures() and the more given) added to dropped[name].
std::vector<std::string> CompareGeometry(const std::string& html, const TCaseGeometry& chromium,
                                         const TCaseGeometry& ours, std::map<std::string, int32_t>& dropped,
                                         float tolerance = 0.125f, const std::vector<TDeparture>& more = {});

// Whether a case's differences pass: none, or the case is open and they are
// printed. shown holds the first of them for the failure message.
bool CaseAgrees(const TFixtureCase& fixture, const std::vector<std::string>& diffs, std::string& shown);
// Prints the number of checks each departure dropped.
void PrintDropped(const std::map<std::string, int32_t>& dropped);

} // namespace layouttest
