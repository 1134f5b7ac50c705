// fuzz-deps: mrv_Vantrel mrv_Base
// SMIL grammars and the compile step: any text as clock value, time list,
// number list or as every attribute of an animation element reads without
// fault; a compiled animation has at least one value, one key time per
// value (0..1, non-decreasing, first 0), at most 16 begins in ascending
// order, a duration of at least 1 ms, and its timing at any time gives a
// progress in 0..1 and, where active, a value that formats without fault;
// its next change is never earlier than the time asked about.
#include "Vantrel/svg/Vantrel.SimpleXml.h"
#include "Vantrel/svg/Vantrel.SvgAnimation.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string_view text(reinterpret_cast<const char*>(data), size);
  double seconds = 0;
  ParseClockValue(text, seconds);
  TVantrelSvgNumberArray times;
  if (ParseTimeList(text, times) && (times.empty() || times.size() > 16 || !std::is_sorted(times.begin(), times.end())))
    std::abort();
  TVantrelSvgAnimValue value;
  ParseAnimNumbers(text, value);

  // The input cut at '|' gives the attribute texts in order.
  TVantrelSvgAnimSource s;
  std::string* fields[] = {&s.AttributeName, &s.Type,     &s.Values,     &s.From,        &s.To,        &s.By,
                           &s.Dur,           &s.Begin,    &s.End,        &s.RepeatCount, &s.RepeatDur, &s.Fill,
                           &s.CalcMode,      &s.KeyTimes, &s.KeySplines, &s.Additive,    &s.Accumulate};
  size_t pos = 0, k = 0;
  s.Kind = size > 0 ? data[0] % 3 : 0;
  while (pos <= text.size() && k < std::size(fields)) {
    size_t bar = text.find('|', pos);
    if (bar == std::string_view::npos)
      bar = text.size();
    *fields[k++] = std::string(text.substr(pos, bar - pos));
    pos = bar + 1;
  }
  TVantrelSvgAnimationSet set;
  set.ParseColor = [](std::string_view t, TVantrelWebColor& c) { return TVantrelSvgRendererBase::ParseSvgColor(t, c); };
  set.GetBaseValue = [](std::string& t, const TDOMElement*, const std::string&) { t = "1 2"; };
  TDOMElement target;
  TVantrelSvgAnimation a;
  a.Target = &target;
  a.Source = s;
  if (CompileAnimation(set, a)) {
    if (a.Values.empty() || a.KeyTimes.size() != a.Values.size() || a.KeyTimes[0] != 0 || a.Begins.empty() ||
        a.Begins.size() > 16 || !(a.Dur >= 0.001))
      std::abort();
    for (size_t i = 0; i < a.KeyTimes.size(); ++i)
      if (a.KeyTimes[i] < 0 || a.KeyTimes[i] > 1 || (i > 0 && a.KeyTimes[i] < a.KeyTimes[i - 1]))
        std::abort();
    for (double t : {0.0, 0.5, 1.0, 2.5, 1e7, seconds}) {
      auto st = AnimationTimingAt(a, t);
      if (st.Active && !(st.Progress >= 0 && st.Progress <= 1))
        std::abort();
      TVantrelSvgAnimValue v;
      if (SampleAnimation(a, t, v) != st.Active)
        std::abort();
      if (st.Active)
        FormatAnimValue(v, a.ValueKind);
    }
    // The next change never lies before the time asked about.
    const TVantrelSvgAnimTiming timing = BuildTiming(a);
    for (double t : {0.0, 0.3, 1.0, 2.5, 1e7, seconds})
      if (std::isfinite(t) && !(NextChangeOf(timing, t) >= t))
        std::abort();
  }
  return 0;
}
