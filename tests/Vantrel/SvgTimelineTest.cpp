// SMIL animation of loaded SVG documents: the values the renderer reads at
// given times, what it draws with them, and when the picture changes next.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

namespace {

// The canvas comes before the renderer because members are built in declaration order and
// destroyed in reverse: the renderer takes the canvas at construction, and the canvas outlives it.
struct TAnimated {
  TVantrelRecordingCanvas Canvas;
  TVantrelSvgCanvasRenderer R{Canvas};
  // Wraps the body in a 100 by 100 root and loads it; the size returned in w and h is not used.
  // EXPECT is needed because the ASSERT macros return early, which a constructor does not allow.
  explicit TAnimated(const std::string& body)
  {
    float w, h;
    EXPECT_TRUE(R.LoadFromText("<svg width='100' height='100'>" + body + "</svg>", w, h)) << body;
  }
  // The attribute of element #t as drawing reads it at time t.
  std::string At(double t, const char* name = "x")
  {
    R.SetAnimationTime(t);
    // Without this the trace would still hold earlier frames, and a search for a colour could hit
    // one drawn at another time.
    Canvas.ClearTrace();
    R.Draw(0, 0, 100, 100);
    auto it = R.IdMap.find("t");
    return it == R.IdMap.end() ? "(no target)" : R.GetAttr(*it->second, name);
  }
  // Asks a newly created timeline and leaves the renderer's clock alone. EXPECT_NE records a
  // failure but goes on, so the null check below is still needed.
  double Next(double t) const
  {
    auto timeline = R.CreateTimeline();
    EXPECT_NE(timeline, nullptr);
    return timeline ? timeline->NextChangeTime(t) : -1;
  }
};

} // namespace

// An interval excludes its end, so a 1s animation read at 1 shows the base value 7 unless it is
// frozen. With two discrete values the second holds from exactly half time. An animation with only
// "by" adds to the base: 7 + 10 * 0.5 = 12. Accumulating at 2.5 gives two finished repeats plus
// half of the third: 2 * 10 + 5 = 25.
TEST(SvgTimeline, SampledValues)
{
  struct Case {
    const char* Name;
    std::string Anim; // children of <rect id='t' x='7' transform='scale(2)'>
    double T;
    std::string Want;
    const char* Attr = "x";
  } cases[] = {
      {"linear", "<animate attributeName='x' values='0;10' dur='1s'/>", 0.25, "2.5"},
      {"ended, not frozen", "<animate attributeName='x' values='0;10' dur='1s'/>", 1, "7"},
      {"ended, frozen", "<animate attributeName='x' values='0;10' dur='1s' fill='freeze'/>", 1, "10"},
      {"before the begin", "<animate attributeName='x' values='0;10' dur='1s' begin='2s'/>", 1, "7"},
      {"discrete, first half", "<animate attributeName='x' values='0;10' dur='1s' calcMode='discrete'/>", 0.49, "0"},
      {"discrete, second half", "<animate attributeName='x' values='0;10' dur='1s' calcMode='discrete'/>", 0.5, "10"},
      {"units", "<animate attributeName='x' from='10px' to='20px' dur='2s'/>", 1, "15px"},
      {"colour", "<animate attributeName='fill' from='red' to='red' dur='2s'/>", 1, "rgba(255,0,0,1)", "fill"},
      {"the later animation wins",
       "<animate attributeName='x' values='1;1' dur='5s'/><animate attributeName='x' values='2;2' dur='5s' "
       "begin='1s'/>",
       1.5, "2"},
      {"until it begins",
       "<animate attributeName='x' values='1;1' dur='5s'/><animate attributeName='x' values='2;2' dur='5s' "
       "begin='1s'/>",
       0.5, "1"},
      {"additive by over the base value", "<animate attributeName='x' by='10' dur='1s'/>", 0.5, "12"},
      {"accumulate continues each repeat",
       "<animate attributeName='x' values='0;10' dur='1s' repeatCount='3' accumulate='sum'/>", 2.5, "25"},
      {"spline", "<animate attributeName='x' values='0;10' dur='1s' calcMode='spline' keySplines='0 0 1 1'/>", 0.5,
       "5"},
      {"set", "<set attributeName='x' to='3' begin='1s'/>", 1.5, "3"},
      {"additive transform after the element's own",
       "<animateTransform attributeName='transform' type='translate' values='10 20' dur='1s' additive='sum'/>", 0.5,
       "scale(2) matrix(1 0 0 1 10 20)", "transform"},
      {"replacing transform", "<animateTransform attributeName='transform' type='scale' from='1' to='3' dur='2s'/>", 1,
       "matrix(2 0 0 2 0 0)", "transform"},
  };
  for (const auto& c : cases) {
    // A new document for each row keeps clock and animation state from leaking between cases.
    TAnimated a("<rect id='t' x='7' width='5' height='5' transform='scale(2)'>" + c.Anim + "</rect>");
    EXPECT_EQ(a.At(c.T, c.Attr), c.Want) << c.Name;
  }
}

