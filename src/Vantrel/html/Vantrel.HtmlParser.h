// The HTML parser's entry points: ParseDocument and ParseFragment run the
// tokenizer (Vantrel.HtmlTokenizer) and the tree builder of the HTML
// Standard (WHATWG) with scripting off and without reporting parse errors,
// within the limits that keep hostile input bounded (nesting depth, list of
// active formatting elements, end-of-file reprocessing, adoption agency
// passes), and return a tree of TVantrelHtmlNode (Vantrel.HtmlNode).
#pragma once

#include "Vantrel/html/Vantrel.HtmlNode.h"
#include "Vantrel/html/Vantrel.HtmlTokenizer.h"

#include <cstdint>
#include <memory>
#include <string>

// Parses a whole document; the caller owns the result.
std::unique_ptr<TVantrelHtmlNode> ParseDocument(const std::string& html);
// Parses a fragment in the context of an element of that tag name; the
// result's only child is an html element holding the fragment's nodes.
std::unique_ptr<TVantrelHtmlNode> ParseFragment(const std::string& html, const std::string& contextTag);

// What the parser's own limits did during one parse (for tests and callers
// that want to know that the result departs from an unlimited parser).
struct TVantrelParseLimits {
  int32_t NestingIgnored = 0;       // start tags ignored by the nesting limit
  int32_t FormattingCapDrops = 0;   // entries dropped by the 16-entry cap
  int32_t AdoptionPassLimit = 0;    // adoption agency runs stopped after 8 passes
  int32_t AdoptionIntoTable = 0;    // adoption moved a node to a table-like common ancestor
  int32_t FormattingEndIgnored = 0; // formatting end tags ignored while such an element was open
  int32_t ForeignNameMatches = 0;   // by-name end tag or special tests that the namespace would have decided otherwise
  int32_t ReconstructLimit = 0;     // reconstructions cut short by the depth limit
  int32_t EofLimit = 0;             // parse ended by the end-of-file dispatch limit
  int32_t EofInTemplate = 0;        // the body's end of file ended parsing with templates open
};

std::unique_ptr<TVantrelHtmlNode> ParseDocument(const std::string& html, TVantrelParseLimits* limits);
std::unique_ptr<TVantrelHtmlNode> ParseFragment(const std::string& html, const std::string& contextTag,
                                                TVantrelParseLimits* limits);

// The document mode that a DOCTYPE gives.
TVantrelQuirksMode DetermineQuirksMode(const std::string& name, const std::string& publicId,
                                       const std::string& systemId, bool forceQuirks, bool systemIdGiven);
