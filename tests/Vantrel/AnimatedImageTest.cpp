// Frame canvas, animated images, playback cursors and the animation clock.
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/image/Vantrel.FrameCanvas.h"

#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"

#include "support/TestSupport.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace {

// The order is blue, green, red, alpha, the layout the canvas and blend expectations below use for
// one pixel.
TBytes Pixel(uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
  return {b, g, r, a};
}

TEST(AnimatedImageCanvas, AllocCanvasLimits)
{
  // The limit is on the product of the sides, not on one side: 8192 x 8192 and 65536 x 1024 are
  // both 67108864 pixels and pass, and one more row fails. The last entry squares 2^31 - 1, whose
  // product cut to 32 bits would be 1, so the size has to be worked out in a wider type.
  struct Case {
    int32_t w, h;
    bool ok;
  } cases[] = {{8192, 8192, true}, {8192, 8193, false}, {0, 10, false},      {10, 0, false},
               {-1, 5, false},     {1, 1, true},        {65536, 1024, true}, {2147483647, 2147483647, false}};
  for (const Case& c : cases) {
    // Two non-zero bytes to start with, so that an accepted size shows both the resize and the
    // clearing of old content.
    TBytes canvas{9, 9};
    EXPECT_EQ(AllocCanvas(canvas, c.w, c.h), c.ok) << c.w << "x" << c.h;
    if (c.ok) {
      EXPECT_EQ(canvas.size(), size_t(c.w) * size_t(c.h) * 4);
      EXPECT_EQ(canvas[0], 0);
    } else {
      EXPECT_EQ(canvas, (TBytes{9, 9})) << "a refused canvas stays as it was";
    }
  }
}

TEST(AnimatedImageCanvas, ClearRectClipsToCanvasAndArray)
{
  // 4 x 3 canvas of 0xFF; count the cleared pixels of each rectangle.
  struct Case {
    // The array always holds 4 x 3 pixels while canvasH varies, so the smaller of the two heights
    // has to limit the rows: height 9 clears 12 pixels and height 2 clears 8. The rectangle at
    // -5,-5 of 6 x 6 ends before x 1 and y 1 and leaves one pixel. The entries with 2147483647
    // fail if x + w is added in 32 bits.
    int32_t canvasH, x, y, w, h;
    int cleared;
  } cases[] = {{3, 1, 1, 2, 1, 2},
               {3, -5, -5, 6, 6, 1},
               {3, 3, 2, 9, 9, 1},
               {3, 0, 0, 0, 3, 0},
               {3, 4, 0, 1, 1, 0},
               {9, 0, 0, 4, 9, 12},
               {2, 0, 0, 4, 9, 8},
               {3, 2147483647, 0, 2147483647, 1, 0},
               {3, -2147483647 - 1, 0, 2147483647, 1, 0}};
  for (const Case& c : cases) {
    TBytes canvas(4 * 3 * 4, 0xFF);
    ClearRect(canvas, 4, c.canvasH, c.x, c.y, c.w, c.h);
    int zero = 0;
    // A pixel counts as cleared when its first and its alpha byte are both 0. Untouched ones are
    // still 0xFF.
    for (size_t i = 0; i < canvas.size(); i += 4)
      zero += canvas[i] == 0 && canvas[i + 3] == 0;
    EXPECT_EQ(zero, c.cleared) << c.x << "," << c.y << " " << c.w << "x" << c.h << " on height " << c.canvasH;
  }
}

TEST(AnimatedImageCanvas, SaveAndRestore)
{
  TBytes canvas{1, 2, 3, 4}, copy;
  SaveCopy(canvas, copy);
  EXPECT_EQ(copy, canvas);
  // Changing the canvas after the save shows that the copy has storage of its own.
  canvas = {5, 6, 7, 8};
  RestoreCopy(canvas, copy);
  EXPECT_EQ(canvas, (TBytes{1, 2, 3, 4}));
  RestoreCopy(canvas, TBytes{});
  RestoreCopy(canvas, TBytes{9, 9});
  EXPECT_EQ(canvas, (TBytes{1, 2, 3, 4})) << "an empty or mismatched copy changes nothing";
}

