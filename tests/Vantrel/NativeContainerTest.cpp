// The program's document host on a cairo canvas: URL resolution, percent
// decoding, sniffing, the image caches with their failure memory, the
// refusal of local reads, text transforms, media features, fonts and
// background clipping.
#include "Vantrel/dom/Vantrel.NativeContainer.h"

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/image/Vantrel.ImageDecoders.h"

#include "Base/Base.Base64.h"
#include "Base/Base.Resources.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Every pixel is opaque and the same colour, so a test can tell the picture by its size or by
// reading any one pixel. Pixels are laid out blue, green, red, alpha, while the parameters come as
// red, green, blue.
TBytes PngBytes(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
  // The cast to size_t comes first so that the whole product is computed in size_t instead of int.
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 255;
  }
  TBytes out;
  WritePng(out, px.data(), w, h, w * 4);
  return out;
}

// A 1 x 1 GIF of two colours with one frame per given colour index.
TBytes GifBytes(std::initializer_list<int> frames)
{
  // The lengths are spelled out here and below because the literals contain zero bytes; building a
  // string from the bare literal would stop at the first of them.
  std::string s("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
  s += std::string("\xff\x00\x00\x00\x00\xff", 6); // red, blue
  for (int index : frames) {
    s += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8); // 100 ms
    s += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02", 12);
    // Index 0 picks the first colour of the table, and any other value picks the second.
    s += index == 0 ? std::string("\x44\x01\x00", 3) : std::string("\x4c\x01\x00", 3);
  }
  s += ';';
  return TBytes(s.begin(), s.end());
}

std::string DataUri(const TBytes& b, const std::string& type)
{
  return "data:" + type + ";base64," + EncodeBase64(TByteSpan(b));
}

// GoogleTest builds a new fixture for each test, so caches, hooks and settings changed on C in one
// test don't reach the next. Only the decoder setup is shared, and it runs once before the suite's
// first test.
class NativeContainerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    InitGifDecode();
    InitWebPDecode();
  }
  TVantrelCairoCanvas Canvas;
  // C keeps a pointer to Canvas, so it must stay declared after it: members are built in order of
  // declaration and destroyed in reverse, which keeps the canvas alive for as long as the
  // container.
  TVantrelNativeContainer C{&Canvas};
};

