// The parser's internals: the tree builder of the HTML Standard (WHATWG)
// with scripting off and without reporting parse errors, which takes the
// tokenizer's tokens and builds the tree, within the limits that keep hostile
// input bounded (nesting depth, list of active formatting elements,
// end-of-file reprocessing, adoption agency passes), counted in
// TVantrelParseLimits. ParseDocument and ParseFragment (Vantrel.HtmlParser)
// run it with the nodes coming from the parse's arena.
//
// Its classes (the builder, the stack of open elements, the tag ids) stay in
// its source: their member functions, which take tag names by value, are
// then local to it, and the compiler passes those names in registers.
#pragma once

#include "Vantrel/html/Vantrel.HtmlNode.h"
#include "Vantrel/html/Vantrel.HtmlParser.h"

#include <memory>
#include <string>

namespace VantrelHtmlParser::Detail {

// Builds the tree of a whole document; limits, if given, learns what the limits did.
std::unique_ptr<TVantrelHtmlNode> BuildDocument(const std::string& html, TVantrelParseLimits* limits);
// Builds the tree of a fragment in the context of an element of that tag name.
std::unique_ptr<TVantrelHtmlNode> BuildFragment(const std::string& html, const std::string& contextTag,
                                                TVantrelParseLimits* limits);

} // namespace VantrelHtmlParser::Detail
