// Floats met inside a line of text beside reference pages that draw the same
// picture with plain boxes. The text is white on the white page (and blue on
// the blue block after it), so only its width shows: where the float goes,
// how high the block after it starts, and where that block's first line
// begins, marked by a green box aligned with the line's top.
#include "RefPairSupport.h"

#include "Vantrel/view/Vantrel.Engine.h"

#include <gtest/gtest.h>

using refpair::Box;
using refpair::TPair;

namespace {

const std::string Head = "<!DOCTYPE html><style>body{margin:0;font:10px/1 'DejaVu Sans'} p{margin:0}"
                         " .w{width:200px;color:#fff} .next{height:30px;background:blue;color:blue}"
                         " i{display:inline-block;width:20px;height:10px;background:green;vertical-align:top}"
                         "</style>";

// A float of the side and size.
std::string Float(const char* side, int w, int h = 20)
{
  return std::string("<span style='float:") + side + ";width:" + std::to_string(w) + "px;height:" + std::to_string(h) +
         "px;background:red'></span>";
}

// The content in a 200 px wide block, then a block whose first line holds
// the green box.
std::string Page(const std::string& content)
{
  return "<div class=w>" + content + "<div class=next><i></i></div></div>";
}

void ExpectSamePixels(const TPair* pairs, size_t count)
{
  InitVantrelEngine();
  refpair::ExpectSamePixels(Head, pairs, count);
}

} // namespace

// A float goes to the top of the line it is met in when it fits beside what
// the line holds already (the white space at the line's end left aside);
// otherwise it goes below that line, and so do the floats after it. The
// block after it starts below the line, its lines shortened beside the
// float. ("xxx" is 17.8 px wide here, "xxx xxx " 38.7 px.)
TEST(VantrelFloatRefPair, FloatGoesBelowALineItDoesNotFitBeside)
{
  const TPair pairs[] = {
      {"a left float too wide for the rest of the line", Page("<p>xxx xxx " + Float("left", 170) + "</p>"),
       Box(0, 10, 200, 30, "blue") + Box(0, 10, 170, 20, "red") + Box(170, 10, 20, 10, "green")},
      {"a right float too wide for the rest of the line", Page("<p>xxx xxx " + Float("right", 170) + "</p>"),
       Box(0, 10, 200, 30, "blue") + Box(30, 10, 170, 20, "red") + Box(0, 10, 20, 10, "green")},
      {"inside an inline box", Page("<p>xxx <span>xxx " + Float("left", 170) + "</span></p>"),
       Box(0, 10, 200, 30, "blue") + Box(0, 10, 170, 20, "red") + Box(170, 10, 20, 10, "green")},
      {"on the line after a line break", Page("<p>xxx<br>xxx xxx " + Float("left", 170) + "</p>"),
       Box(0, 20, 200, 30, "blue") + Box(0, 20, 170, 20, "red") + Box(170, 20, 20, 10, "green")},
      {"a float after it goes no higher", Page("<p>xxx xxx " + Float("left", 170) + Float("left", 20, 10) + "</p>"),
       Box(0, 10, 200, 30, "blue") + Box(0, 10, 170, 20, "red") + Box(170, 10, 20, 10, "red") +
           Box(170, 20, 20, 10, "green")},
      {"a float that fits stays on the line", Page("<p>xxx " + Float("left", 100) + "</p>"),
       Box(0, 10, 200, 30, "blue") + Box(0, 0, 100, 20, "red") + Box(100, 10, 20, 10, "green")},
      {"the space after the text does not count", Page("<p>xxx " + Float("left", 181) + "</p>"),
       Box(0, 10, 200, 30, "blue") + Box(0, 0, 181, 20, "red") + Box(0, 20, 20, 10, "green")},
  };
  ExpectSamePixels(pairs, std::size(pairs));
}

// A float after inline content that comes before a block belongs to that
// content's line (in the anonymous block around it), not below it.
TEST(VantrelFloatRefPair, FloatAfterTextBeforeABlockStaysOnTheLine)
{
  const TPair pairs[] = {
      {"left", Page("xxx " + Float("left", 50)),
       Box(0, 10, 200, 30, "blue") + Box(0, 0, 50, 20, "red") + Box(50, 10, 20, 10, "green")},
      {"right", Page("xxx " + Float("right", 50)),
       Box(0, 10, 200, 30, "blue") + Box(150, 0, 50, 20, "red") + Box(0, 10, 20, 10, "green")},
      {"too wide for the rest of the line", Page("xxx " + Float("left", 190)),
       Box(0, 10, 200, 30, "blue") + Box(0, 10, 190, 20, "red") + Box(0, 30, 20, 10, "green")},
  };
  ExpectSamePixels(pairs, std::size(pairs));
}

// A float after a forced line break goes to the top of the next line, the
// bottom of the broken one, and the lines beside it are shortened.
TEST(VantrelFloatRefPair, FloatAfterALineBreak)
{
  const TPair pairs[] = {
      {"last in its block", Page("<p>xxx<br>" + Float("left", 50) + "</p>"),
       Box(0, 10, 200, 30, "blue") + Box(0, 10, 50, 20, "red") + Box(50, 10, 20, 10, "green")},
      {"text after it", Page("<p>xxx<br>" + Float("left", 50) + "<i></i></p>"),
       Box(0, 20, 200, 30, "blue") + Box(0, 10, 50, 20, "red") + Box(50, 10, 20, 10, "green") +
           Box(50, 20, 20, 10, "green")},
      {"right", Page("<p>xxx<br>" + Float("right", 50) + "</p>"),
       Box(0, 10, 200, 30, "blue") + Box(150, 10, 50, 20, "red") + Box(0, 10, 20, 10, "green")},
  };
  ExpectSamePixels(pairs, std::size(pairs));
}