TEST_F(NativeContainerTest, MakesAbsoluteUrls)
{
  // An https base drops its last segment when that isn't closed by a slash, so page.html gives way
  // to a.png. A local base counts as a folder with or without the slash. Local paths come out
  // percent-decoded, a URL without a scheme gets https, and backslash and drive paths pass through
  // unchanged.
  struct Case {
    const char *Url, *Base, *Want;
  } cases[] = {
      {"http://x.org/a.png", "https://h/d/", "http://x.org/a.png"},
      {"a.png", "https://h/dir/page.html", "https://h/dir/a.png"},
      {"../b.png?q=1", "https://h/dir/sub/", "https://h/dir/b.png?q=1"},
      {"//cdn.example/x.png", "", "https://cdn.example/x.png"},
      {"/abs%20x.png", "", "/abs x.png"},
      {"\\\\srv\\x.png", "", "\\\\srv\\x.png"},
      {"C:\\pics\\x.png", "", "C:\\pics\\x.png"},
      {"my%20pic.png", "/home/u/pics", "/home/u/pics/my pic.png"},
      {"my%20pic.png", "/home/u/pics/", "/home/u/pics/my pic.png"},
      {"a.png", "", "a.png"},
      {"", "", ""},
      {"mrv:settings", "", "mrv:settings"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(C.MakeAbsoluteUrl(c.Url, c.Base), c.Want) << c.Url << " on " << c.Base;
  // The table above ran with BaseUrl unset, so "a.png" with no base stayed as it was. Once BaseUrl
  // is set, it stands in for an empty base argument.
  C.BaseUrl = "https://base.example/p/";
  EXPECT_EQ(C.MakeAbsoluteUrl("q.css", ""), "https://base.example/p/q.css");
}

TEST_F(NativeContainerTest, PercentDecodesAndTellsSchemes)
{
  // Only a percent sign followed by two hex digits is decoded. Malformed or cut-off escapes stay
  // as written, and a plus sign isn't turned into a space. The last row shows that decoding works
  // byte by byte: three escapes give the three bytes of one UTF-8 character.
  struct Case {
    const char *In, *Want;
  } cases[] = {{"a%20b", "a b"},
               {"%41%42", "AB"},
               {"%zz1", "%zz1"},
               {"50%", "50%"},
               {"%4", "%4"},
               {"a+b", "a+b"},
               {"%e2%82%ac", "\xe2\x82\xac"}};
  for (const Case& c : cases)
    EXPECT_EQ(TVantrelNativeContainer::PercentDecode(c.In), c.Want) << c.In;

  // A single letter before the colon is a drive, not a scheme, and data URIs also answer false
  // although they have a colon.
  struct Scheme {
    const char* Url;
    bool Has;
  } schemes[] = {{"http://x/", true}, {"file:///etc/passwd", true},        {"mrv:x", true},
                 {"C:/x.png", false}, {"data:image/png;base64,AA", false}, {"/etc/x", false},
                 {"x.png", false}};
  for (const Scheme& s : schemes)
    EXPECT_EQ(TVantrelNativeContainer::HasUrlScheme(s.Url), s.Has) << s.Url;
}

TEST_F(NativeContainerTest, SniffsImageFormats)
{
  struct Case {
    // A std::string and not a char pointer, because the BMP and RIFF rows hold zero bytes and need
    // their explicit lengths.
    std::string Bytes;
    // SVG is recognised behind a byte order mark, or behind an XML declaration and a comment, but
    // the declaration alone isn't enough, as the html row shows. RIFF likewise counts as WebP only
    // with the WEBP tag after the size field. Input shorter than a signature must give ifUnknown.
    TVantrelImageFormat Want;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n", ifPng},
      {"\xff\xd8\xff\xe0", ifJpeg},
      {std::string("BM\0\0", 4), ifBmp},
      {"GIF89a", ifGif},
      {"<svg xmlns", ifSvg},
      {"<?xml version='1.0'?>\n<!-- licence -->\n<svg", ifSvg},
      {"<?xml version='1.0'?><html>", ifUnknown},
      {"\xef\xbb\xbf<svg", ifSvg},
      {std::string("RIFF\0\0\0\0WEBP", 12), ifWebP},
      {std::string("RIFF\0\0\0\0WAVE", 12), ifUnknown},
      {"RIF", ifUnknown},
      {"hello", ifUnknown},
  };
  for (const Case& c : cases) {
    TBytes b(c.Bytes.begin(), c.Bytes.end());
    EXPECT_EQ(TVantrelNativeContainer::SniffImageFormat(b), c.Want) << c.Bytes;
  }
}

TEST_F(NativeContainerTest, LoadsDataAndApplicationImagesAndResetsPerDocument)
{
  // Width and height differ so that swapped dimensions would show.
  const std::string uri = DataUri(PngBytes(3, 2, 0, 255, 0), "image/png");
  TVantrelSizeF size;
  C.GetImageSize(uri, "", size);
  EXPECT_EQ(size.width, 3);
  EXPECT_EQ(size.height, 2);

  const TBytes logo = PngBytes(5, 4, 255, 0, 0);
  C.RegisterImage("logo", logo);
  // Registering only stores the encoded bytes. The first use through "#logo" decodes them, which
  // moves the image from the pending count to the cached one.
  EXPECT_EQ(C.PendingImageCount(), 1u);
  C.GetImageSize("#logo", "", size);
  EXPECT_EQ(size.width, 5);
  EXPECT_EQ(C.PendingImageCount(), 0u);
  // The data URI picture and the logo.
  EXPECT_EQ(C.CachedImageCount(), 2u);

  // Damaged data loads nothing and is remembered as failed.
  TBytes broken = PngBytes(3, 2, 0, 255, 0);
  // Half the file keeps the PNG signature, so the format is still recognised and the failure has
  // to come from decoding.
  broken.resize(broken.size() / 2);
  const std::string bad = DataUri(broken, "image/png");
  EXPECT_EQ(C.LoadImageByUrl(bad, ""), nullptr);
  EXPECT_TRUE(C.HasFailed(bad));
  EXPECT_EQ(C.LoadImageByUrl("data:image/png;base64,%%%", ""), nullptr);

  // A lone "#" is an ordinary relative URL, and nothing loads it.
  EXPECT_EQ(C.LoadImageByUrl("#", ""), nullptr);
  EXPECT_EQ(C.LoadImageByUrl("#missing", ""), nullptr);

  // Application images survive a reload; the document's own do not.
  C.ResetCaches();
  // Of the two cached images only the logo is left, and it stays decoded.
  EXPECT_EQ(C.CachedImageCount(), 1u);
  C.GetImageSize("#logo", "", size);
  EXPECT_EQ(size.width, 5);

  C.UnregisterImage("logo");
  // Unregistering drops the decoded copy as well as the name, so the lookup below can't be
  // answered from the cache.
  EXPECT_EQ(C.CachedImageCount(), 0u);
  EXPECT_EQ(C.LoadImageByUrl("#logo", ""), nullptr);
}

TEST_F(NativeContainerTest, RemembersFailedLoadsForFiveSeconds)
{
  uint64_t now = 1000;
  // The container reads time through Clock, so the test moves it by changing the variable instead
  // of waiting.
  C.Clock = [&] { return now; };
  int fetches = 0;
  C.FetchHook = [&](const std::string& url, TBytes&, bool& success) {
    // The hook is given the resolved address, not the relative one the caller passed.
    EXPECT_EQ(url, "https://h/a.png");
    ++fetches;
    success = false;
  };
  EXPECT_EQ(C.LoadImageByUrl("a.png", "https://h/"), nullptr);
  EXPECT_EQ(fetches, 1);
  // The failure was noted at 1000. At 5999 only 4999 ms have passed and the hook isn't asked; one
  // more millisecond makes it 5000 and the load is tried again.
  now += 4999;
  EXPECT_EQ(C.LoadImageByUrl("a.png", "https://h/"), nullptr);
  EXPECT_EQ(fetches, 1);
  now += 1;
  EXPECT_EQ(C.LoadImageByUrl("a.png", "https://h/"), nullptr);
  EXPECT_EQ(fetches, 2);
  // The retry failed at 6000 and time stands still from here on, so the third fetch can only come
  // from the reset having cleared the failure memory.
  C.ResetCaches();
  EXPECT_EQ(C.LoadImageByUrl("a.png", "https://h/"), nullptr);
  EXPECT_EQ(fetches, 3);

  // A fetch that succeeds is decoded and cached.
  const TBytes png = PngBytes(2, 2, 0, 0, 255);
  C.FetchHook = [&](const std::string&, TBytes& data, bool& success) {
    ++fetches;
    data = png;
    success = true;
  };
  // Without this reset the failure just recorded would still answer, and the new hook would not be
  // called.
  C.ResetCaches();
  EXPECT_NE(C.LoadImageByUrl("a.png", "https://h/"), nullptr);
  EXPECT_NE(C.LoadImageByUrl("a.png", "https://h/"), nullptr);
  // Two loads add a single fetch, from 3 to 4; the second is served from the cache.
  EXPECT_EQ(fetches, 4);
  EXPECT_FALSE(C.HasFailed("https://h/a.png"));
}

TEST_F(NativeContainerTest, HostileDocumentReadsNoLocalFile)
{
  namespace fs = std::filesystem;
  const std::string dir = mrvtest::TempDir();
  fs::create_directories(dir + "/root/sub");
  const TBytes png = PngBytes(2, 2, 10, 20, 30);
  // Both files hold the same valid PNG, so when outside.png gives nothing the cause is its
  // location and not its content.
  for (const std::string& p : {dir + "/root/sub/ok.png", dir + "/outside.png"})
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), long(png.size()));
  // By its name the link lies inside the root, but its target doesn't, so comparing path text
  // alone would let it through.
  fs::create_symlink(dir + "/outside.png", dir + "/root/link.png");
  std::ofstream(dir + "/secret.css") << "body { color: red }";

  // The ways out tried here are an absolute path, parent steps at the start and after a real
  // subfolder, a file URL, a symbolic link, and paths of the system itself.
  const std::string sources[] = {
      dir + "/outside.png", "../outside.png", "sub/../../outside.png", "file://" + dir + "/outside.png",
      "link.png",           "/etc/passwd",    "C:/Windows/x.png"};
  // No folder and no fetch hook: nothing loads at all, not even inside.
  C.BaseUrl = dir + "/root";
  for (const std::string& s : sources)
    EXPECT_EQ(C.LoadImageByUrl(s, ""), nullptr) << s;
  EXPECT_EQ(C.LoadImageByUrl("sub/ok.png", ""), nullptr);
  // ImportCss takes the base by reference, so it's a variable that is set anew for each call. The
  // sheet is tried once relative to its folder and once by absolute path with no base.
  std::string css, base = dir;
  C.ImportCss(css, "secret.css", base);
  EXPECT_EQ(css, "");
  css.clear();
  base.clear();
  C.ImportCss(css, dir + "/secret.css", base);
  EXPECT_EQ(css, "");

  // A permitted folder: what lies inside loads; escapes still do not.
  C.LocalRoot = dir + "/root";
  // Clears any failure remembered from the first pass, which could otherwise answer for sub/ok.png
  // for five seconds although the folder is now permitted.
  C.ResetCaches();
  EXPECT_NE(C.LoadImageByUrl("sub/ok.png", ""), nullptr);
  for (const std::string& s : sources)
    EXPECT_EQ(C.LoadImageByUrl(s, ""), nullptr) << s;

  // With a fetch hook, what the folder refuses goes to the hook, as written.
  std::vector<std::string> asked;
  C.FetchHook = [&](const std::string& url, TBytes&, bool& success) {
    asked.push_back(url);
    success = false;
  };
  C.ResetCaches();
  EXPECT_EQ(C.LoadImageByUrl("file:///etc/hostname", ""), nullptr);
  // Stops the test here if the hook wasn't asked exactly once, since the next line indexes the
  // list.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "file:///etc/hostname");
}

