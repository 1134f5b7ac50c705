/*
 * Turns the colour tokens into CSS variables and builds small pieces of HTML from embedded
 * pictures and text. The CSS text, the accent pair and the picture cache live in one state object
 * that is created on first use. After that the accent changes only through SetAccent, which
 * UpdateAccent feeds from the system palette and which rebuilds the CSS text at once, so
 * ColorVariablesCss and ThemeColor agree. Status parts take their pictures from the cache through
 * SvgByName, while IconText and StatHtml read the resource on each call.
 */
#include "GUI/GUI.SharedStyle.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.Resources.h"
#include "Base/Base.Text.h"
#include "GUI/GUI.FormHtmlView.h"
#include "OSUtil/OSUtil.h"

#include <QFontInfo>

#include <cstdio>
#include <map>
#include <memory>

// The position of an entry is the index ThemeColor takes, and its name becomes the CSS variable
// "--name" that the style sheets refer to, so reordering or renaming entries breaks those uses.
// Entry 1 only gives the starting accent; entry 0 stays fixed.
const TStyleTokenDef StyleTokens[StyleTokenCount] = {
    {"accent", 0x4f8a00, 0x8cc63f},     {"system-accent", 0x0078d4, 0x0078d4}, {"link", 0x0070a8, 0x52bce6},
    {"track", 0xe2e2e2, 0x444444},      {"pill", 0xffffff, 0x6a6a6a},          {"orange", 0xd45c00, 0xff9a2e},
    {"orange-ink", 0xa84b00, 0xffb066}, {"red", 0xb42318, 0xf2705f},           {"fill-info", 0x0070a8, 0x1878a6},
    {"fill-good", 0x3f7f00, 0x467a00},  {"fill-bad", 0xb42318, 0xb33a30},      {"fill-dim", 0x5f5f5f, 0x6a6a6a},
    {"chip", 0xe6e6e6, 0x3c3c3c},       {"note-ink", 0x1c1c1c, 0xe8e8e8},      {"plain-bg", 0xf5f5f5, 0x333333},
    {"plain-bd", 0xd6d6d6, 0x525252},   {"attn-bg", 0xfff3e6, 0x33302d},       {"attn-bd", 0xf5bc85, 0x9a6430},
    {"good-bg", 0xebf5dd, 0x27321c},    {"good-bd", 0xb5d68c, 0x5e8a26},       {"bad-bg", 0xfceeec, 0x382a2a},
    {"bad-bd", 0xefbbb4, 0xa85550},
};

namespace {

struct TStyleState {
  // Starts from the table, so the CSS is complete before the system accent has been read.
  TStyleTokenDef AccentEntry = StyleTokens[1];
  std::string VariablesCss;
  // Null until the first SvgByName and again after DoneSharedStyle.
  std::unique_ptr<std::map<std::string, std::string>> SvgCache;
  TStyleState() { Build(); }

  // Does no range check: Block stays within the table and ThemeColor tests the index first.
  uint32_t Value(int index, bool dark) const
  {
    const TStyleTokenDef& t = index == 1 ? AccentEntry : StyleTokens[index];
    return dark ? t.Dark : t.Light;
  }
  std::string Block(bool dark) const
  {
    std::string s = "html{";
    for (int i = 0; i < StyleTokenCount; ++i) {
      char hex[8];
      // The mask keeps the number to six digits, which with the closing null fit the buffer.
      // Leading zeros stay: 0x0078d4 becomes "0078d4".
      std::snprintf(hex, sizeof hex, "%06x", Value(i, dark) & 0xFFFFFFu);
      s += std::string("--") + StyleTokens[i].Name + ":#" + hex + ";";
    }
    return s + "}";
  }
  // Both blocks use the selector "html", so the dark one wins only because it comes later.
  void Build() { VariablesCss = Block(false) + "@media (prefers-color-scheme: dark){" + Block(true) + "}"; }
};

TStyleState& State()
{
  MRV_ASSERT_MAIN_THREAD();
  static TStyleState state;
  return state;
}

} // namespace

// The reference stays valid, but the next accent change replaces the text behind it; copy it to
// compare old and new.
const std::string& ColorVariablesCss()
{
  return State().VariablesCss;
}