TEST(AnimatedImageCanvas, AppendFrameLimits)
{
  TVantrelRawAnimFrameArray frames;
  TBytes huge(8 << 20, 7);
  // The first frame is never refused for size.
  EXPECT_TRUE(AppendFrame(huge, 70, frames));
  ASSERT_EQ(frames.size(), 1u);
  // The comparison also shows that the append left the caller's buffer alone, since a moved-from
  // one would no longer match.
  EXPECT_EQ(frames[0].Pixels, huge);
  EXPECT_EQ(frames[0].Delay, 70);

  // Size: (frames after the append) x frame bytes at most 1 GiB. Empty
  // placeholders stand in for the frames before, so the test stays small.
  TBytes mib(1 << 20, 1);
  // The limit multiplies the frame count by the new frame's size and does not add up stored bytes,
  // which is why empty entries count in full. 1024 x 1 MiB is exactly 1 GiB and passes.
  frames.assign(1023, {});
  EXPECT_TRUE(AppendFrame(mib, 0, frames)) << "the 1024th 1 MiB frame";
  EXPECT_FALSE(AppendFrame(mib, 0, frames)) << "the 1025th 1 MiB frame";
  EXPECT_EQ(frames.size(), 1024u);

  // Count: the 4097th frame is refused.
  frames.clear();
  TBytes px = Pixel(1, 2, 3, 4);
  // Four-byte frames reach only 16 KiB in total, so nothing but the count can refuse one. The
  // delay is the loop index, and the last stored one being 4095 shows that the refused frame left
  // no entry.
  for (int i = 0; i < 4096; ++i)
    ASSERT_TRUE(AppendFrame(px, i, frames));
  EXPECT_FALSE(AppendFrame(px, 0, frames));
  EXPECT_EQ(frames.size(), 4096u);
  EXPECT_EQ(frames.back().Delay, 4095);
}

TEST(AnimatedImageCanvas, BlitFrameClipping)
{
  // A 3 x 2 source of pixels numbered 1..6 onto a 4 x 3 canvas.
  TBytes source;
  for (uint8_t i = 1; i <= 6; ++i)
    source.insert(source.end(), {i, i, i, 255});
  // Reads the first byte of a pixel, which equals its number in the source, or 0 where nothing was
  // drawn.
  auto at = [](const TBytes& c, int x, int y) { return c[size_t(y * 4 + x) * 4]; };
  // The source width is fixed at 3, while the height and the byte count vary on their own. With
  // height 5 and 12 bytes there is data for one row only, and the blit has to stop there instead
  // of reading past the array.
  struct Case {
    int32_t x, y, sh;
    size_t sourceBytes;
    std::vector<std::array<int, 3>> expect; // x, y, value
  } cases[] = {
      {0, 0, 2, 24, {{0, 0, 1}, {2, 0, 3}, {0, 1, 4}, {3, 0, 0}, {0, 2, 0}}},
      {-3, 0, 2, 24, {{0, 0, 0}, {0, 1, 0}}},            // X = -SourceWidth draws nothing
      {-1, 0, 2, 24, {{0, 0, 2}, {1, 0, 3}, {2, 0, 0}}}, // starts at source column 1
      {2, 2, 2, 24, {{2, 2, 1}, {3, 2, 2}, {1, 2, 0}}},  // clipped right and bottom
      {0, -1, 2, 24, {{0, 0, 4}, {0, 1, 0}}},            // starts at source row 1
      {0, 0, 5, 12, {{0, 0, 1}, {2, 0, 3}, {0, 1, 0}}},  // a source shorter than its height
      {4, 0, 2, 24, {{3, 0, 0}}},                        // right of the canvas
      {0, 3, 2, 24, {{0, 2, 0}}},                        // below the canvas
  };
  for (const Case& c : cases) {
    TBytes canvas(4 * 3 * 4, 0);
    TBytes src(source.begin(), source.begin() + long(c.sourceBytes));
    // With the last argument false, pixels are copied rather than blended, so the numbers arrive
    // unchanged.
    BlitFrame(canvas, 4, src, c.x, c.y, 3, c.sh, false);
    for (auto [x, y, v] : c.expect)
      EXPECT_EQ(at(canvas, x, y), v) << "blit at " << c.x << "," << c.y << " pixel " << x << "," << y;
  }
}