TEST_F(NativeContainerTest, ImportsStyleSheetsThroughTheHookAndCachesThem)
{
  int fetches = 0;
  C.FetchHook = [&](const std::string& url, TBytes& data, bool& success) {
    ++fetches;
    EXPECT_EQ(url, "https://h/css/site.css");
    // The CRLF is deliberate: the imported text is expected with a bare line feed.
    const std::string text = "p { color: red }\r\na { color: blue }";
    data.assign(text.begin(), text.end());
    success = true;
  };
  std::string text, base = "https://h/css/";
  C.ImportCss(text, "site.css", base);
  EXPECT_EQ(text, "p { color: red }\na { color: blue }");
  EXPECT_EQ(base, "https://h/css/");
  // The base is an in-out argument, so it's set again to give the second import the same address
  // as the first; the cache is then expected to answer without a fetch.
  base = "https://h/css/";
  C.ImportCss(text, "site.css", base);
  EXPECT_EQ(fetches, 1);
  C.ResetCaches(); // a reload keeps the sheets
  C.ImportCss(text, "site.css", base);
  EXPECT_EQ(fetches, 1);
  C.ClearStyleSheetCache();
  C.ImportCss(text, "site.css", base);
  // The count rises only after ClearStyleSheetCache, which shows that sheets are dropped
  // separately from what ResetCaches clears.
  EXPECT_EQ(fetches, 2);

  // Program resources load by name, whatever the base.
  base = "https://h/css/";
  C.ImportCss(text, "@languages", base);
  EXPECT_FALSE(text.empty());
  // Comparing the first 20 characters is enough to show that "@languages" reached the LANGUAGES
  // resource, without depending on the rest of its text.
  EXPECT_EQ(text.substr(0, 20), std::string(ResourceText("LANGUAGES").substr(0, 20)));
  EXPECT_EQ(fetches, 2);
}

