// SMIL animation of SVG documents: the grammars of the animation attributes
// (numbers with units, lists, clock values, begin and end lists), the
// compilation of one animate, animateTransform or set element, and its
// offset-based timing (begin intervals, repeats, freeze).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Vantrel/base/Vantrel.WebColor.h"

class TDOMElement;

using TVantrelSvgNumberArray = std::vector<double>;
using TVantrelSvgStringArray = std::vector<std::string>;

// The attribute texts of one animation element, exactly as written (empty
// when absent).
struct TVantrelSvgAnimSource {
  uint8_t Kind = 0; // 0 animate, 1 animateTransform, 2 set
  std::string AttributeName, Type, Values, From, To, By, Dur, Begin, End, RepeatCount, RepeatDur, Fill, CalcMode,
      KeyTimes, KeySplines, Additive, Accumulate;
};

struct TVantrelSvgAnimValue {
  TVantrelSvgNumberArray Numbers;
  std::string Unit; // lower case; empty for plain numbers
  TVantrelWebColor Color = TVantrelWebColor::Black();
  std::string Text;
};
using TVantrelSvgAnimValueArray = std::vector<TVantrelSvgAnimValue>;

struct TVantrelSvgSpline {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};
using TVantrelSvgSplineArray = std::vector<TVantrelSvgSpline>;

enum : uint8_t { savKindNumbers = 0, savKindColor = 1, savKindText = 2 };
enum : uint8_t { savCalcDiscrete = 0, savCalcLinear = 1, savCalcPaced = 2, savCalcSpline = 3 };
enum : uint8_t { savTranslate = 0, savScale = 1, savRotate = 2, savSkewX = 3, savSkewY = 4 };

class TVantrelSvgAnimation {
public:
  const TDOMElement* Target = nullptr; // borrowed from the document
  std::string TargetId;
  std::string AttributeName;
  TVantrelSvgAnimSource Source;
  uint8_t TransformType = savTranslate;
  uint8_t CalcMode = savCalcLinear;
  uint8_t ValueKind = savKindNumbers;
  TVantrelSvgAnimValueArray Values;
  TVantrelSvgNumberArray KeyTimes;
  TVantrelSvgSplineArray KeySplines;
  TVantrelSvgNumberArray Begins, Ends;
  double Dur = std::numeric_limits<double>::infinity();
  double RepeatCount = 0;
  double RepeatDur = 0;
  bool Freeze = false, Additive = false, Accumulate = false;
};

// A stretch of one simple duration (progress 0..1) in which the value
// stands still; Changes: the value sampled exactly at Start differs from
// the held one, so the hold begins just after Start.
struct TVantrelSvgHold {
  double Start = 0, End = 0;
  bool Changes = false;
};
using TVantrelSvgHoldArray = std::vector<TVantrelSvgHold>;

// The scheduling summary of one animation.
struct TVantrelSvgAnimTiming {
  TVantrelSvgNumberArray Begins;
  TVantrelSvgNumberArray IntervalDurations;
  double Dur = std::numeric_limits<double>::infinity();
  TVantrelSvgHoldArray Holds;
  bool Wraps = false; // no jump where one repeat ends and the next begins
};
using TVantrelSvgAnimTimingArray = std::vector<TVantrelSvgAnimTiming>;

// A detached copy of every timing of a document's animations; it answers
// when the picture changes next.
class TVantrelSvgAnimTimeline {
public:
  TVantrelSvgAnimTimingArray Timings;
  // t itself while some value is changing at t; else the earliest later
  // time at which one may change, 1e-6 s early; +infinity when nothing will
  // change again.
  double NextChangeTime(double t) const;
};

// All animations of one attribute of one element.
class TVantrelSvgAnimGroup {
public:
  const TDOMElement* Target = nullptr;
  std::string AttributeName; // as written, case kept
  std::string LowerName;
  std::vector<TVantrelSvgAnimation*> Animations; // by first begin time, then document order
  std::string BaseText;
  TVantrelSvgAnimValue BaseValue;
  bool Active = false;
  std::string ValueText;
};

// The animations of one document: compiled once, grouped by target element
// and attribute, and sampled into attribute texts whenever the clock moves.
class TVantrelSvgAnimationSet {
public:
  static constexpr int32_t NumberBudget = 1000000;
  static constexpr size_t MaxAnimations = 4096;
  int32_t Budget = NumberBudget; // numbers that may still be parsed
  std::function<bool(std::string_view text, TVantrelWebColor& color)> ParseColor;
  std::function<void(std::string& text, const TDOMElement* node, const std::string& attributeName)> GetBaseValue;

  std::vector<std::unique_ptr<TVantrelSvgAnimation>> Animations; // document order
  std::vector<std::unique_ptr<TVantrelSvgAnimGroup>> Groups;     // creation order