TEST(AnimatedImageCanvas, BlendRules)
{
  // Over opaque black, 10 at alpha 128 gives 10 x 128 / 255, about 5, and the alpha becomes 128 +
  // 127 = 255. On a fully transparent canvas the source is taken as it is, with straight colour.
  // The white on white entry catches rounding that would let a colour drift from 255 to 254.
  struct Case {
    TBytes canvas, source, expect;
  } cases[] = {
      {Pixel(0, 0, 0, 0), Pixel(10, 20, 30, 128), Pixel(10, 20, 30, 128)},
      {Pixel(0, 0, 0, 255), Pixel(10, 20, 30, 128), Pixel(5, 10, 15, 255)},
      {Pixel(1, 2, 3, 40), Pixel(10, 20, 30, 255), Pixel(10, 20, 30, 255)},
      {Pixel(1, 2, 3, 40), Pixel(10, 20, 30, 0), Pixel(1, 2, 3, 40)},
      {Pixel(255, 255, 255, 255), Pixel(255, 255, 255, 1), Pixel(255, 255, 255, 255)},
  };
  for (const Case& c : cases) {
    TBytes canvas = c.canvas;
    BlitFrame(canvas, 1, c.source, 0, 0, 1, 1, true);
    EXPECT_EQ(canvas, c.expect);
  }
}

// Straight-alpha "over" against PIL's alpha_composite on random pixels.
TEST(AnimatedImageCanvas, BlendMatchesPil)
{
  const std::string py = mrvtest::Python();
  MRV_REQUIRE(mrvtest::Run({py, "-c", "import PIL"}) == 0, "python3-pil");
  // A fixed seed makes a failing pixel come back on the next run.
  std::mt19937 rng(12345);
  const int n = 4096;
  TBytes dst(n * 4), src(n * 4);
  for (auto& b : dst)
    b = uint8_t(rng());
  for (auto& b : src)
    b = uint8_t(rng());
  // The first 256 pixels take each source alpha once, against a canvas alpha that cycles through
  // 0, 255 and the index itself. Pixel 4, for example, has source alpha 4 over an opaque canvas.
  // Random bytes alone would seldom hit 0 and 255.
  for (int i = 0; i < 256; ++i) { // the edges of alpha
    dst[size_t(i) * 4 + 3] = uint8_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : i);
    src[size_t(i) * 4 + 3] = uint8_t(i);
  }
  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/dst", std::string(dst.begin(), dst.end()));
  mrvtest::WriteFile(dir + "/src", std::string(src.begin(), src.end()));
  std::string out;
  // The script reads and writes raw BGRA, so its output compares byte for byte with the canvas.
  // The 4096 pixels are treated as a 64 x 64 image here and in BlitFrame.
  ASSERT_EQ(mrvtest::Run({py, "-c",
                          "import sys\nfrom PIL import Image\n"
                          "d=Image.frombytes('RGBA',(64,64),open(sys.argv[1]+'/dst','rb').read(),'raw','BGRA')\n"
                          "s=Image.frombytes('RGBA',(64,64),open(sys.argv[1]+'/src','rb').read(),'raw','BGRA')\n"
                          "sys.stdout.buffer.write(Image.alpha_composite(d,s).tobytes('raw','BGRA'))",
                          dir},
                         &out),
            0);
  ASSERT_EQ(out.size(), dst.size());
  TBytes ours = dst;
  BlitFrame(ours, 64, src, 0, 0, 64, 64, true);
  int worst = 0;
  for (size_t i = 0; i < ours.size(); i += 4) {
    if (ours[i + 3] == 0 && uint8_t(out[i + 3]) == 0)
      continue; // colour of a fully transparent pixel is not defined
    for (int c = 0; c < 4; ++c)
      worst = std::max(worst, std::abs(int(ours[i + c]) - int(uint8_t(out[i + c]))));
  }
  // A difference of one step is allowed, because the two sides may round differently.
  EXPECT_LE(worst, 1);
}

