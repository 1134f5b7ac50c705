#include "GUI/GUI.FormHtmlView.h"

#include "Base/Base.Text.h"

#include <QApplication>
#include <QPalette>

#include <cstdio>

std::string HtmlEscape(const std::string& S) { return HtmlEscape(std::string_view(S), false); }

std::string TextToHtml(const std::string& S)
{
  const std::string escaped = HtmlEscape(S);
  std::string out;
  out.reserve(escaped.size() + 16);
  bool pendingSpace = false; // a space waiting for its pair
  auto flushSpace = [&] {
    if (pendingSpace)
      out += ' ';
    pendingSpace = false;
  };
  auto addSpace = [&] {
    if (pendingSpace) {
      out += " &nbsp;";
      pendingSpace = false;
    } else {
      pendingSpace = true;
    }
  };
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == ' ') {
      addSpace();
    } else if (c == '\t') {
      for (int k = 0; k < 4; ++k)
        addSpace();
    } else if (c == '\r' || c == '\n') {
      flushSpace();
      out += "<br>";
      if (c == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n')
        ++i;
    } else {
      flushSpace();
      out += c;
    }
  }
  flushSpace();
  return out;
}

namespace {

bool IsTypeLetter(char c)
{
  switch (LowerAscii(c)) {
  case 'd':
  case 'e':
  case 'f':
  case 'g':
  case 'm':
  case 'n':
  case 'p':
  case 's':
  case 'u':
  case 'x': return true;
  default: return false;
  }
}

} // namespace

std::string FormatHtml(const std::string& Fmt, std::span<const TFormatArg> Args)
{
  std::string literal, result;
  size_t index = 0;
  size_t i = 0;
  while (i < Fmt.size()) {
    if (Fmt[i] != '%') {
      literal += Fmt[i++];
      continue;
    }
    if (i + 1 < Fmt.size() && Fmt[i + 1] == '%') {
      literal += '%';
      i += 2;
      continue;
    }
    ++i;
    size_t j = i;
    while (j < Fmt.size() && Fmt[j] >= '0' && Fmt[j] <= '9')
      ++j;
    if (j > i && j < Fmt.size() && Fmt[j] == ':') {
      index = 0;
      for (size_t k = i; k < j; ++k)
        index = std::min<size_t>(index * 10 + static_cast<size_t>(Fmt[k] - '0'), 1000000);
      i = j + 1;
    }
    size_t end = i;
    while (end < Fmt.size() && !IsTypeLetter(Fmt[end]))
      ++end;
    if (end < Fmt.size())
      ++end; // the type letter belongs to the specifier
    const std::string kept = Fmt.substr(i, end - i);
    i = end;
    const std::string spec = "%" + std::to_string(index) + ":" + kept;
    const std::string formatted = FormatText(spec, Args);
    result += TextToHtml(literal) + "<b>" + TextToHtml(formatted) + "</b>";
    literal.clear();
    size_t stars = 0;
    for (char c : kept)
      stars += c == '*';
    index += 1 + stars;
  }
  result += TextToHtml(literal);
  return result;
}

std::string ColorToHtml(const QColor& Color)
{
  const QColor c = Color.toRgb();
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.red() & 0xFF, c.green() & 0xFF, c.blue() & 0xFF);
  return buf;
}

bool IsDarkButtonFace()
{
  const QColor c = QApplication::palette().color(QPalette::Active, QPalette::Button).toRgb();
  return 299 * c.red() + 587 * c.green() + 114 * c.blue() < 128000;
}

TVantrelColorScheme DetectColorScheme() { return IsDarkButtonFace() ? pcsDark : pcsLight; }
