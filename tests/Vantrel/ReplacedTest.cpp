// Images, posters and inline SVG: the image box's size from the picture and
// the CSS, the alternative text of a missing picture, what painting asks of
// the host, the serialised markup of inline SVG and its pixels.
#include "ImageTestSupport.h"
#include "LayoutTestHost.h"

#include "Base/Base.Base64.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElImage.h"
#include "Vantrel/dom/Vantrel.ElSvg.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/image/Vantrel.ImageDecoders.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderImage.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace layouttest;

namespace {

// The document is handed a pointer to Host, so Host is declared first: members are destroyed in
// reverse order, and Doc goes while its host still exists.
struct TLaidOut {
  TLayoutTestHost Host;
  std::unique_ptr<TVantrelDocument> Doc;
  // Registers the box classes and fills the host before the document is created from it. Only
  // three names get a size, so any other, such as missing.png, acts as a picture that cannot be
  // loaded. With the body margin at 0, the default width of 300 is also what percentage widths
  // resolve against: 50% gives 150.
  TLaidOut(const std::string& body, float width = 300)
  {
    RegisterLayoutBoxClasses();
    RegisterInlineContextClass();
    Host.Viewport = TVantrelPosition::Create(0, 0, width, 400);
    Host.Images["wide.png"] = TVantrelSizeF::Create(400, 200);
    Host.Images["big.png"] = TVantrelSizeF::Create(1000, 500);
    Host.Images["small.png"] = TVantrelSizeF::Create(40, 20);
    Doc = TVantrelDocument::CreateFromString("<!doctype html><body style='margin:0'>" + body, &Host);
    Doc->CreateRenderTree();
    Doc->Render(width);
  }
  // Gives null both for an unknown id and for an element without a box; of several boxes it
  // returns the first.
  TVantrelRenderItem* Box(const char* id) const
  {
    TVantrelElement* e = Doc->FindElementById(id);
    return e ? e->GetFirstRender() : nullptr;
  }
};

// Works on the content box: padding and border are not part of Pos.width and Pos.height. %g prints
// whole numbers without decimals, so the tables can say "400x200", and a missing box yields
// readable text that fails the comparison instead of a null access.
std::string SizeOf(const TVantrelRenderItem* box)
{
  if (!box)
    return "no box";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%gx%g", box->Pos.width, box->Pos.height);
  return buf;
}

} // namespace

TEST(VantrelReplaced, ImageBoxSizes)
{
  // Every picture here is 2:1. One given side sets the other, two given sides ignore the ratio.
  // Limits scale both sides: big.png at max-width 50% of 300 becomes 150 by 75, and small.png at
  // min-height 60 grows to 120 by 60. A percentage height counts only when the parent's height is
  // definite: in the 100px div 50% gives 50, elsewhere it acts as if not set. With border-box
  // sizing, 100 by 60 less 10 of padding on each side leaves 80 by 40.
  const struct {
    const char* html;
    const char* size;
  } cases[] = {
      {"<img id=i src=wide.png>", "400x200"},
      {"<img id=i src=wide.png width=100>", "100x50"},
      {"<img id=i src=wide.png height=50>", "100x50"},
      {"<img id=i src=wide.png width=100 height=30>", "100x30"},
      {"<div style='width:300px'><img id=i src=big.png style='max-width:50%'></div>", "150x75"},
      {"<img id=i src=big.png style='max-height:100px'>", "200x100"},
      {"<img id=i src=wide.png style='height:50%'>", "400x200"},
      {"<img id=i src=wide.png style='width:50%'>", "150x75"},
      {"<img id=i src=wide.png style='width:100px;height:50%'>", "100x50"},
      {"<img id=i src=small.png style='min-width:80px'>", "80x40"},
      {"<img id=i src=small.png style='min-height:60px'>", "120x60"},
      {"<img id=i src=wide.png style='width:200px;max-width:100px'>", "100x50"},
      {"<img id=i src=wide.png style='height:100px;max-height:20px'>", "40x20"},
      {"<img id=i src=wide.png style='max-height:50%'>", "400x200"},
      {"<img id=i src=wide.png style='width:100px;box-sizing:border-box;padding:10px;height:60px'>", "80x40"},
      {"<img id=i src=wide.png style='width:100px;aspect-ratio:1'>", "100x100"},
      {"<div style='height:100px'><img id=i src=wide.png style='height:50%'></div>", "100x50"},
      {"<img id=i src=missing.png width=30 height=20>", "30x20"},
      {"<img id=i src=missing.png>", "0x0"},
      {"<video id=i poster=wide.png width=200></video>", "200x100"},
  };
  for (const auto& c : cases) {
    // Each case gets a page of its own because all of them use the id "i".
    TLaidOut page(c.html);
    EXPECT_EQ(SizeOf(page.Box("i")), c.size) << c.html;
  }
}