TEST(AnimatedImageBuild, FramesBecomePremultipliedImages)
{
  TVantrelRecordingCanvas canvas;
  TVantrelRawAnimation raw;
  raw.Width = 3, raw.Height = 1, raw.LoopCount = 4;
  // At alpha 128 the colours 200, 100, 50 become 100, 50, 25. The second pixel has alpha 0 and
  // loses its colour entirely, and the opaque third one stays the same. The delay of 0 comes out
  // as 20.
  raw.Frames.push_back({{200, 100, 50, 128, 9, 8, 7, 0, 9, 8, 7, 255}, 0});
  raw.Frames.push_back({TBytes(12, 255), 70});
  std::unique_ptr<TVantrelAnimatedImage> anim(BuildAnimatedImage(canvas, raw));
  ASSERT_TRUE(anim);
  EXPECT_EQ(anim->Width, 3);
  EXPECT_EQ(anim->Height, 1);
  EXPECT_EQ(anim->LoopCount, 4);
  ASSERT_EQ(anim->FrameCount(), 2);
  EXPECT_EQ(anim->GetFrame(0).Delay, 20);
  EXPECT_EQ(anim->GetFrame(1).Delay, 70);
  int32_t w = 0, h = 0;
  const TBytes* px = canvas.ImagePixels(anim->GetFrame(0).Image, w, h);
  ASSERT_TRUE(px);
  EXPECT_EQ(*px, (TBytes{100, 50, 25, 128, 0, 0, 0, 0, 9, 8, 7, 255}));
  EXPECT_TRUE(raw.Frames[0].Pixels.empty()) << "a frame's pixels go as soon as its image exists";
  // The images are freed while the frame list still holds their handles. After Clear the list is
  // empty and they could no longer be reached.
  for (const auto& f : anim->Frames)
    canvas.FreeImage(f.Image);
  anim->Clear();
}

TEST(AnimatedImageBuild, FrameOfTheWrongSizeMakesNoImage)
{
  // Every buffer is checked against width x height x 4 before it is
  // premultiplied or becomes an image; the images made before are freed.
  struct Case {
    // A 3 x 1 frame needs 12 bytes, so 8 is short and 16 is long. 1073741827 x 4 is 2^32 + 12,
    // which cut to 32 bits looks like the right 12. -3 x -1 x 4 is also 12, so the sign of each
    // side matters and not just the product.
    int32_t w, h;
    size_t bytes;
  } cases[] = {{3, 1, 8}, {3, 1, 16}, {0, 1, 0}, {1073741827, 1, 12}, {-3, -1, 12}};
  for (const Case& c : cases) {
    TVantrelRecordingCanvas canvas;
    TVantrelRawAnimation raw;
    raw.Width = c.w, raw.Height = c.h;
    // For the 3 x 1 cases this frame passes and can become an image before the next one fails. The
    // zero count of live images then shows that it was released.
    raw.Frames.push_back({TBytes(12, 7), 10}); // right only for 3 x 1
    raw.Frames.push_back({TBytes(c.bytes, 7), 10});
    EXPECT_EQ(BuildAnimatedImage(canvas, raw), nullptr) << c.w << "x" << c.h << " with " << c.bytes;
    EXPECT_EQ(canvas.LiveImages(), 0u);
  }
  TVantrelRecordingCanvas canvas;
  TVantrelRawAnimation empty;
  EXPECT_EQ(BuildAnimatedImage(canvas, empty), nullptr);
}

// ---------------------------------------------------------------------------

int Tag[4];

// The addresses of Tag entries serve as image handles, so frames are told apart by pointer and
// there is nothing to free. Cursors take the address of the returned image, so the caller has to
// keep it in a variable that outlives them.
TVantrelAnimatedImage ThreeFrames(int32_t loops)
{
  TVantrelAnimatedImage img;
  img.LoopCount = loops;
  for (int i = 0; i < 3; ++i)
    img.AddFrame(&Tag[i], 100);
  return img;
}