TEST(SvgTimeline, DrawsAnimatedValues)
{
  // A fill from black to white at half time, through the cascade.
  TAnimated fill("<rect id='t' width='5' height='5' fill='black'>"
                 "<animate attributeName='fill' from='black' to='white' dur='2s'/></rect>");
  fill.At(1);
  const TVantrelWebColor half = TVantrelWebColor::Lerp(TVantrelWebColor::Black(), TVantrelWebColor::White(), 0.5f);
  EXPECT_NE(fill.Canvas.Trace().find("FillPath " + TVantrelRecordingCanvas::Color(half)), std::string::npos)
      << fill.Canvas.Trace();
  // A gradient stop: the paint server is rebuilt from the new value.
  TAnimated stop("<linearGradient id='g'><stop id='t' stop-color='red'>"
                 "<set attributeName='stop-color' to='blue' begin='1s'/></stop></linearGradient>"
                 "<rect width='5' height='5' fill='url(#g)'/>");
  stop.At(0);
  EXPECT_NE(stop.Canvas.Trace().find("FillPath FF0000FF"), std::string::npos) << stop.Canvas.Trace();
  // The same renderer has already drawn the red gradient at time 0, so a paint server kept from
  // that frame would show up here as FF0000FF.
  stop.At(1.5);
  EXPECT_NE(stop.Canvas.Trace().find("FillPath 0000FFFF"), std::string::npos) << stop.Canvas.Trace();
  // An animation on the root element reaches its children.
  TAnimated root("<set attributeName='fill' to='lime' begin='1s'/><rect width='5' height='5'/>");
  root.At(2);
  EXPECT_NE(root.Canvas.Trace().find("FillPath 00FF00FF"), std::string::npos) << root.Canvas.Trace();
  // Time goes back to before the begin: the fill must return to the default black, not stay lime.
  root.At(0.5);
  EXPECT_NE(root.Canvas.Trace().find("FillPath 000000FF"), std::string::npos) << root.Canvas.Trace();
  // Animations elsewhere: by id, a foreign reference, and a missing target.
  TAnimated byId("<rect id='t' x='1' width='5' height='5'/><set href='#t' attributeName='x' to='4'/>"
                 "<set href='other.svg#t' attributeName='x' to='5'/><set href='#nobody' attributeName='x' to='6'/>");
  // Only the local reference may act. The later set names #t in another file and would win with 5
  // if its file part were ignored.
  EXPECT_EQ(byId.At(1), "4");
  TAnimated none("<rect id='t' x='1' width='5' height='5'/><animateMotion dur='1s' path='M0 0H10'/>");
  // animateMotion alone does not count as an animation, so CreateTimeline has nothing to build and
  // returns null.
  EXPECT_FALSE(none.R.HasAnimations());
  EXPECT_EQ(none.R.CreateTimeline(), nullptr);
}

TEST(SvgTimeline, Clock)
{
  TAnimated a("<rect id='t' x='1' width='5' height='5'><animate attributeName='x' values='0;10' dur='10s'/></rect>");
  ASSERT_TRUE(a.R.HasAnimations());
  // NaN and negative times become 0, and times above 1e7 are cut to 1e7; AnimationTime reports the
  // corrected value.
  const struct {
    double In, Out;
  } cases[] = {{std::nan(""), 0}, {-3, 0}, {2e7, 1e7}, {4.5, 4.5}};
  for (const auto& c : cases) {
    a.R.SetAnimationTime(c.In);
    EXPECT_EQ(a.R.AnimationTime(), c.Out) << c.In;
  }
  EXPECT_EQ(a.At(4.5), "4.5");
}