const std::string& SharedStyleSheet()
{
  // Names colours only through variables, so it is built once and survives accent changes, but it
  // needs ColorVariablesCss beside it.
  static const std::string sheet =
      "body{margin:0}"
      "a{color:var(--link);text-decoration:none}"
      "a:hover{text-decoration:underline}"
      ".head{display:flex;align-items:center;gap:16px}"
      ".head>img{width:64px;height:64px;flex:none}"
      ".name,.title{font-size:1.15em;font-weight:600;margin-bottom:4px}"
      ".dim,.detail{opacity:.7}"
      ".detail{margin-top:6px}"
      ".row{display:flex;gap:14px;align-items:flex-start}"
      ".row>img{width:32px;height:32px;flex:none}"
      ".row>div{flex:1;min-width:0;overflow-wrap:anywhere}"
      ".links{margin-top:8px}"
      ".links a{margin-right:20px}"
      ".note{margin-top:14px;padding:10px 14px;border:1px solid;border-radius:8px;color:var(--note-ink)}"
      ".plain{background:var(--plain-bg);border-color:var(--plain-bd)}"
      ".attn{background:var(--attn-bg);border-color:var(--attn-bd)}"
      ".good{background:var(--good-bg);border-color:var(--good-bd)}"
      ".bad{background:var(--bad-bg);border-color:var(--bad-bd)}"
      ".text{margin-top:14px}"
      ".stat{display:flex;align-items:center;gap:6px;margin-top:6px}"
      ".stat svg{display:block;flex:none;width:18px;height:18px}"
      ".stat i{width:12px}"
      ".days{display:flex;justify-content:space-between;margin-top:14px;padding:0 6px}"
      ".bar{margin:4px 6px 0;height:10px;border-radius:5px;background:var(--track);overflow:hidden}"
      ".bar div{height:10px;border-radius:5px;background:var(--accent)}"
      ".bar.orange div{background:var(--orange)}"
      "code{font-family:Consolas,Menlo,\"DejaVu Sans Mono\",\"Liberation Mono\",monospace}";
  return sheet;
}

std::string FontFamilyCss(const QFont& Font)
{
  std::string face = Font.family().toStdString();
  if (face.empty() || SameTextAscii(face, "default"))
    return "sans-serif";
  return "\"" + face + "\",sans-serif";
}

QColor ThemeColor(int Index, bool Dark)
{
  if (Index < 0 || Index >= StyleTokenCount)
    return QColor(0, 0, 0);
  const uint32_t v = State().Value(Index, Dark);
  // Splits 0xRRGGBB into bytes: 0x0070a8 gives 0, 112, 168.
  return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

bool SetAccent(uint32_t Light, uint32_t Dark)
{
  TStyleState& s = State();
  // Masked before the comparison, so a difference in the top byte alone does not count as a
  // change.
  Light &= 0xFFFFFFu;
  Dark &= 0xFFFFFFu;
  if (s.AccentEntry.Light == Light && s.AccentEntry.Dark == Dark)
    return false;
  s.AccentEntry.Light = Light;
  s.AccentEntry.Dark = Dark;
  s.Build();
  return true;
}

bool UpdateAccent()
{
  TAccentPalette palette;
  // Any failure to read the system palette falls back to the default accent, so an accent is
  // applied either way.
  try {
    OS().GetAccentPalette(palette, nullptr);
  } catch (...) {
    palette = MakeAccentPalette(DefaultAccentColor, asDefault);
  }
  // A darker accent reads on a light background, a lighter one on a dark one.
  return SetAccent(palette.Dark, palette.Light);
}

std::string ResourceText(const std::string& Name)
{
  const auto data = FindResource(Name);
  if (!data)
    return "";
  // The size is passed along because the bytes need not end with a null.
  return TrimAscii(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

std::string SvgByName(const std::string& Name)
{
  if (Name.empty())
    return "";
  TStyleState& s = State();
  if (!s.SvgCache)
    s.SvgCache = std::make_unique<std::map<std::string, std::string>>();
  auto it = s.SvgCache->find(Name);
  // A missing resource is stored as an empty text too, so it is searched for only once.
  if (it == s.SvgCache->end())
    it = s.SvgCache->emplace(Name, ResourceText(Name)).first;
  return it->second;
}

// TextHtml goes in as it is; the caller escapes it.
std::string IconText(const std::string& Name, const std::string& TextHtml)
{
  return ResourceText(Name) + "<span>" + TextHtml + "</span>";
}

std::string StatHtml(const std::string& Name, const std::string& TextHtml)
{
  return "<div class=\"stat\">" + IconText(Name, TextHtml) + "</div>";
}

void MakeStatusPart(TStatusPart& Part, const std::string& Id, const std::string& CssClass, const std::string& IconName,
                    const std::string& Text)
{
  // Clears what an earlier use left in the part, such as Href or KeepsHeight.
  Part = TStatusPart();
  Part.Id = Id;
  Part.CssClass = CssClass;
  Part.Html = SvgByName(IconName) + HtmlEscape(Text);
}

void MakeChip(TStatusPart& Part, const std::string& ChipClass, const std::string& IconName, const std::string& Text)
{
  // Trimming turns "chip " into "chip" when ChipClass is empty.
  MakeStatusPart(Part, "state", TrimAscii("chip " + ChipClass), IconName, Text);
}

void DoneSharedStyle()
{
  State().SvgCache.reset();
}