TEST_F(NativeContainerTest, AnimatedGifsKeepFramesOnlyWithAKey)
{
  const std::string anim = DataUri(GifBytes({0, 1}), "image/gif");
  const std::string still = DataUri(GifBytes({1}), "image/gif");
  EXPECT_NE(C.LoadImageByUrl(anim, ""), nullptr);
  ASSERT_NE(C.FindAnimation(anim, ""), nullptr);
  EXPECT_EQ(C.FindAnimation(anim, "")->FrameCount(), 2);
  EXPECT_NE(C.LoadImageByUrl(still, ""), nullptr);
  // A GIF with a single frame loads as an ordinary image and gets no animation entry, so the count
  // below stays at one.
  EXPECT_EQ(C.FindAnimation(still, ""), nullptr);
  EXPECT_EQ(C.AnimatedImageCount(), 1u);

  // An image an animation still shows waits on the release list.
  const TVantrelAnimatedImage* shown = C.FindAnimation(anim, "");
  bool inUse = true;
  C.ImageInUseHook = [&](const TVantrelAnimatedImage* image) { return inUse && image == shown; };
  C.ResetCaches();
  EXPECT_EQ(C.AnimatedImageCount(), 0u);
  EXPECT_EQ(C.ReleaseListCount(), 1u);
  // The hook captures this flag by reference, so clearing it is enough for the next release pass
  // to see the image as unused.
  inUse = false;
  C.ReleaseUnusedAnimations(false);
  EXPECT_EQ(C.ReleaseListCount(), 0u);
}