// For a held value the answer lies 1e-6 before the boundary. Three discrete values over 3s give
// stretches of 1s, so from 0.2 the answer is 1 - 1e-6. When that run repeats, its last stretch and
// the first of the next round are both visible, so from 2.5 nothing changes until 4. While a value
// is being interpolated the answer is T itself, and infinity means no further change.
TEST(SvgTimeline, NextChangeTime)
{
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* Name;
    std::string Anim;
    double T, Want; // Want < 0: the answer is T itself
  } cases[] = {
      {"discrete holds",
       "<animate attributeName='visibility' values='visible;hidden;visible' dur='3s' calcMode='discrete'/>", 0.2,
       1 - 1e-6},
      {"the second stretch",
       "<animate attributeName='visibility' values='visible;hidden;visible' dur='3s' calcMode='discrete'/>", 1.5,
       2 - 1e-6},
      {"the last stretch ends the interval",
       "<animate attributeName='visibility' values='visible;hidden;visible' dur='3s'/>", 2.5, 3 - 1e-6},
      {"across a repeat",
       "<animate attributeName='visibility' values='visible;hidden;visible' dur='3s' calcMode='discrete' "
       "repeatCount='indefinite'/>",
       2.5, 4 - 1e-6},
      {"before the begin", "<animate attributeName='x' values='0;1' dur='1s' begin='5s'/>", 1, 5 - 1e-6},
      {"interpolating", "<animate attributeName='x' values='0;1' dur='1s'/>", 0.5, -1},
      {"a constant stretch", "<animate attributeName='x' values='0;0;1' keyTimes='0;0.5;1' dur='2s'/>", 0.2, 1 - 1e-6},
      {"rotating without end",
       "<animateTransform attributeName='transform' type='rotate' from='0 12 12' to='360 12 12' dur='1.6s' "
       "repeatCount='indefinite'/>",
       100.3, -1},
      {"frozen for good", "<animate attributeName='x' values='0;1' dur='1s' fill='freeze'/>", 2, inf},
      {"removed for good", "<animate attributeName='x' values='0;1' dur='1s'/>", 2, inf},
  };
  for (const auto& c : cases) {
    TAnimated a("<rect id='t' x='1' width='5' height='5'>" + c.Anim + "</rect>");
    const double want = c.Want < 0 ? c.T : c.Want;
    const double got = a.Next(c.T);
    // EXPECT_NEAR would subtract infinity from infinity and get NaN, which fails the comparison,
    // so infinity needs its own check.
    if (std::isinf(want))
      EXPECT_TRUE(std::isinf(got)) << c.Name << ": " << got;
    else
      EXPECT_NEAR(got, want, 1e-9) << c.Name;
  }
  EXPECT_TRUE(std::isinf(TVantrelSvgAnimTimeline{}.NextChangeTime(0)));
}

TEST(SvgTimeline, NothingChangesBeforeTheNextChange)
{
  // Random documents: between T and NextChangeTime(T) every sample equals
  // the sample at T.
  std::mt19937 rng(20261226);
  auto pick = [&rng](std::initializer_list<const char*> l) {
    return std::string(*(l.begin() + std::uniform_int_distribution<size_t>(0, l.size() - 1)(rng)));
  };
  int checked = 0;
  for (int doc = 0; doc < 40; ++doc) {
    std::string anims;
    const int n = 1 + static_cast<int>(rng() % 3);
    // The attribute list names x twice, so animations often stack on one attribute. The value
    // lists repeat neighbours to create constant stretches even in linear mode.
    for (int i = 0; i < n; ++i)
      anims += "<animate attributeName='" + pick({"x", "x", "y"}) + "' values='" +
               pick({"1;1;2", "1;2;1", "1;1", "3;3;1;1", "1;2;2;1"}) + "' calcMode='" +
               pick({"discrete", "linear", "paced"}) + "' dur='" + pick({"1s", "2.5s", "0.7s"}) + "' begin='" +
               pick({"0s", "0.3s", "1s; 4s"}) + "' repeatCount='" + pick({"1", "2.5", "indefinite"}) + "' fill='" +
               pick({"remove", "freeze"}) + "'/>";
    TAnimated a("<rect id='t' x='9' y='8' width='5' height='5'>" + anims + "</rect>");
    for (int k = 0; k < 8; ++k) {
      const double t = std::uniform_real_distribution<double>(0, 8)(rng);
      const double next = a.Next(t);
      // An answer equal to t means the value may already be moving, so there is no stretch to
      // sample. Written as a negation, the test also skips NaN.
      if (!(next > t))
        continue;
      const std::string x = a.At(t, "x"), y = a.At(t, "y");
      // The next change can be infinite; ten seconds past t then serves as a finite end.
      const double end = std::min(next, t + 10);
      for (int s = 1; s <= 6; ++s) {
        // Six points strictly inside the stretch, at 1/7 to 6/7 of it: with t = 1 and end = 8 they
        // are 2, 3 and so on up to 7.
        const double u = t + (end - t) * s / 7;
        EXPECT_EQ(a.At(u, "x"), x) << anims << " t=" << t << " u=" << u << " next=" << next;
        EXPECT_EQ(a.At(u, "y"), y) << anims << " t=" << t << " u=" << u << " next=" << next;
        ++checked;
      }
    }
  }
  // Keeps the test from passing without a single comparison, as it would if no document had a
  // constant stretch.
  EXPECT_GT(checked, 0);
}