  // Null (nothing added) once the set holds MaxAnimations.
  TVantrelSvgAnimation* Add(const TDOMElement* node, const std::string& targetId, const TVantrelSvgAnimSource& source);
  // Compiles and groups every animation; once, after every Add.
  void Prepare(std::function<bool(std::string_view, TVantrelWebColor&)> parseColor,
               std::function<void(std::string&, const TDOMElement*, const std::string&)> getBaseValue);
  // Recomputes every group for document time t (seconds).
  void Update(double t);
  bool HasAnimationsFor(const TDOMElement* node) const;
  bool GetAnimatedValue(const TDOMElement* node, std::string_view name, std::string& value) const;
  void ApplyValues(const TDOMElement* node, std::unordered_map<std::string, std::string>& declarations) const;
  std::unique_ptr<TVantrelSvgAnimTimeline> CreateTimeline() const;

private:
  std::unordered_map<const TDOMElement*, std::vector<TVantrelSvgAnimGroup*>> FByNode;
  mutable const TDOMElement* FLastNode = nullptr;
  mutable const std::vector<TVantrelSvgAnimGroup*>* FLastGroups = nullptr;
  const std::vector<TVantrelSvgAnimGroup*>* GroupsOf(const TDOMElement* node) const;
  TVantrelSvgAnimGroup* GroupFor(TVantrelSvgAnimation& animation);
  void UpdateGroup(TVantrelSvgAnimGroup& group, double t);
};

// NaN and infinities give 0; otherwise limited to [-1e15, 1e15].
double ClampAnimNumber(double x);
// Length of the number that starts at byte start (0-based); 0 when none.
int32_t ScanAnimNumber(std::string_view text, size_t start);
bool ParseAnimNumber(std::string_view text, double& value);
bool IsAnimUnit(std::string_view text);
bool ParseAnimNumbers(std::string_view text, TVantrelSvgAnimValue& value);
void SplitAnimList(std::string_view text, TVantrelSvgStringArray& items, int32_t maxItems);
bool ParseClockValue(std::string_view text, double& seconds);
bool ParseTimeList(std::string_view text, TVantrelSvgNumberArray& times);
bool IsColorAttribute(std::string_view lowerName);
bool ParseAnimationValue(TVantrelSvgAnimationSet& set, const TVantrelSvgAnimation& animation, std::string_view text,
                         uint8_t kind, TVantrelSvgAnimValue& value);
double AnimValueDistance(const TVantrelSvgAnimValue& a, const TVantrelSvgAnimValue& b, uint8_t kind, bool firstOnly);
bool CompileAnimation(TVantrelSvgAnimationSet& set, TVantrelSvgAnimation& animation);

double ActiveDuration(const TVantrelSvgAnimation& animation);
double IntervalDuration(const TVantrelSvgAnimation& animation, int32_t index);
// The last index whose time is at or before t; -1 when none.
int32_t FindInterval(const TVantrelSvgNumberArray& times, double t);

// Where an animation stands at document time t (seconds).
struct TVantrelSvgAnimTimingState {
  bool Active = false;
  int64_t Iteration = 0;
  double Progress = 0; // in the simple duration, 0..1
};
TVantrelSvgAnimTimingState AnimationTimingAt(const TVantrelSvgAnimation& animation, double t);

// --- values at a time ---
// False when the animation does not apply at t.
bool SampleAnimation(const TVantrelSvgAnimation& animation, double t, TVantrelSvgAnimValue& value);
void ValueAtProgress(const TVantrelSvgAnimation& animation, TVantrelSvgAnimValue& value, double p);
void InterpolateAnimValues(TVantrelSvgAnimValue& result, const TVantrelSvgAnimValue& a, const TVantrelSvgAnimValue& b,
                           double t, uint8_t kind);
// The y of the key-spline curve at x, found by bisection.
double SolveKeySpline(const TVantrelSvgSpline& spline, double x);
bool AnimValuesEqual(const TVantrelSvgAnimValue& a, const TVantrelSvgAnimValue& b, uint8_t kind);
// Nine significant digits; plain notation for decimal exponents -5 to 8,
// else mantissa "E" exponent (1.5E-7).
std::string FormatAnimNumber(double x);
std::string FormatAnimValue(const TVantrelSvgAnimValue& value, uint8_t kind);

// The scheduling summary of one compiled animation.
TVantrelSvgAnimTiming BuildTiming(const TVantrelSvgAnimation& animation);
// The end of the hold that contains progress p, or p when none does.
double HoldEnd(const TVantrelSvgAnimTiming& timing, double p);
// When the animation's value may change next after t (t while changing).
double NextChangeOf(const TVantrelSvgAnimTiming& timing, double t);