TEST(AnimatedImageFrames, AddFrameRaisesShortDelays)
{
  TVantrelAnimatedImage img;
  // Delays below 20 ms are raised to 20, zero and negative ones alike, while 21 is kept.
  img.AddFrame(&Tag[0], 0);
  img.AddFrame(&Tag[1], -5);
  img.AddFrame(&Tag[2], 21);
  ASSERT_EQ(img.FrameCount(), 3);
  EXPECT_EQ(img.GetFrame(0).Delay, 20);
  EXPECT_EQ(img.GetFrame(1).Delay, 20);
  EXPECT_EQ(img.GetFrame(2).Delay, 21);
  EXPECT_EQ(img.GetFrame(2).Image, &Tag[2]);
  img.Clear();
  EXPECT_EQ(img.FrameCount(), 0);
}

TEST(AnimatedImageCursor, PlaysOnceThenStaysOnTheLastFrame)
{
  TVantrelAnimatedImage img = ThreeFrames(1);
  // Tag[3] belongs to no frame, so CurrentImage giving Tag[0] shows that the picture comes from
  // the frame list. The first frame starts at 1000 and is due to change 100 ms later.
  TVantrelAnimationCursor cur(&img, &Tag[3], 1000);
  EXPECT_EQ(cur.CurrentImage(), &Tag[0]);
  EXPECT_EQ(cur.NextDueTime(), 1100);
  EXPECT_FALSE(cur.Advance(1099));
  EXPECT_TRUE(cur.Advance(1100));
  EXPECT_EQ(cur.CurrentImage(), &Tag[1]);
  EXPECT_TRUE(cur.Advance(1200));
  EXPECT_EQ(cur.CurrentImage(), &Tag[2]);
  // The last frame's time has run out, but with one loop there is no frame to move to. Advance
  // marks the cursor finished and returns false because the picture did not change. From then on
  // the due time is -1.
  EXPECT_FALSE(cur.Advance(1300));
  EXPECT_TRUE(cur.Finished);
  EXPECT_EQ(cur.CurrentImage(), &Tag[2]);
  EXPECT_EQ(cur.NextDueTime(), -1);
  EXPECT_FALSE(cur.Advance(99999));
}

