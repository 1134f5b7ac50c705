/*
 * Parses small and very large texts and checks the resulting trees, mostly by comparing a text
 * dump with an expected one and otherwise by walking the nodes. Dump and Body give the text form,
 * while BodyNode, Depth and MaxDepth work on the nodes. Where a parse limit matters, a
 * TVantrelParseLimits is passed in and its counters are read afterwards. The last test is about
 * ownership: nodes are moved between trees and read after the tree they came from has been
 * destroyed.
 */
#include "HtmlTreeDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

std::string Dump(const std::string& html)
{
  return htmltest::DumpTree(*ParseDocument(html), false);
}

// The body's dump lines, without the document wrapper.
std::string Body(const std::string& html)
{
  const std::string out = Dump(html);
  // The searched line is 11 characters long, which is the offset added below. Without a body, as
  // in a frameset page, the whole dump is returned, so a failed comparison shows the full tree.
  const size_t at = out.find("|   <body>\n");
  return at == std::string::npos ? out : out.substr(at + 11);
}

// Looks only at children of html elements directly below the document. The pointer belongs to the
// tree, so doc must outlive its use; nullptr means there is no body.
const TVantrelHtmlNode* BodyNode(const TVantrelHtmlNode& doc)
{
  for (const auto& c : doc.Children)
    if (c->Name == "html")
      for (const auto& d : c->Children)
        if (d->Name == "body")
          return d.get();
  return nullptr;
}

// Greatest depth of any node below n (n itself at 0), without recursion.
int MaxDepth(const TVantrelHtmlNode* n)
{
  int best = 0;
  // An explicit stack is used because the trees measured here come from input with up to 100,000
  // nested tags, where recursion could exhaust the call stack if a limit failed.
  std::vector<std::pair<const TVantrelHtmlNode*, int>> stack{{n, 0}};
  while (!stack.empty()) {
    auto [node, d] = stack.back();
    stack.pop_back();
    best = std::max(best, d);
    for (const auto& c : node->Children)
      stack.push_back({c.get(), d + 1});
  }
  return best;
}

// Counts the steps down from n, taking the last element child at each level and ignoring text and
// comments. For a div holding a div that holds only text the result is 1.
int Depth(const TVantrelHtmlNode* n)
{
  int d = 0;
  while (!n->Children.empty()) {
    const TVantrelHtmlNode* next = nullptr;
    for (const auto& c : n->Children)
      if (c->Kind == nkElement)
        next = c.get();
    if (!next)
      break;
    n = next;
    ++d;
  }
  return d;
}

} // namespace

TEST(VantrelHtmlTreeBuilder, EmptyTextAndTextNodes)
{
  auto doc = ParseDocument("");
  // No doctype means quirks mode, and html, head and body are created even for empty input.
  EXPECT_EQ(doc->QuirksMode, qmQuirks);
  EXPECT_EQ(Dump(""), "#mode quirks\n| <html>\n|   <head>\n|   <body>\n");

  doc = ParseDocument("a<!--c-->b");
  const auto* body = BodyNode(*doc);
  // The comment separates the two texts, so they stay two nodes.
  ASSERT_EQ(body->Children.size(), 3u);
  EXPECT_EQ(body->Children[0]->Data, "a");
  EXPECT_EQ(body->Children[1]->Kind, nkComment);
  EXPECT_EQ(body->Children[1]->Data, "c");
  EXPECT_EQ(body->Children[2]->Data, "b");

  doc = ParseDocument("x</span>y");
  body = BodyNode(*doc);
  // The end tag without an open span is ignored, and y joins the text node already there instead
  // of starting a second one.
  ASSERT_EQ(body->Children.size(), 1u);
  EXPECT_EQ(body->Children[0]->Data, "xy");
  EXPECT_EQ(body->Children[0]->Kind, nkText);

  doc = ParseDocument("<table> </table>");
  body = BodyNode(*doc);
  ASSERT_EQ(body->Children.size(), 1u);
  ASSERT_EQ(body->Children[0]->Children.size(), 1u);
  // White space in a table stays in the table, as a node of its own kind.
  EXPECT_EQ(body->Children[0]->Children[0]->Kind, nkWhitespace);

  // Other text is not allowed directly in a table and is placed in front of it.
  EXPECT_EQ(Body("<table>x</table>"), "|     \"x\"\n|     <table>\n");
}