TEST(VantrelReplaced, PresentationalAttributes)
{
  // The attributes map to style: align=LEFT, matched without regard to case, becomes a float,
  // absmiddle becomes a vertical alignment, and the unknown value "sideways" leaves the alignment
  // at 0. hspace goes to both the left and the right margin.
  TLaidOut page("<img id=l src=small.png align=LEFT hspace=3 vspace=4><img id=m src=small.png align=absmiddle>"
                "<img id=x src=small.png align=sideways><video id=v src=a.webm poster=wide.png></video>"
                "<video id=p poster=wide.png></video>");
  const TVantrelRenderItem* l = page.Box("l");
  // ASSERT, not EXPECT, because the lines below dereference the box.
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(page.Doc->FindElementById("l")->GetCss()->Float, 1);
  EXPECT_EQ(l->Margins().left, 3);
  EXPECT_EQ(l->Margins().right, 3);
  EXPECT_EQ(l->Margins().top, 4);
  EXPECT_EQ(page.Doc->FindElementById("m")->GetCss()->VerticalAlign, 5); // middle
  EXPECT_EQ(page.Doc->FindElementById("x")->GetCss()->VerticalAlign, 0);
  // A poster stands in for the media, src or not; addresses go to the host as written.
  EXPECT_EQ(static_cast<TVantrelElImage*>(page.Doc->FindElementById("v"))->Src(), "wide.png");
  EXPECT_EQ(SizeOf(page.Box("v")), "400x200");
  // The markup of this video has no src; the one in the dump is filled from the poster, and the
  // element reports itself as an img.
  EXPECT_EQ(page.Doc->FindElementById("p")->GetDumpName(), "img src=\"wide.png\" poster=\"wide.png\"");
  EXPECT_EQ(SizeOf(page.Box("p")), "400x200");
}