TEST(AnimatedImageCursor, EndlessLoopAndLateTicks)
{
  TVantrelAnimatedImage img = ThreeFrames(0);
  TVantrelAnimationCursor cur(&img, nullptr, 1000);
  std::vector<int32_t> seen;
  // Nine ticks from 1100 to 1900 wrap to frame 0 at the third, sixth and ninth, which makes three
  // loops. A loop count of 0 sets no end.
  for (uint64_t t = 1100; t <= 1100 + 100 * 8; t += 100) {
    ASSERT_TRUE(cur.Advance(t));
    seen.push_back(cur.FrameIndex);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 0, 1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(cur.LoopsDone, 3);
  EXPECT_FALSE(cur.Finished);

  // 500 ms late on 100 ms frames: one frame on, the next 100 ms after the tick.
  const uint64_t due = cur.DueTime;
  // The due time is 2000 and the tick comes at 2500. The cursor steps by one frame and counts the
  // next delay from the tick, giving 2600, so late ticks slow the animation down and skip no
  // frames.
  ASSERT_TRUE(cur.Advance(due + 500));
  EXPECT_EQ(cur.FrameIndex, 1);
  EXPECT_EQ(cur.NextDueTime(), int64_t(due + 600));
}

TEST(AnimatedImageCursor, PauseAndResumeMoveTheSchedule)
{
  TVantrelAnimatedImage img = ThreeFrames(0);
  TVantrelAnimationCursor cur(&img, nullptr, 1000);
  cur.Resume(5000);
  EXPECT_EQ(cur.DueTime, 1100u) << "resume without pause does nothing";
  cur.Pause(1050);
  cur.Pause(1070);
  EXPECT_EQ(cur.PausedAt, 1050u) << "a second pause keeps the first time";
  EXPECT_EQ(cur.NextDueTime(), 1100) << "a pause does not change the due time";
  // The pause lasted from 1050 to 4050, so the due time moves by 3000 from 1100 to 4100. The 50 ms
  // left at the pause are still left after it.
  cur.Resume(4050);
  EXPECT_EQ(cur.DueTime, 4100u);
  EXPECT_EQ(cur.PausedAt, 0u);
}

TEST(AnimatedImageCursor, NothingToPlay)
{
  TVantrelAnimatedImage empty, one;
  one.AddFrame(&Tag[0], 100);
  // No image, an image without frames, and one with a single frame that has nothing to change to.
  TVantrelAnimationCursor none(nullptr, nullptr, 10), zero(&empty, nullptr, 10), single(&one, nullptr, 10);
  for (TVantrelAnimationCursor* c : {&none, &zero, &single}) {
    EXPECT_FALSE(c->Advance(100000));
    EXPECT_EQ(c->NextDueTime(), -1);
  }
  EXPECT_EQ(none.CurrentImage(), nullptr);
  EXPECT_EQ(zero.CurrentImage(), nullptr);
  EXPECT_EQ(single.CurrentImage(), &Tag[0]);
  // An index outside the frame list, on either side, gives a null image and no read beyond the
  // array.
  single.FrameIndex = 1;
  EXPECT_EQ(single.CurrentImage(), nullptr);
  single.FrameIndex = -1;
  EXPECT_EQ(single.CurrentImage(), nullptr);
}

// A timeline that changes at the listed document times (seconds) and is
// still in between; it records what it was asked.
class TFakeTimeline : public TVantrelAnimTimeline {
public:
  // The change times have to be in ascending order, as the first later one is returned. The asked
  // list may be null. It is not owned and must outlive the timeline.
  explicit TFakeTimeline(std::vector<double> changes, std::vector<double>* asked = nullptr)
      : Changes(std::move(changes)), Asked(asked)
  {
  }
  double NextChangeTime(double s) override
  {
    if (Asked)
      Asked->push_back(s);
    for (double c : Changes)
      if (c > s)
        return c;
    // Infinity tells the cursor that nothing changes any more, which is what makes it finish.
    return std::numeric_limits<double>::infinity();
  }
  std::vector<double> Changes;
  std::vector<double>* Asked;
};

TEST(AnimatedImageTimedCursor, WakesAtEachChange)
{
  std::vector<double> asked;
  // The constructor already asks for the first change after time 0 and gets 0.5 s, so the due time
  // is 1000 + 500. The late tick at 1600 asks from 0.6 s and gets 2.0, which is due at 3000.
  TVantrelTimedAnimationCursor cur(nullptr, 1000, std::make_unique<TFakeTimeline>(std::vector{0.5, 2.0}, &asked));
  EXPECT_FALSE(cur.Finished);
  EXPECT_EQ(cur.NextDueTime(), 1500);
  EXPECT_FALSE(cur.Advance(1499));
  EXPECT_TRUE(cur.Advance(1600));
  EXPECT_DOUBLE_EQ(cur.ElapsedSeconds(), 0.6);
  EXPECT_EQ(cur.NextDueTime(), 3000);
  // The tick returns true although the cursor finishes with it, since the picture at 2.0 s still
  // has to be drawn. The frame cursor differs: its finishing tick changes nothing and returns
  // false.
  EXPECT_TRUE(cur.Advance(3000));
  EXPECT_TRUE(cur.Finished);
  EXPECT_EQ(cur.NextDueTime(), -1);
  EXPECT_FALSE(cur.Advance(9000));
  // Neither the early tick at 1499 nor the one after the end asked the timeline.
  EXPECT_EQ(asked, (std::vector<double>{0.0, 0.6, 2.0}));
}

TEST(AnimatedImageTimedCursor, ContinuousChangeIsDueAtOnce)
{
  class TAlways : public TVantrelAnimTimeline {
    double NextChangeTime(double s) override { return s; }
  };
  TVantrelTimedAnimationCursor cur(nullptr, 1000, std::make_unique<TAlways>());
  EXPECT_EQ(cur.NextDueTime(), 0);
  // The clock is 500 ms behind the start, and an unsigned subtraction would wrap to a huge elapsed
  // time.
  EXPECT_TRUE(cur.Advance(500)) << "a clock before the start counts as document time 0";
  EXPECT_EQ(cur.Elapsed, 0.0);
  EXPECT_TRUE(cur.Advance(1040));
  EXPECT_EQ(cur.NextDueTime(), 0);
  // A due time of 0 turns into the shortest timer delay, so a continuously changing picture is
  // redrawn at that pace and the timer never gets a delay of 0.
  EXPECT_EQ(AnimationTimerDelay(1040, 0), 15u);
}

TEST(AnimatedImageTimedCursor, FinishedAtOnceAndOddTimelines)
{
  TVantrelTimedAnimationCursor still(nullptr, 1000, std::make_unique<TFakeTimeline>(std::vector<double>{}));
  EXPECT_TRUE(still.Finished);
  EXPECT_EQ(still.NextDueTime(), -1);
  TVantrelTimedAnimationCursor none(nullptr, 1000, nullptr);
  EXPECT_TRUE(none.Finished);

  // A change time that is not a number, or one far beyond the clock's range,
  // gives a valid due time instead of an undefined conversion.
  class TNaN : public TVantrelAnimTimeline {
    double NextChangeTime(double) override { return std::nan(""); }
  };
  TVantrelTimedAnimationCursor nan(nullptr, 1000, std::make_unique<TNaN>());
  EXPECT_FALSE(nan.Finished);
  EXPECT_EQ(nan.NextDueTime(), 0);
  EXPECT_TRUE(nan.Advance(2000)) << "NaN never holds the picture back";
  // In milliseconds this is far more than int64_t can hold. The due time stops at the largest
  // value and does not become -1, which would read as finished.
  nan.NextChange = 1e300;
  EXPECT_EQ(nan.NextDueTime(), std::numeric_limits<int64_t>::max());
}

TEST(AnimatedImageTimedCursor, PauseKeepsDocumentTime)
{
  TVantrelTimedAnimationCursor cur(nullptr, 1000, std::make_unique<TFakeTimeline>(std::vector{5.0}));
  cur.Pause(2000);
  EXPECT_EQ(cur.NextDueTime(), -1) << "a paused timed cursor does not wake the timer";
  // The change at 5.0 s would have been due at 6000, but a paused cursor does not advance even on
  // a later tick.
  EXPECT_FALSE(cur.Advance(9000));
  // The pause of 3000 ms moves the start from 1000 to 4000, so document time goes on from where it
  // stood. The second resume finds no pause and moves nothing.
  cur.Resume(5000);
  EXPECT_EQ(cur.StartTime, 4000u);
  EXPECT_EQ(cur.NextDueTime(), 9000);
  cur.Resume(6000);
  EXPECT_EQ(cur.StartTime, 4000u);
}

TEST(AnimatedImageClock, TimerDelay)
{
  // The delay is due minus now, held between 15 and 2147483647. A due time already past gives 15,
  // where an unsigned difference would wrap. The last entry sits at the top of the clock's range,
  // where adding 15 to now would overflow.
  struct Case {
    uint64_t now, due;
    uint32_t delay;
  } cases[] = {{1000, 1010, 15},
               {1000, 1015, 15},
               {1000, 1016, 16},
               {1000, 5000, 4000},
               {1000, 0, 15},
               {1000, 500, 15},
               {1000, 1000 + 2147483647ull, 2147483647u},
               {1000, ~0ull, 2147483647u},
               {~0ull - 3, ~0ull, 15}};
  for (const Case& c : cases)
    EXPECT_EQ(AnimationTimerDelay(c.now, c.due), c.delay) << c.now << " -> " << c.due;
}

TEST(AnimatedImageClock, MonotonicAndAboveZero)
{
  uint64_t a = GetAnimationTime();
  uint64_t b = GetAnimationTime();
  // Zero has to stay free, because a cursor that is not paused has a PausedAt of 0.
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
}

} // namespace