TEST(VantrelHtmlTreeBuilder, DocumentModes)
{
  struct Case {
    const char* Doctype;
    TVantrelQuirksMode Mode;
  } cases[] = {
      {"<!DOCTYPE html>", qmNoQuirks},
      {"", qmQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", qmQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"\">", qmQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://x\">", qmLimitedQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">", qmNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">", qmLimitedQuirks},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 3//\">", qmNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.1E//\">", qmNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.0//\">", qmQuirks},
      {"<!DOCTYPE html PUBLIC \"HTML\">", qmQuirks},
      {"<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">", qmQuirks},
      {"<!DOCTYPE svg>", qmQuirks},
      {"\xEF\xBB\xBF<!DOCTYPE html>", qmQuirks},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseDocument(c.Doctype)->QuirksMode, c.Mode) << c.Doctype;
  // A fragment has no doctype of its own and yet is parsed in no-quirks mode.
  EXPECT_EQ(ParseFragment("x", "div")->QuirksMode, qmNoQuirks);
  // The mode shows in the tree: in quirks mode a table stays inside the open p, while otherwise it
  // closes the p and becomes its sibling.
  EXPECT_NE(Body("<p><table>").find("|       <table>"), std::string::npos);
  EXPECT_EQ(Body("<!DOCTYPE html><p><table>"), "|     <p>\n|     <table>\n");
}

TEST(VantrelHtmlTreeBuilder, QuirksModeDoctypeTable)
{
  // Every public identifier prefix of the quirks table, in capitals and with
  // a tail: quirks; one character short of the prefix: no-quirks.
  const char* quirksPrefixes[] = {
      "+//Silmaril//dtd html Pro v0r11 19970101//",
      "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
      "-//AS//DTD HTML 3.0 asWedit + extensions//",
      "-//IETF//DTD HTML 2.0",
      "-//IETF//DTD HTML 3.",
      "-//IETF//DTD HTML Level",
      "-//IETF//DTD HTML Strict",
      "-//IETF//DTD HTML//",
      "-//Metrius//DTD Metrius Presentational//",
      "-//Microsoft//DTD Internet Explorer",
      "-//Netscape Comm. Corp.//DTD",
      "-//O'Reilly and Associates//DTD HTML",
      "-//SoftQuad Software//DTD HoTMetaL PRO",
      "-//SoftQuad//DTD HoTMetaL PRO",
      "-//Spyglass//DTD HTML 2.0 Extended//",
      "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
      "-//Sun Microsystems Corp.//DTD HotJava",
      "-//W3C//DTD HTML 3 1995-03-24//",
      "-//W3C//DTD HTML 3.2 Draft//",
      "-//W3C//DTD HTML 3.2 Final//",
      "-//W3C//DTD HTML 3.2//",
      "-//W3C//DTD HTML 3.2S Draft//",
      "-//W3C//DTD HTML 4.0 Frameset//",
      "-//W3C//DTD HTML 4.0 Transitional//",
      "-//W3C//DTD HTML Experimental 19960712//",
      "-//W3C//DTD HTML Experimental 970421//",
      "-//W3C//DTD W3 HTML//",
      "-//W3O//DTD W3 HTML 3.0//",
      "-//WebTechs//DTD Mozilla HTML",
  };
  // Copied into a std::string so that "EN" can be added and the last character cut.
  for (std::string p : quirksPrefixes) {
    EXPECT_EQ(DetermineQuirksMode("HTML", p + "EN", "", false, false), qmQuirks) << p;
    // The prefix decides by itself; a system identifier does not soften the result, unlike with
    // the 4.01 rows below.
    EXPECT_EQ(DetermineQuirksMode("html", p, "http://x", false, true), qmQuirks) << p;
    EXPECT_EQ(DetermineQuirksMode("html", p.substr(0, p.size() - 1), "", false, false), qmNoQuirks) << p;
  }
  // These public identifiers HTML, Strict 3.0 and /W3C/DTD must match as a whole, so one more
  // character gives no-quirks. The IBM system identifier is likewise compared whole, but without
  // regard to case.
  struct {
    const char* Public;
    const char* System;
    TVantrelQuirksMode Mode;
  } exact[] = {
      {"-//W3O//DTD W3 HTML Strict 3.0//EN//", "", qmQuirks},
      {"-//W3O//DTD W3 HTML Strict 3.0//EN//x", "", qmNoQuirks},
      {"-/W3C/DTD HTML 4.0 Transitional/EN", "", qmQuirks},
      {"-/W3C/DTD HTML 4.0 Transitional/EN ", "", qmNoQuirks},
      {"HTML", "", qmQuirks},
      {"HTMLx", "", qmNoQuirks},
      {"", "HTTP://www.IBM.com/data/dtd/v11/ibmxhtml1-transitional.dtd", qmQuirks},
      {"", "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd2", qmNoQuirks},
      {"-//W3C//DTD XHTML 1.0 Frameset//EN", "", qmLimitedQuirks},
      {"-//W3C//DTD XHTML 1.0 Transitional//EN", "http://x", qmLimitedQuirks},
      {"-//W3C//DTD HTML 4.01 Frameset//EN", "", qmQuirks},
      {"-//W3C//DTD HTML 4.01 Frameset//EN", "http://x", qmLimitedQuirks},
      {"-//W3C//DTD HTML 4.01//EN", "", qmNoQuirks},
  };
  for (const auto& e : exact)
    EXPECT_EQ(DetermineQuirksMode("html", e.Public, e.System, false, *e.System != 0), e.Mode)
        << e.Public << " " << e.System;
  // The fourth argument forces quirks mode even for a plain html doctype.
  EXPECT_EQ(DetermineQuirksMode("html", "", "", true, false), qmQuirks);
  EXPECT_EQ(DetermineQuirksMode("htm", "", "", false, false), qmQuirks);
}

TEST(VantrelHtmlTreeBuilder, InsertionModeDetails)
{
  // A line feed right after the start tag is dropped, so that authors can begin the text on a new
  // line.
  EXPECT_EQ(Body("<listing>\nx</listing>"), "|     <listing>\n|       \"x\"\n");
  EXPECT_EQ(Body("<textarea>\nx</textarea>"), "|     <textarea>\n|       \"x\"\n");
  // Only the first line feed after <pre> goes, even inside a run of white space.
  EXPECT_EQ(Body("<pre>\n\n x</pre>"), "|     <pre>\n|       \"\\n x\"\n");
  EXPECT_EQ(Body("<pre>\n</pre>"), "|     <pre>\n");
  // A frameset can still replace the body as long as nothing visible has been found. A hidden
  // input does not count as such, a text input does.
  EXPECT_EQ(Dump("<input type=hidden><frameset>").find("<body>"), std::string::npos);
  EXPECT_NE(Dump("<input type=text><frameset>").find("<body>"), std::string::npos);
  EXPECT_EQ(Body("</br>"), "|     <br>\n");
  // The div alone does not rule out a frameset, so the body is removed together with the div in
  // it.
  EXPECT_EQ(Dump("<div></div><frameset>"), "#mode quirks\n| <html>\n|   <head>\n|   <frameset>\n");
  // Text rules the frameset out, and so does an explicit body tag in the next check.
  EXPECT_NE(Dump("x<frameset>").find("<body>"), std::string::npos);
  EXPECT_NE(Dump("<body><frameset>").find("<body>"), std::string::npos);
  // The type is compared without regard to case but kept as written. A hidden input stays in the
  // table; the text input below is moved in front of it.
  EXPECT_EQ(Body("<table><input type=HIDDEN></table>"), "|     <table>\n|       <input>\n|         type=\"HIDDEN\"\n");
  EXPECT_EQ(Body("<table><input type=text></table>"), "|     <input>\n|       type=\"text\"\n|     <table>\n");
  EXPECT_NE(Dump("<template><col></template>").find("<template>\n|       <col>"), std::string::npos);
  // The fourth b pushes the first out of the list; the last </b> is then ignored.
  EXPECT_EQ(Body("<b><b><b><b></b></b></b><i></b>x"),
            "|     <b>\n|       <b>\n|         <b>\n|           <b>\n|       <i>\n|         \"x\"\n");
}

TEST(VantrelHtmlTreeBuilder, PendingWhiteSpaceStaysInTheElementItWasFoundIn)
{
  // The dump writes a line break in text as \n.
  const std::pair<const char*, const char*> cases[] = {
      {"<!doctype html><title>x</title>\nHello",
       "#mode no-quirks\n| <html>\n|   <head>\n|     <title>\n|       \"x\"\n|     \"\\n\"\n|   <body>\n"
       "|     \"Hello\"\n"},
      {"<!doctype html><noscript> \nx",
       "#mode no-quirks\n| <html>\n|   <head>\n|     <noscript>\n|       \" \\n\"\n|   <body>\n|     \"x\"\n"},
      {"<!doctype html><table><colgroup> \nx</table>",
       "#mode no-quirks\n| <html>\n|   <head>\n|   <body>\n|     \"x\"\n|     <table>\n|       <colgroup>\n"
       "|         \" \\n\"\n"},
  };
  // In the first case the line feed goes into the head and only Hello opens the body. In the third
  // the white space stays in the colgroup, while x leaves it and is placed before the table.
  for (const auto& [html, tree] : cases)
    EXPECT_EQ(Dump(html), tree) << html;
}

TEST(VantrelHtmlTreeBuilder, FormattingElements)
{
  // The p is still open when </b> comes, so the b cannot simply be closed: it ends before the p,
  // and a copy inside the p takes over the text 2.
  EXPECT_EQ(Body("<b>1<p>2</b>3</p>"),
            "|     <b>\n|       \"1\"\n|     <p>\n|       <b>\n|         \"2\"\n|       \"3\"\n");
  // A links cannot nest, so the second start tag closes the first.
  EXPECT_EQ(Body("<a href=1>x<a href=2>y"),
            "|     <a>\n|       href=\"1\"\n|       \"x\"\n|     <a>\n|       href=\"2\"\n|       \"y\"\n");
  // Seventeen b elements: after the div closes, x lies in sixteen reconstructed ones (ids 2 to 17).
  std::string html = "<div>";
  // The ids make the elements different. Equal ones would be dropped earlier by the rule that
  // keeps at most three alike, and the cap would not be reached.
  for (int i = 1; i <= 17; ++i)
    html += "<b id=" + std::to_string(i) + ">";
  html += "</div>x";
  TVantrelParseLimits limits;
  auto doc = ParseDocument(html, &limits);
  // The list holds sixteen entries, so the seventeenth b pushes out the oldest one, id 1.
  EXPECT_EQ(limits.FormattingCapDrops, 1);
  const auto* body = BodyNode(*doc);
  // The div comes first and the outermost rebuilt b second.
  ASSERT_EQ(body->Children.size(), 2u);
  const TVantrelHtmlNode* n = body->Children[1].get();
  // The rebuilt elements are nested in their original order, so going down one child at a time
  // meets the ids in rising order.
  for (int id = 2; id <= 17; ++id) {
    ASSERT_EQ(n->Name, "b");
    EXPECT_EQ(n->GetAttribute("id"), std::to_string(id));
    ASSERT_FALSE(n->Children.empty());
    n = n->Children[0].get();
  }
  EXPECT_EQ(n->Kind, nkText);
  EXPECT_EQ(n->Data, "x");
}

TEST(VantrelHtmlTreeBuilder, SpecialCategoryGoesByNameAndIsCounted)
{
  // HTML elements named like the MathML and SVG special elements are special
  // too: a furthest block for the adoption agency, a stop for li's closing
  // walk and for an unknown end tag. Each such decision is counted.
  struct {
    const char* Html;
    const char* Body;
  } cases[] = {
      {"<b><desc>x</b>y", "|     <b>\n|     <desc>\n|       <b>\n|         \"x\"\n|       \"y\"\n"},
      {"<ul><li><mi><li>", "|     <ul>\n|       <li>\n|         <mi>\n|           <li>\n"},
      {"<span><foreignobject></span>x", "|     <span>\n|       <foreignobject>\n|         \"x\"\n"},
  };
  // In the second case the walk from the new li stops at mi, so the outer li is not closed and the
  // new one lands inside mi. In the third the </span> is ignored for the same reason and x stays
  // in foreignobject.
  for (const auto& c : cases) {
    TVantrelParseLimits limits;
    auto doc = ParseDocument(c.Html, &limits);
    EXPECT_EQ(Body(c.Html), c.Body) << c.Html;
    EXPECT_GT(limits.ForeignNameMatches, 0) << c.Html;
  }
  // The same walks over elements that are special in their own namespace
  // count nothing.
  for (const char* html : {"<b><div>x</b>y", "<ul><li><math><mi><li>", "<ul><li><svg><desc><li>"}) {
    TVantrelParseLimits limits;
    ParseDocument(html, &limits);
    EXPECT_EQ(limits.ForeignNameMatches, 0) << html;
  }
}

TEST(VantrelHtmlTreeBuilder, ForeignContent)
{
  // Tag names appear in lower case in the tree, while the dump's "svg " in front tells the
  // namespace.
  EXPECT_EQ(Body("<svg><foreignObject><div>x</div></foreignObject></svg>"),
            "|     <svg svg>\n|       <svg foreignobject>\n|         <div>\n|           \"x\"\n");
  // Names come from the tokenizer in lower case; viewbox gets its SVG spelling back, but
  // zoomandpan does not.
  EXPECT_EQ(
      Body("<svg viewbox='0 0 10 10' zoomAndPan=magnify xlink:href=x>"),
      "|     <svg svg>\n|       viewBox=\"0 0 10 10\"\n|       xlink:href=\"x\"\n|       zoomandpan=\"magnify\"\n");
  // A p start tag ends the foreign content, so it becomes a sibling of the svg.
  EXPECT_EQ(Body("<svg><p>x"), "|     <svg svg>\n|     <p>\n|       \"x\"\n");
  // A font tag without color, face or size attributes does not break out of the svg.
  EXPECT_EQ(Body("<svg><font>"), "|     <svg svg>\n|       <svg font>\n");
  EXPECT_EQ(Body("<svg><g></G></svg>x"), "|     <svg svg>\n|       <svg g>\n|     \"x\"\n");
  // In foreign content a CDATA section is text, so the "<" in it opens no tag.
  EXPECT_EQ(Body("<svg><![CDATA[a<b]]></svg>"), "|     <svg svg>\n|       \"a<b\"\n");
  // The expected text is split in two because b is a hex digit and would otherwise be read as part
  // of the \xBD escape.
  EXPECT_EQ(Body(std::string("<svg>a\0b</svg>", 13)), "|     <svg svg>\n|       \"a\xEF\xBF\xBD"
                                                      "b\"\n");
  // This encoding, compared without regard to case, lets HTML elements stay inside annotation-xml;
  // otherwise the div would break out of the math.
  EXPECT_EQ(Body("<math><annotation-xml encoding='Text/HTML'><div>"),
            "|     <math math>\n|       <math annotation-xml>\n|         encoding=\"Text/HTML\"\n|         <div>\n");
}

TEST(VantrelHtmlTreeBuilder, Fragments)
{
  // The context decides how the text is read: a td is accepted directly inside tr. For textarea in
  // the next check, the text is read as RCDATA, where character references still resolve.
  EXPECT_EQ(htmltest::DumpTree(*ParseFragment("<td>x", "tr"), true), "| <td>\n|   \"x\"\n");
  EXPECT_EQ(htmltest::DumpTree(*ParseFragment("a&amp;b", "textarea"), true), "| \"a&b\"\n");
  auto doc = ParseFragment("<p>x", "");
  ASSERT_EQ(doc->Children.size(), 1u);
  // Without a context name the result has an html root, not a bare p.
  EXPECT_EQ(doc->Children[0]->Name, "html");
}

TEST(VantrelHtmlTreeBuilder, NestingLimit)
{
  std::string html;
  for (int i = 0; i < 600; ++i)
    html += "<div>";
  html += "x";
  for (int i = 0; i < 600; ++i)
    html += "</div>";
  html += "<p>after</p>";
  TVantrelParseLimits limits;
  auto doc = ParseDocument(html, &limits);
  // With html and body the 510 divs make 512 open elements; the other 90 of the 600 start tags are
  // ignored.
  EXPECT_EQ(limits.NestingIgnored, 90);
  const auto* body = BodyNode(*doc);
  EXPECT_EQ(Depth(body->Children[0].get()), 509); // 510 divs below html and body
  // The text is in the 510th div, and the p after the divs is a child of the body.
  const TVantrelHtmlNode* n = body;
  // 510 steps down from the body end at the innermost div.
  for (int i = 0; i < 510; ++i)
    n = n->Children[0].get();
  ASSERT_EQ(n->Children.size(), 1u);
  EXPECT_EQ(n->Children[0]->Data, "x");
  // All 600 end tags have passed by now, and the surplus ones must not close the body.
  EXPECT_EQ(body->Children.back()->Name, "p");
}

TEST(VantrelHtmlTreeBuilder, ReconstructionStopsAtTheDepthLimit)
{
  // The </p> closes the p while b is still unclosed, so b remains due to be opened again before
  // the next text. The div tags do not trigger that, so it falls due only at x.
  std::string html = "<p><b></p>";
  for (int i = 0; i < 510; ++i)
    html += "<div>";
  html += "x";
  TVantrelParseLimits limits;
  auto doc = ParseDocument(html, &limits);
  // At x the limit is already reached, so b is not opened again and the text goes straight into
  // the innermost div.
  EXPECT_EQ(limits.ReconstructLimit, 1);
  // The p comes first in the body, so the chain of divs is its last child. That step already
  // reaches the first div, hence the loop from 1.
  const TVantrelHtmlNode* n = BodyNode(*doc)->Children.back().get();
  for (int i = 1; i < 510; ++i)
    n = n->Children.back().get();
  ASSERT_EQ(n->Name, "div");
  ASSERT_EQ(n->Children.size(), 1u);
  EXPECT_EQ(n->Children[0]->Data, "x");
}

TEST(VantrelHtmlTreeBuilder, HostileInputEndsWithinTheLimits)
{
  // 100,000 nested tags of several kinds, formatting tags included.
  std::string deep;
  // The modulus below must equal the number of names here, which is 14.
  const char* tags[] = {"div", "b", "span", "i", "table", "a", "ul", "li", "svg", "font", "p", "td", "select", "nobr"};
  for (int i = 0; i < 100000; ++i)
    deep += std::string("<") + tags[i % 14] + ">x";
  TVantrelParseLimits limits;
  auto doc = ParseDocument(deep, &limits);
  EXPECT_GT(limits.NestingIgnored, 0);
  // The bound leaves some room above the 512 open elements, since nodes such as text can lie
  // deeper than the stack.
  EXPECT_LE(MaxDepth(doc.get()), 530);

  // Unclosed formatting elements everywhere: reconstruction stays bounded.
  std::string fmt;
  for (int i = 0; i < 20000; ++i)
    fmt += "<b><i><u></p><p>x";
  doc = ParseDocument(fmt, &limits);
  EXPECT_LE(MaxDepth(doc.get()), 530);

  // Misnested formatting with many passes of the adoption agency.
  std::string adopt;
  // The </a> comes while div, b and p are open inside the a, so elements have to be moved and
  // copied in each round, and leftovers pass on to the next.
  for (int i = 0; i < 20000; ++i)
    adopt += "<a><div><b><p></a></b>x";
  doc = ParseDocument(adopt, &limits);
  EXPECT_NE(BodyNode(*doc), nullptr);

  // End-of-file reprocessing is bounded as well: templates left open.
  std::string tmpl;
  // Nothing is closed, so at end of file a large number of templates may still be open and have to
  // be left one after another.
  for (int i = 0; i < 3000; ++i)
    tmpl += "<template><table><select>";
  doc = ParseDocument(tmpl, &limits);
  EXPECT_NE(doc, nullptr);

  // Huge attribute lists on elements that merge attributes or are compared
  // with each other (html, body, formatting elements).
  std::string attrs;
  for (int i = 0; i < 60000; ++i)
    attrs += " a" + std::to_string(i) + "=v";
  doc = ParseDocument("<html" + attrs + "><body" + attrs + "><html" + attrs + " z=1><body" + attrs + " z=1>" + "<b" +
                      attrs + "><b" + attrs + "><b" + attrs + "><b" + attrs + "><p>x");
  ASSERT_EQ(doc->Children.size(), 1u);
  // The second html tag adds only the attributes that are missing: 60,000 known names add nothing
  // and z adds one. The same holds for body.
  EXPECT_EQ(doc->Children[0]->Attributes.size(), 60001u);
  EXPECT_EQ(BodyNode(*doc)->Attributes.size(), 60001u);

  // Foster parenting into a big table.
  std::string foster = "<table>";
  for (int i = 0; i < 50000; ++i)
    foster += "<a>y</a>z";
  doc = ParseDocument(foster, &limits);
  // An a element is placed before the table in each round, and the z texts come on top of that, so
  // the count exceeds the 50,000 rounds.
  EXPECT_GT(BodyNode(*doc)->Children.size(), 50000u);
}

// The nodes of a parse share their storage with the tree: a node taken out
// keeps it alive after the rest of the tree is gone, and nodes made apart
// from a parse (a clone, say) stand on their own. Under AddressSanitizer a
// node used after its storage went would be reported.
TEST(VantrelHtmlTreeBuilder, NodesTakenOutOfTheTreeOutliveIt)
{
  // Declared outside the block below, so that both nodes outlive the tree they were taken from.
  std::unique_ptr<TVantrelHtmlNode> kept, clone;
  {
    auto doc = ParseDocument("<p id=a>one<b>two</b></p><p>three</p>");
    // BodyNode gives a const pointer, but the tree itself is owned here and not const, so it may
    // be changed through the cast.
    TVantrelHtmlNode* body = const_cast<TVantrelHtmlNode*>(BodyNode(*doc));
    ASSERT_TRUE(body);
    ASSERT_EQ(body->Children.size(), 2u);
    // RemoveChild hands over ownership and clears the parent. The second p then moves up to index
    // 0, which is why the next line clones that one.
    kept = body->RemoveChild(body->Children[0].get());
    clone = body->Children[0]->Clone();
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Parent, nullptr);
  EXPECT_EQ(kept->GetAttribute("id"), "a");
  ASSERT_EQ(kept->Children.size(), 2u);
  EXPECT_EQ(kept->Children[0]->Data, "one");
  EXPECT_EQ(kept->Children[1]->Children[0]->Data, "two");
  // The clone joins a subtree from a parse, so the reset below frees nodes of both origins
  // together.
  kept->AppendChild(std::move(clone));
  EXPECT_TRUE(kept->Children.back()->IsHtml("p"));
  kept.reset();

  // A node made on its own, and a subtree moved between two parses' trees.
  auto lone = std::make_unique<TVantrelHtmlNode>(nkElement);
  lone->Name = "div";
  auto first = ParseDocument("<i>x</i>");
  auto second = ParseDocument("<u>y</u>");
  TVantrelHtmlNode* firstBody = const_cast<TVantrelHtmlNode*>(BodyNode(*first));
  TVantrelHtmlNode* secondBody = const_cast<TVantrelHtmlNode*>(BodyNode(*second));
  // The overload with a plain pointer moves a node that already has a parent: the i leaves the
  // first body and now belongs to lone.
  lone->AppendChild(firstBody->Children[0].get());
  secondBody->AppendChild(lone.get()); // a node without a parent is left alone
  // The first tree goes while its i lives on under lone, so its text must still be readable.
  first.reset();
  EXPECT_EQ(lone->Children.at(0)->Children.at(0)->Data, "x");
  // The owning overload does take a node without a parent, so the second body now holds u and then
  // the div with the i in it.
  secondBody->AppendChild(std::move(lone));
  ASSERT_EQ(secondBody->Children.size(), 2u);
  EXPECT_EQ(secondBody->Children[1]->Children[0]->Name, "i");
}
