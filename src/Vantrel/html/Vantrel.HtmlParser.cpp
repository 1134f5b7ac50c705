/*
 * Runs the tree builder inside an arena scope and sorts DOCTYPEs into document modes. Each entry
 * point opens its TArenaScope before building, so that the nodes made with new come from one
 * arena. The scope drops its hold on return, and from then on the returned nodes alone keep the
 * arena alive. The overloads without limits pass a null pointer on to the ones that take it.
 */
#include "Vantrel/html/Vantrel.HtmlParser.h"

#include "Base/Base.Text.h"

#include "Vantrel/html/Vantrel.HtmlNodeArena.h"
#include "Vantrel/html/Vantrel.HtmlTreeBuilder.h"

#include <string_view>

using VantrelHtmlParser::Detail::BuildDocument;
using VantrelHtmlParser::Detail::BuildFragment;
using VantrelHtmlParser::Detail::TArenaScope;

// ---------------------------------------------------------------------------
// Document mode

namespace {

bool StartsWith(const std::string& s, std::string_view p)
{
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// Written in lower case because DetermineQuirksMode lowers the public identifier before comparing;
// an entry with a capital would not match.
const char* const QuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0",
    "-//ietf//dtd html 3.",
    "-//ietf//dtd html level",
    "-//ietf//dtd html strict",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer",
    "-//netscape comm. corp.//dtd",
    "-//o'reilly and associates//dtd html",
    "-//softquad software//dtd hotmetal pro",
    "-//softquad//dtd hotmetal pro",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//sun microsystems corp.//dtd hotjava",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html",
};

} // namespace

// The tests run from the strongest result to the weakest, and the first that holds decides. The
// comparisons work on lowered copies, so letter case in the DOCTYPE does not matter.
TVantrelQuirksMode DetermineQuirksMode(const std::string& name, const std::string& publicId,
                                       const std::string& systemId, bool forceQuirks, bool systemIdGiven)
{
  std::string n = name, pub = publicId, sys = systemId;
  LowerAsciiInPlace(n);
  LowerAsciiInPlace(pub);
  LowerAsciiInPlace(sys);
  if (forceQuirks || n != "html")
    return qmQuirks;
  for (const char* p : QuirksPublicPrefixes)
    if (StartsWith(pub, p))
      return qmQuirks;
  // These must match as a whole, unlike the prefixes above: "html" counts, "html 5" does not.
  if (pub == "-//w3o//dtd w3 html strict 3.0//en//" || pub == "-/w3c/dtd html 4.0 transitional/en" || pub == "html")
    return qmQuirks;
  if (sys == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd")
    return qmQuirks;
  if (StartsWith(pub, "-//w3c//dtd xhtml 1.0 frameset//") || StartsWith(pub, "-//w3c//dtd xhtml 1.0 transitional//"))
    return qmLimitedQuirks;
  // The one case where the system identifier's presence matters: "-//W3C//DTD HTML 4.01
  // Transitional//EN" gives limited quirks with one and full quirks without.
  if (StartsWith(pub, "-//w3c//dtd html 4.01 frameset//") || StartsWith(pub, "-//w3c//dtd html 4.01 transitional//"))
    return systemIdGiven ? qmLimitedQuirks : qmQuirks;
  return qmNoQuirks;
}

// ---------------------------------------------------------------------------
// Entry points

std::unique_ptr<TVantrelHtmlNode> ParseDocument(const std::string& html, TVantrelParseLimits* limits)
{
  // Must exist before the first node is made, since operator new reads the thread's current arena.
  TArenaScope arena;
  return BuildDocument(html, limits);
}

std::unique_ptr<TVantrelHtmlNode> ParseFragment(const std::string& html, const std::string& contextTag,
                                                TVantrelParseLimits* limits)
{
  TArenaScope arena;
  // An empty context tag is taken as "div".
  return BuildFragment(html, contextTag.empty() ? std::string("div") : contextTag, limits);
}

std::unique_ptr<TVantrelHtmlNode> ParseDocument(const std::string& html)
{
  return ParseDocument(html, nullptr);
}

std::unique_ptr<TVantrelHtmlNode> ParseFragment(const std::string& html, const std::string& contextTag)
{
  return ParseFragment(html, contextTag, nullptr);
}