TEST_F(NativeContainerTest, SvgImageTimelineOnlyForAnimatedPictures)
{
  auto svg = [](const std::string& body) {
    const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>" + body + "</svg>";
    return DataUri(TBytes(text.begin(), text.end()), "image/svg+xml");
  };
  // Only the first row gets a timeline. A still SVG, a raster picture, damaged data and an unknown
  // name all give null, so callers must test the result.
  struct Case {
    const char* Name;
    std::string Src;
    bool Timeline;
  } cases[] = {
      {"animated", svg("<rect width='4' height='4'><set attributeName='fill' to='blue' begin='1s'/></rect>"), true},
      {"still", svg("<rect width='4' height='4'/>"), false},
      {"png", DataUri(PngBytes(2, 2, 255, 0, 0), "image/png"), false},
      {"broken", "data:image/svg+xml;base64,PHN2Zw", false},
      {"missing", "#nothing", false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TVantrelAnimTimeline> t = C.GetSvgImageRenderer(c.Src, "");
    EXPECT_EQ(t != nullptr, c.Timeline) << c.Name;
    // The timeline says when the picture next changes: at one second.
    if (t) {
      // The set element begins at 1s, so seen from time 0 that is the first change.
      EXPECT_NEAR(t->NextChangeTime(0), 1.0, 1e-3) << c.Name;
    }
  }
}

TEST_F(NativeContainerTest, TransformsText)
{
  // Transform 1 capitalises, 2 makes upper case, 3 makes lower case, and 0 and the unknown 7 leave
  // the text alone. A word starts only after white space, so the p behind the bracket stays small.
  // Accented letters change too, and runs of spaces, tabs and line feeds are kept.
  struct Case {
    const char* In;
    int Transform;
    const char* Want;
  } cases[] = {
      {"hello wide\tworld\nagain", 1, "Hello Wide\tWorld\nAgain"},
      {"\xc3\xa9lan vital", 1, "\xc3\x89lan Vital"},
      {"  two  spaces", 1, "  Two  Spaces"},
      {"(paren) x", 1, "(paren) X"},
      {"mixed Case \xc3\xa9", 2, "MIXED CASE \xc3\x89"},
      {"MIXED \xc3\x80", 3, "mixed \xc3\xa0"},
      {"Left Alone", 0, "Left Alone"},
      {"Left Alone", 7, "Left Alone"},
  };
  for (const Case& c : cases) {
    // TransformText works in place, so each row needs its own copy.
    std::string t = c.In;
    C.TransformText(t, c.Transform);
    EXPECT_EQ(t, c.Want) << c.In;
  }
}

TEST_F(NativeContainerTest, MediaFeaturesFollowTheViewAndColourScheme)
{
  C.ViewportWidth = 640;
  C.ViewportHeight = 200;
  bool systemDark = true;
  C.SystemPrefersDark = [&] { return systemDark; };
  struct Case {
    TVantrelColorScheme Scheme;
    // In the first two rows the system setting contradicts the chosen scheme and must be ignored;
    // only pcsAuto follows it.
    bool System, Dark;
  } cases[] = {{pcsLight, true, false}, {pcsDark, false, true}, {pcsAuto, true, true}, {pcsAuto, false, false}};
  for (const Case& c : cases) {
    C.ColorScheme = c.Scheme;
    systemDark = c.System;
    TVantrelMediaFeatures m;
    C.GetMediaFeatures(m);
    EXPECT_EQ(m.PrefersDark, c.Dark);
    EXPECT_EQ(m.MediaType, 3);
    EXPECT_EQ(m.Width, 640);
    EXPECT_EQ(m.DeviceHeight, 200);
    EXPECT_EQ(m.Color, 8);
    EXPECT_EQ(m.Resolution, 96);
  }
  // The culture starts as "x" so that the check for an empty string proves GetLanguage overwrote
  // it.
  std::string lang, culture = "x";
  C.GetLanguage(lang, culture);
  EXPECT_EQ(lang, "en");
  EXPECT_EQ(culture, "");
}

TEST_F(NativeContainerTest, ResolvesFamiliesToInstalledFonts)
{
  // The expected names below are DejaVu families, so the table holds only where these fonts are
  // installed.
  MRV_REQUIRE(C.FamilyExists("DejaVu Sans") && C.FamilyExists("DejaVu Serif") && C.FamilyExists("DejaVu Sans Mono"),
              "fonts-dejavu-core");
  // The list is tried from the left. Courier and Times resolve to a DejaVu family of their own
  // kind before the generic name after them is reached, while an unknown name is passed over. An
  // exhausted or empty list ends at DejaVu Sans, and quotes around a name don't count as part of
  // it.
  struct Case {
    const char *List, *Want;
  } cases[] = {
      {"monospace", "DejaVu Sans Mono"},     {"'Courier', serif", "DejaVu Sans Mono"},
      {"Times, sans-serif", "DejaVu Serif"}, {"NoSuchFont, sans-serif", "DejaVu Sans"},
      {"NoSuchFont", "DejaVu Sans"},         {"\"DejaVu Serif\"", "DejaVu Serif"},
      {"system-ui", "DejaVu Sans"},          {"", "DejaVu Sans"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(C.ResolveFamily(c.List), c.Want) << c.List;
}

TEST_F(NativeContainerTest, WebFontsOfTheDocumentReplaceTheirFamily)
{
  const std::string fonts = "/usr/share/fonts/truetype/dejavu";
  MRV_REQUIRE(std::filesystem::exists(fonts + "/DejaVuSansMono.ttf"), "fonts-dejavu-core");
  // The root permits reading from the font folder, and the base makes the relative addresses in
  // the style sheet resolve into it. Both are needed for the face to load.
  C.LocalRoot = fonts;
  C.BaseUrl = fonts;
  auto doc = TVantrelDocument::CreateFromString(
      "<style>@font-face { font-family: 'Boxy Face'; src: url(missing.ttf), url(DejaVuSansMono.ttf) }</style>"
      "<p>x</p>",
      &C);
  ASSERT_EQ(doc->FontFaces().Entries.size(), 1u);
  TVantrelFontDescription d;
  // The fallback is a proportional font, so equal widths for "iii" and "MMM" prove that the web
  // font was used.
  d.Family = "'Boxy Face', serif";
  d.Size = 20;
  TVantrelFontMetrics m;
  TVantrelFontHandle web = C.CreateFont(d, doc.get(), m);
  ASSERT_NE(web, 0u);
  EXPECT_TRUE(doc->FontFaces().Entries[0]->Loaded);
  EXPECT_FLOAT_EQ(C.GetTextWidth("iii", web), C.GetTextWidth("MMM", web)); // monospaced

  // Without the document the family is unknown and falls back, to a font
  // of the canvas's font cache (the web font is the document's own).
  const size_t cached = Canvas.FontCacheCount();
  TVantrelFontHandle plain = C.CreateFont(d, nullptr, m);
  ASSERT_NE(plain, 0u);
  EXPECT_EQ(Canvas.FontCacheCount(), cached + 1);
  EXPECT_NE(C.GetTextWidth("iii", plain), C.GetTextWidth("MMM", plain));
  // Both handles are given back while the document, which owns the web font, is still alive.
  C.DeleteFont(web);
  C.DeleteFont(plain);
}

TEST_F(NativeContainerTest, BackgroundImagesClipToRoundedCorners)
{
  const std::string red = DataUri(PngBytes(4, 4, 255, 0, 0), "image/png");
  TVantrelBackgroundArea area;
  // The box is ten times as wide and high as the 4 x 4 image, so red in its middle can only come
  // from repeating the tile.
  area.BorderBox = area.ClipBox = TVantrelPosition{0, 0, 40, 40};
  area.ImageRect = TVantrelPosition{0, 0, 4, 4};
  area.Repeat = 0;
  area.Radii = TVantrelBorderRadii::Uniform(16);
  // The capture starts fully transparent, so an alpha of 0 means that nothing was painted there.
  Canvas.BeginCapture(40, 40, TVantrelWebColor::Transparent());
  C.DrawBackgroundImage(nullptr, area, red, "", nullptr, 0);
  TBytes px;
  int32_t w = 0, h = 0, stride = 0;
  ASSERT_TRUE(Canvas.ReadPixels(px, w, h, stride));
  Canvas.EndCapture();
  // Rows are stride bytes apart, which need not equal w * 4. Within a pixel, alpha is byte 3 and
  // red is byte 2.
  auto alpha = [&](int x, int y) { return px[size_t(y) * stride + x * 4 + 3]; };
  auto redAt = [&](int x, int y) { return px[size_t(y) * stride + x * 4 + 2]; };
  // With a radius of 16 the corner's centre is at (16, 16). The middle of pixel (1, 1) is 14.5
  // away on both axes, about 20.5 in all, and so lies outside the curve. Pixel (38, 38) mirrors it
  // at the opposite corner.
  EXPECT_EQ(alpha(1, 1), 0); // cut away by the corner
  EXPECT_EQ(alpha(38, 38), 0);
  EXPECT_EQ(alpha(20, 20), 255); // tiled over the whole box
  EXPECT_EQ(redAt(20, 20), 255);
  // The curves take up x from 0 to 16 and from 24 to 40, so at x = 20 the box is painted right up
  // to its top edge.
  EXPECT_EQ(alpha(20, 1), 255); // the straight edge between the corners
}

} // namespace

// A document after another on the same canvas finds its fonts with their
// text widths, and lays out alike.
TEST(NativeContainerFonts, AReloadFindsTheLastDocumentsFontsAndWidths)
{
  // The recording canvas counts font creations and text measurements, which is how the test sees
  // whether the second layout was served from what the first one left behind.
  TVantrelRecordingCanvas canvas;
  TVantrelNativeContainer host{&canvas};
  const std::string html = "<!DOCTYPE html><p>Next scan in <b>12</b> minutes <i>or</i> later</p>";
  auto first = TVantrelDocument::CreateFromString(html, &host);
  const float height = first->Render(800), width = first->MeasureContentWidth(10000);
  // The first document is destroyed before the second is made, so whatever is reused must be held
  // outside the document.
  first.reset();
  // Taken after both layout calls of the first document. The second makes the same two calls, and
  // unchanged counters mean that no font was created and no text measured again.
  const int fonts = canvas.CreateFontCalls, measures = canvas.MeasureCalls;
  EXPECT_GE(fonts, 3); // regular, bold, italic
  EXPECT_GT(measures, 0);
  EXPECT_EQ(canvas.LiveFonts(), size_t(fonts)); // kept for the next document
  auto second = TVantrelDocument::CreateFromString(html, &host);
  EXPECT_FLOAT_EQ(second->Render(800), height);
  EXPECT_FLOAT_EQ(second->MeasureContentWidth(10000), width);
  EXPECT_EQ(canvas.CreateFontCalls, fonts);
  EXPECT_EQ(canvas.MeasureCalls, measures);
}

// List markers the document leaves to the host: circle, disc and square at
// the box's corner in the smaller of its sides; other types as the number
// and "." in the marker box, when there is a font; nothing without a canvas.
TEST(NativeContainerMarkers, BulletsAndNumbersFromTheMarkerRecord)
{
  TVantrelRecordingCanvas canvas;
  TVantrelNativeContainer host{&canvas};
  TVantrelFontMetrics metrics;
  TVantrelFontDescription desc;
  desc.Family = "sans-serif";
  desc.Size = 12;
  const TVantrelFontHandle font = canvas.CreateFont(desc, metrics);
  ASSERT_NE(font, TVantrelFontHandle(0));
  TVantrelListMarker m;
  m.Color.r = 255;
  m.Color.a = 255;
  // Width 8 and height 6 differ, so the bullets below must come out as 6 x 6 at (10, 20).
  m.Pos = TVantrelPosition::Create(10, 20, 8, 6);
  // The square row has a font and still draws no text, so the type decides and not the font. The
  // last two rows differ only in the font: without one, a number draws nothing.
  const struct {
    uint8_t Type;
    int32_t Index;
    bool Font;
    const char* Want; // the one call, or "" for none
  } cases[] = {
      {1, -1, false, "StrokeEllipse 10 20 6 6 FF0000FF 1"},
      {2, -1, false, "FillEllipse 10 20 6 6 FF0000FF"},
      {3, -1, true, "FillRect 10 20 6 6 FF0000FF"},
      {4, 7, true, "DrawText \"7.\" font"},
      {4, 7, false, ""},
  };
  for (const auto& c : cases) {
    canvas.Ops.clear();
    m.MarkerType = c.Type;
    m.Index = c.Index;
    // A handle of 0 stands for no font.
    m.Font = c.Font ? font : 0;
    host.DrawListMarker(nullptr, m);
    if (!*c.Want) {
      EXPECT_TRUE(canvas.Ops.empty()) << int(c.Type);
      continue;
    }
    ASSERT_EQ(canvas.Ops.size(), 1u) << int(c.Type);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It leaves open what follows, such as the font's handle in the text call.
    EXPECT_EQ(canvas.Ops[0].rfind(c.Want, 0), 0u) << canvas.Ops[0];
  }
  // The number fills the marker box.
  canvas.Ops.clear();
  // The last row left type 4 and index 7 in the record but no font, so restoring the font is
  // enough to get the "7." drawn again.
  m.Font = font;
  host.DrawListMarker(nullptr, m);
  ASSERT_EQ(canvas.Ops.size(), 1u);
  // The text gets the whole 8 x 6 box, not the 6 x 6 square used for bullets.
  const std::string tail = " FF0000FF 10 20 8 6";
  EXPECT_EQ(canvas.Ops[0].compare(canvas.Ops[0].size() - tail.size(), tail.size(), tail), 0) << canvas.Ops[0];
  // There is nothing to inspect without a canvas; the check is that the call returns.
  TVantrelNativeContainer detached{nullptr};
  m.MarkerType = 2;
  detached.DrawListMarker(nullptr, m); // no canvas: nothing to draw on
}