TEST(VantrelReplaced, MissingImageShowsItsAltText)
{
  // Expected size of the unwrapped text: its measured width by a single 16 px line. The box of "a"
  // must match it exactly, so nothing may be added around the alternative text.
  const float line = 16, width = TestTextWidth("no picture here", 16);
  TLaidOut page("<img id=a src=missing.png alt='no picture here'>"
                "<div><img id=w src=missing.png alt='no picture here' style='max-width:90px'></div>"
                "<div><img id=f src=missing.png alt='no picture here' style='width:50px'></div>");
  const TVantrelRenderItem* a = page.Box("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Pos.width, width);
  EXPECT_EQ(a->Pos.height, line);
  // Wrapped to the maximum width, whole lines high.
  const TVantrelRenderItem* w = page.Box("w");
  ASSERT_NE(w, nullptr);
  // Once the text wraps, the box takes the full 90 px limit as its width, and two lines of 16 make
  // it 32 high.
  EXPECT_EQ(w->Pos.width, 90);
  EXPECT_EQ(w->Pos.height, 2 * line) << "no picture / here";
  int32_t lines = 0;
  // The wrapping function called directly, with the font and width of the box above. Breaks come
  // back as newlines that replace the space, and the line count is returned through the last
  // argument.
  EXPECT_EQ(WrapAltText(page.Host, "no picture here", page.Doc->FindElementById("w")->GetCss()->Font, 90, lines),
            "no picture\nhere");
  EXPECT_EQ(lines, 2);
  // A word wider than the 20 px limit is not split but keeps a line to itself, and both spaces
  // after it vanish into the break.
  EXPECT_EQ(
      WrapAltText(page.Host, "averyveryverylongword  x", page.Doc->FindElementById("w")->GetCss()->Font, 20, lines),
      "averyveryverylongword\nx");

  // Painting: clipped to the box, each line at its left, one line apart.
  page.Host.Calls.clear();
  page.Doc->Draw(nullptr, 0, 0, nullptr);
  // The calls were cleared just before drawing, so the log holds what this one draw asked for and
  // nothing from layout.
  const std::string log = page.Host.LogText();
  EXPECT_NE(log.find("text \"no picture\""), std::string::npos) << log;
  EXPECT_NE(log.find("text \"here\""), std::string::npos) << log;
  EXPECT_EQ(log.find("image missing.png"), std::string::npos) << log;
  // Each state opened on the host while painting, as for the clip, has to be closed again by the
  // end of the draw.
  EXPECT_EQ(page.Host.OpenStates(), 0);
}

TEST(VantrelReplaced, PicturePaintsThroughTheHostInItsBorderBox)
{
  TLaidOut page("<img id=i src=wide.png width=100 style='padding:2px;border:3px solid red;border-radius:8px'>");
  page.Host.Calls.clear();
  page.Doc->Draw(nullptr, 0, 0, nullptr);
  const std::string log = page.Host.LogText();
  // Border 3 plus padding 2 puts the content at 5,5. Its height of 50 follows from the width of
  // 100, and the border box is 100 + 10 by 50 + 10.
  EXPECT_NE(log.find("image wide.png 5,5,100,50 in 0,0,110,60"), std::string::npos) << log;
  // Hit testing finds the image on its border, not beside it.
  EXPECT_EQ(page.Doc->Root()->GetFirstRender()->GetElementAtPoint(108, 30, 108, 30), page.Doc->FindElementById("i"));
  EXPECT_NE(page.Doc->Root()->GetFirstRender()->GetElementAtPoint(150, 30, 150, 30), page.Doc->FindElementById("i"));
}

// ---- Inline SVG ----

namespace {

// Parses the markup and serialises the element with id "s", without a render tree or layout; what
// it writes can therefore rest only on the parsed document and its declared styles.
std::string SerializedSvg(const std::string& markup)
{
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString("<!doctype html><body>" + markup, &host);
  TVantrelElement* svg = doc->FindElementById("s");
  return svg ? SerializeSvgSubtree(*svg) : "no svg";
}

} // namespace

TEST(VantrelReplaced, InlineSvgIsWrittenAsWellFormedXml)
{
  // The comparison is exact, down to attribute order: added namespace declarations come first,
  // then the attributes as written. In the last case the variable is not defined, so its fallback
  // is used; the fallback keeps its leading space, which is why two spaces follow the colon.
  const struct {
    const char* markup;
    const char* xml;
  } cases[] = {
      {"<svg id=s width=10><rect fill='a\"b' width=1 /></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"s\" width=\"10\"><rect fill=\"a&quot;b\" width=\"1\"/></svg>"},
      // Its own namespace stays; "xmlns" elsewhere in the text does not count.
      {"<svg id=s xmlns='http://www.w3.org/2000/svg'><g/></svg>",
       "<svg id=\"s\" xmlns=\"http://www.w3.org/2000/svg\"><g/></svg>"},
      {"<svg id=s><text>xmlns &amp; &lt;b&gt;</text></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"s\"><text>xmlns &amp; &lt;b&gt;</text></svg>"},
      // Names XML does not take are left out; xlink: gets its namespace.
      {"<svg id=s a\"b=1 1x=2 foo:bar=3 ok=4><use xlink:href='#r'/><g -x=1 /></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" id=\"s\" ok=\"4\">"
       "<use xlink:href=\"#r\"/><g/></svg>"},
      // Presentation properties of the declared style become attributes.
      {"<svg id=s><rect style='fill: var(--c, blue)' /></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"s\"><rect style=\"fill:  blue\" fill=\"blue\"/></svg>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SerializedSvg(c.markup), c.xml) << c.markup;
}

// Attribute names of every sort still give XML that libxml2 reads.
TEST(VantrelReplaced, SerialisedSvgPassesXmllint)
{
  MRV_REQUIRE(!mrvtest::FindProgram("xmllint").empty(), "xmllint (libxml2-utils)");
  // Names as the HTML tokenizer makes them from random characters.
  const char* pool[] = {"a",
                        "Z",
                        "9",
                        "-",
                        ".",
                        "_",
                        ":",
                        "\"",
                        "'",
                        "<",
                        "&",
                        "`",
                        "!",
                        "?",
                        "\x01",
                        "\x7f",
                        "\xC3\xA9",
                        "\xE2\x80\x8B",
                        "\xEF\xBF\xBE",
                        "\xF0\x9F\x98\x80",
                        "\xCC\x81",
                        "x"};
  uint32_t seed = 12345;
  // A fixed seed gives the same names on each run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition, and the shift drops the low bits, which vary least in this
  // kind of generator.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  std::string names;
  // Builds 300 names of one to five pieces. The pool has no space, slash, equals or greater-than
  // sign, so each name reaches the tokenizer whole. Short names are likely to recur, and XML
  // allows an attribute only once per element, so repeats are tried as well.
  for (int i = 0; i < 300; ++i) {
    names += ' ';
    for (uint32_t n = 1 + next() % 5; n > 0; --n)
      names += pool[next() % (sizeof pool / sizeof *pool)];
    names += "=v";
  }
  // Adds hand-picked names to the random ones: a declared prefix, the built-in xml prefix, empty
  // parts around a colon, several colons, and xlink bound to a wrong address. The title holds a
  // control character that XML text cannot contain. The random names go on the root and on an
  // inner element, as the root also receives namespace declarations.
  const std::string xml = SerializedSvg(
      "<svg id=s xmlns:foo=urn:x foo:a=1 xml:lang=en :b=2 c:=3 d:e:f=4 \xC3\xA9t\xC3\xA9=5 \xE2\x80\x8B=6 _.-=7 "
      "xmlns:xlink=bad" +
      names + "><title>\x01 t\xEF\xBF\xBE</title><x-y z=\"<&>\"/><svg:g/><g" + names + "/></svg>");
  const std::string file = mrvtest::TempDir() + "/inline.svg";
  mrvtest::WriteFile(file, xml);
  // xmllint reads a file and exits with 0 only if it parsed; --noout keeps it from printing the
  // document.
  EXPECT_EQ(mrvtest::Run({"xmllint", "--noout", file}), 0) << xml;
}

using TShot = imgtest::TDocumentShot;

TEST(VantrelReplaced, InlineSvgIsLaidOutAndDrawnOnTheHostCanvas)
{
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  // Canvas, host and document are declared in this order because each is given a pointer to the
  // one before; they are destroyed in reverse.
  TVantrelCairoCanvas canvas;
  TVantrelNativeContainer host(&canvas);
  // The third picture, with its rect left open, has no check of its own: it has to go through
  // layout and drawing without disturbing the other two.
  auto doc = TVantrelDocument::CreateFromString(
      "<!doctype html><body style='margin:0'>"
      "<svg id=s width=20 height=10 style='display:block'><rect width='20' height='10' fill='#ff0000'/></svg>"
      "<svg id=c viewBox='0 0 10 10' style='display:block;width:40px;color:#0000ff'>"
      "<rect width='10' height='10' fill='currentColor'/></svg>"
      "<svg id=bad style='display:block'><rect></svg>",
      &host);
  doc->CreateRenderTree();
  doc->Render(100);
  auto box = [&](const char* id) { return doc->FindElementById(id)->GetFirstRender(); };
  EXPECT_EQ(SizeOf(box("s")), "20x10");
  EXPECT_EQ(SizeOf(box("c")), "40x40"); // the view box's ratio at the CSS width
  ASSERT_NE(static_cast<TVantrelElSvg*>(doc->FindElementById("s"))->Renderer(), nullptr);

  // The first picture covers 20 by 10 at the top, the second is stacked below it from y 10 to 50.
  // Each is sampled once inside and once to its right, where the page stays white.
  const TShot shot(canvas, *doc, 100, 60);
  EXPECT_EQ(shot.At(10, 5), "ff0000");
  EXPECT_EQ(shot.At(30, 5), "ffffff");
  EXPECT_EQ(shot.At(20, 30), "0000ff");
  EXPECT_EQ(shot.At(60, 30), "ffffff");
}

// The picture fills the content box, clipped to the rounded border box.
TEST(VantrelReplaced, RoundedCornersClipThePicture)
{
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  InitWebPDecode(); // the still-picture decoders
  TVantrelCairoCanvas canvas;
  TVantrelNativeContainer host(&canvas);
  const std::string png =
      mrvtest::ReadFile(mrvtest::SourceDir() + "/tests/Vantrel/layout/images/square-30x30.png"); // #33cc66
  // The file's bytes are embedded in the address, so the host has no file to find. At width 60 the
  // square picture is 60 by 60, and a radius of 30 turns the clip into a circle around 30,30.
  auto doc = TVantrelDocument::CreateFromString(
      "<!doctype html><body style='margin:0'><img style='display:block;width:60px;border-radius:30px' src='"
      "data:image/png;base64," +
          EncodeBase64(std::string_view(png)) + "'>",
      &host);
  doc->CreateRenderTree();
  doc->Render(100);
  // The point 30,2 is 28 from the centre and so inside the circle; 2,2 and 57,57 are about 40 and
  // 38 away and cut off, though still within the square box. The point 65,30 is outside the box
  // altogether.
  const TShot shot(canvas, *doc, 80, 80);
  EXPECT_EQ(shot.At(30, 30), "33cc66");
  EXPECT_EQ(shot.At(30, 2), "33cc66");
  EXPECT_EQ(shot.At(2, 2), "ffffff"); // the corner is cut
  EXPECT_EQ(shot.At(57, 57), "ffffff");
  EXPECT_EQ(shot.At(65, 30), "ffffff");
}

// An SVG picture draws currentColor in its element's colour (each element
// its own, though they share one picture) and its "prefers-color-scheme"
// rules follow the page's colour scheme.
TEST(VantrelReplaced, SvgPicturesTakeTheElementsColourAndThePagesScheme)
{
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><style>.s{fill:#ff0000}"
      "@media (prefers-color-scheme: dark){.s{fill:#00ff00}}</style>"
      "<rect width='10' height='10' fill='currentColor'/><rect class='s' x='10' width='10' height='10'/></svg>";
  const std::string src = "data:image/svg+xml;base64," + EncodeBase64(std::string_view(svg));
  // The same picture inline, below the two images.
  const std::string page = "<!doctype html><body style='margin:0'><img style='display:block;color:#0000ff' src='" +
                           src + "'><img style='display:block;color:#ff00ff' src='" + src + "'>" +
                           "<div style='line-height:0'>" + svg + "</div>";
  // A fixed scheme overrides the system setting, so pcsLight stays red on a dark system; only
  // pcsAuto follows it.
  const struct {
    TVantrelColorScheme Scheme;
    bool SystemDark;
    const char* Styled;
  } cases[] = {
      {pcsLight, true, "ff0000"}, {pcsDark, false, "00ff00"}, {pcsAuto, true, "00ff00"}, {pcsAuto, false, "ff0000"}};
  for (const auto& c : cases) {
    // Names the failing case as one number: the scheme's value times ten, plus 1 when the system
    // is dark.
    SCOPED_TRACE(int(c.Scheme) * 10 + c.SystemDark);
    TVantrelCairoCanvas canvas;
    TVantrelNativeContainer host(&canvas);
    host.ColorScheme = c.Scheme;
    host.SystemPrefersDark = [&] { return c.SystemDark; };
    auto doc = TVantrelDocument::CreateFromString(page, &host);
    doc->CreateRenderTree();
    doc->Render(100);
    // Each picture is 20 by 10, so the images fill rows 0 to 10 and 10 to 20 and the inline copy
    // 20 to 30; the line height of 0 keeps the text line from adding space. x 5 samples the
    // currentColor half, x 15 the half styled by the scheme rule, x 25 the bare page.
    const TShot shot(canvas, *doc, 40, 30);
    EXPECT_EQ(shot.At(5, 5), "0000ff");
    EXPECT_EQ(shot.At(5, 15), "ff00ff");
    EXPECT_EQ(shot.At(15, 5), c.Styled);
    EXPECT_EQ(shot.At(15, 15), c.Styled);
    EXPECT_EQ(shot.At(15, 25), c.Styled) << "inline";
    EXPECT_EQ(shot.At(25, 5), "ffffff");
  }
}

// A picture alone on a line sits on the baseline by its bottom margin edge,
// and the line keeps the font's descent below it.
TEST(VantrelReplaced, APictureAloneOnALineKeepsTheStrut)
{
  TLaidOut page("<p id=a><img src=wide.png height=50></p><p id=b><img src=wide.png height=50 vspace=3></p>");
  // 50 for the picture plus 4 of descent makes 54; vspace=3 adds a margin above and below, so the
  // second line is 60.
  EXPECT_EQ(page.Box("a")->Pos.height, 54);
  EXPECT_EQ(page.Box("b")->Pos.height, 60);
}

// An animated picture and an animated inline SVG start their animation on
// the host once they show, and stop it when they go.
TEST(VantrelReplaced, AnimatedPicturesRunOnTheHostsClock)
{
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  InitGifDecode();
  TVantrelCairoCanvas canvas;
  TVantrelNativeContainer host(&canvas);
  // Owns the cursors, which the hooks return as raw pointers. Growing the vector moves only the
  // owning pointers, so those handed out stay valid, and the cursors are still there when the
  // document is reset at the end.
  std::vector<std::unique_ptr<TVantrelAnimationCursorBase>> cursors;
  std::vector<std::string> events;
  host.StartImageAnimationHook = [&](TVantrelElement* e, TVantrelAnimatedImage* image) {
    events.push_back("frames " + e->GetAttr("id", ""));
    cursors.push_back(std::make_unique<TVantrelAnimationCursor>(image, e, 0));
    return cursors.back().get();
  };
  host.StartSvgAnimationHook = [&](TVantrelElement* e, std::unique_ptr<TVantrelAnimTimeline> timeline) {
    events.push_back("timeline " + e->GetAttr("id", ""));
    cursors.push_back(std::make_unique<TVantrelTimedAnimationCursor>(e, 0, std::move(timeline)));
    return cursors.back().get();
  };
  // Only records the call; the cursor itself stays alive in the vector.
  host.StopAnimationHook = [&](TVantrelAnimationCursorBase*) { events.push_back("stop"); };
  const std::string gif = imgtest::TwoFrameGif();
  auto doc = TVantrelDocument::CreateFromString(
      "<!doctype html><body><img id=g width=10 src='data:image/gif;base64," + EncodeBase64(std::string_view(gif)) +
          "'><svg id=s width=10 height=10><rect width=10 height=10><animate attributeName=width from=0 to=10 "
          "dur=1s /></rect></svg>",
      &host);
  doc->CreateRenderTree();
  doc->Render(100);
  // Both animations have started by the end of Render, in document order, before a shot is taken.
  EXPECT_EQ(events, (std::vector<std::string>{"frames g", "timeline s"}));
  EXPECT_EQ(SizeOf(doc->FindElementById("g")->GetFirstRender()), "10x10");
  // The picture drawn is the cursor's frame: red, then blue.
  const TVantrelRenderItem* g = doc->FindElementById("g")->GetFirstRender();
  // The body keeps its default margin here, so the sample point is taken from the box's absolute
  // position; adding 5 reaches the middle of the 10 by 10 picture.
  const int gx = int(g->GetAbsolutePosition().x) + 5, gy = int(g->GetAbsolutePosition().y) + 5;
  EXPECT_EQ(TShot(canvas, *doc, 100, 60).At(gx, gy), "ff0000");
  // The first cursor belongs to the GIF, which started first. It began at time 0, so advancing to
  // 100 brings up the second frame without waiting on a real clock.
  cursors.front()->Advance(100);
  EXPECT_EQ(TShot(canvas, *doc, 100, 60).At(gx, gy), "0000ff");
  // Destroying the document has to stop both animations: two starts and two stops make the four
  // events.
  doc.reset();
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back(), "stop");
}
