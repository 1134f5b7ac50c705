#include "Vantrel/image/Vantrel.WebP.Dsp.h"

#include "Vantrel/base/Vantrel.ByteLanes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Portable routines

uint8_t Clip8(int v)
{
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

void IdctAddPortable(const int16_t* in, uint8_t* dst)
{
  uint64_t any = 0;
  for (int i = 0; i < 16; i += 4) {
    uint64_t v;
    std::memcpy(&v, in + i, 8);
    any |= v;
  }
  if (any == 0)
    return; // nothing to add
  // The products are exact in 64 bits: the sums of the first pass can be too
  // large for 32-bit products.
  constexpr int64_t c1 = 20091, s1 = 35468;
  auto mul_s1 = [](int64_t v) { return int((v * s1) >> 16); };
  auto mul_c1 = [](int64_t v) { return int(v + ((v * c1) >> 16)); };
  int tmp[16];
  for (int i = 0; i < 4; ++i) {
    const int a1 = in[i] + in[8 + i];
    const int b1 = in[i] - in[8 + i];
    const int cc = mul_s1(in[4 + i]) - mul_c1(in[12 + i]);
    const int d1 = mul_c1(in[4 + i]) + mul_s1(in[12 + i]);
    tmp[i] = a1 + d1;
    tmp[12 + i] = a1 - d1;
    tmp[4 + i] = b1 + cc;
    tmp[8 + i] = b1 - cc;
  }
  for (int i = 0; i < 4; ++i) {
    const int* ip = tmp + 4 * i;
    const int a1 = ip[0] + ip[2];
    const int b1 = ip[0] - ip[2];
    const int cc = mul_s1(ip[1]) - mul_c1(ip[3]);
    const int d1 = mul_c1(ip[1]) + mul_s1(ip[3]);
    uint8_t* row = dst + i * kWebPBps;
    row[0] = Clip8(row[0] + ((a1 + d1 + 4) >> 3));
    row[3] = Clip8(row[3] + ((a1 - d1 + 4) >> 3));
    row[1] = Clip8(row[1] + ((b1 + cc + 4) >> 3));
    row[2] = Clip8(row[2] + ((b1 - cc + 4) >> 3));
  }
}

void IdctAdd2Portable(const int16_t* in, uint8_t* dst)
{
  IdctAddPortable(in, dst);
  IdctAddPortable(in + 16, dst + 4);
}

void DcAddPortable(const int16_t* in, uint8_t* dst)
{
  const int add = (in[0] + 4) >> 3;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      dst[r * kWebPBps + c] = Clip8(dst[r * kWebPBps + c] + add);
}

void DcAdd2Portable(const int16_t* in, uint8_t* dst)
{
  DcAddPortable(in, dst);
  DcAddPortable(in + 16, dst + 4);
}

void TrueMotionPortable(uint8_t* dst, int n)
{
  const uint8_t* top = dst - kWebPBps;
  const int p = top[-1];
  for (int y = 0; y < n; ++y) {
    const int l = dst[y * kWebPBps - 1];
    for (int x = 0; x < n; ++x)
      dst[y * kWebPBps + x] = Clip8(l + top[x] - p);
  }
}

// Loop filter on one segment of pixels straddling an edge: p[-4 * step] ..
// p[3 * step], the edge between p[-step] and p[0].
int Sc(int v)
{
  return v < -128 ? -128 : v > 127 ? 127 : v;
} // clamp to a signed byte
int U2s(uint8_t v)
{
  return int(v) - 128;
}
uint8_t S2u(int v)
{
  return uint8_t(Sc(v) + 128);
}

int CommonAdjust(bool outer, uint8_t* p, int step)
{
  const int p1 = U2s(p[-2 * step]), p0 = U2s(p[-step]), q0 = U2s(p[0]), q1 = U2s(p[step]);
  int a = Sc((outer ? Sc(p1 - q1) : 0) + 3 * (q0 - p0));
  const int b = Sc(a + 3) >> 3;
  a = Sc(a + 4) >> 3;
  p[0] = S2u(q0 - a);
  p[-step] = S2u(p0 + b);
  return a;
}

bool EdgeBelow(const uint8_t* p, int step, int edge)
{
  return std::abs(p[-step] - p[0]) * 2 + (std::abs(p[-2 * step] - p[step]) >> 1) <= edge;
}

bool FilterYes(const uint8_t* p, int step, int interior, int edge)
{
  const int p3 = p[-4 * step], p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
  const int q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
  return EdgeBelow(p, step, edge) && std::abs(p3 - p2) <= interior && std::abs(p2 - p1) <= interior &&
         std::abs(p1 - p0) <= interior && std::abs(q3 - q2) <= interior && std::abs(q2 - q1) <= interior &&
         std::abs(q1 - q0) <= interior;
}

bool HighEdgeVariance(const uint8_t* p, int step, int threshold)
{
  return std::abs(p[-2 * step] - p[-step]) > threshold || std::abs(p[step] - p[0]) > threshold;
}

void SimpleSegment(uint8_t* p, int step, int edge)
{
  if (EdgeBelow(p, step, edge))
    CommonAdjust(true, p, step);
}

void SubblockSegment(uint8_t* p, int step, int hevThreshold, int interior, int edge)
{
  if (!FilterYes(p, step, interior, edge))
    return;
  const int p1 = U2s(p[-2 * step]), q1 = U2s(p[step]);
  const bool hv = HighEdgeVariance(p, step, hevThreshold);
  const int a = (CommonAdjust(hv, p, step) + 1) >> 1;
  if (!hv) {
    p[step] = S2u(q1 - a);
    p[-2 * step] = S2u(p1 + a);
  }
}

void MacroblockSegment(uint8_t* p, int step, int hevThreshold, int interior, int edge)
{
  if (!FilterYes(p, step, interior, edge))
    return;
  if (HighEdgeVariance(p, step, hevThreshold)) {
    CommonAdjust(true, p, step);
    return;
  }
  const int p2 = U2s(p[-3 * step]), p1 = U2s(p[-2 * step]), p0 = U2s(p[-step]);
  const int q0 = U2s(p[0]), q1 = U2s(p[step]), q2 = U2s(p[2 * step]);
  const int w = Sc(Sc(p1 - q1) + 3 * (q0 - p0));
  int a = Sc((27 * w + 63) >> 7);
  p[0] = S2u(q0 - a);
  p[-step] = S2u(p0 + a);
  a = Sc((18 * w + 63) >> 7);
  p[step] = S2u(q1 - a);
  p[-2 * step] = S2u(p1 + a);
  a = Sc((9 * w + 63) >> 7);
  p[2 * step] = S2u(q2 - a);
  p[-3 * step] = S2u(p2 + a);
}

// Filters the edges of a block of size n (16 luma, 8 chroma) at p: the
// segments across a vertical edge step by 1 along a row, those across a
// horizontal edge by the stride.
void FilterPlaneBlock(uint8_t* p, int stride, int n, bool left, bool topEdge, bool inner, bool simple,
                      const TWebPEdgeLimits& e)
{
  auto edge_v = [&](uint8_t* at, bool mb) { // vertical edge: segments along rows
    for (int i = 0; i < n; ++i) {
      uint8_t* s = at + size_t(i) * stride;
      if (simple)
        SimpleSegment(s, 1, mb ? e.MbEdge : e.SubEdge);
      else if (mb)
        MacroblockSegment(s, 1, e.Hev, e.Interior, e.MbEdge);
      else
        SubblockSegment(s, 1, e.Hev, e.Interior, e.SubEdge);
    }
  };
  auto edge_h = [&](uint8_t* at, bool mb) {
    for (int i = 0; i < n; ++i) {
      uint8_t* s = at + i;
      if (simple)
        SimpleSegment(s, stride, mb ? e.MbEdge : e.SubEdge);
      else if (mb)
        MacroblockSegment(s, stride, e.Hev, e.Interior, e.MbEdge);
      else
        SubblockSegment(s, stride, e.Hev, e.Interior, e.SubEdge);
    }
  };
  if (left)
    edge_v(p, true);
  if (inner)
    for (int x = 4; x < n; x += 4)
      edge_v(p + x, false);
  if (topEdge)
    edge_h(p, true);
  if (inner)
    for (int y = 4; y < n; y += 4)
      edge_h(p + size_t(y) * stride, false);
}

void FilterLumaPortable(uint8_t* y, int stride, bool left, bool top, bool inner, const TWebPEdgeLimits& e)
{
  FilterPlaneBlock(y, stride, 16, left, top, inner, false, e);
}

void FilterChromaPortable(uint8_t* u, uint8_t* v, int stride, bool left, bool top, bool inner, const TWebPEdgeLimits& e)
{
  FilterPlaneBlock(u, stride, 8, left, top, inner, false, e);
  FilterPlaneBlock(v, stride, 8, left, top, inner, false, e);
}

void FilterSimplePortable(uint8_t* y, int stride, bool left, bool top, bool inner, const TWebPEdgeLimits& e)
{
  FilterPlaneBlock(y, stride, 16, left, top, inner, true, e);
}

// YUV to BGRA in 14-bit fixed point.
int ClipYuv(int t)
{
  return t < 0 ? 0 : t > 16383 ? 255 : t >> 6;
}

void YuvToBgra(int y, int u, int v, uint8_t* bgra)
{
  const int yy = (y * 19077) >> 8;
  bgra[2] = uint8_t(ClipYuv(yy + ((v * 26149) >> 8) - 14234));
  bgra[1] = uint8_t(ClipYuv(yy - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708));
  bgra[0] = uint8_t(ClipYuv(yy + ((u * 33050) >> 8) - 17685));
}

// One output row whose chroma is interpolated between the chroma rows near
// (the row the pixel pair shares) and far (the other one): pixel 0, the
// pairs from pixel 2 * from - 1 on and the last pixel of an even width;
// alpha is set apart.
void UpsampleRow(const uint8_t* y, const uint8_t* nu, const uint8_t* nv, const uint8_t* fu, const uint8_t* fv,
                 int width, int from, uint8_t* out)
{
  // Pixel 0 (and the last pixel of an even width) from one chroma column.
  auto edge = [&](int px, int cx) {
    YuvToBgra(y[px], (3 * nu[cx] + fu[cx] + 2) >> 2, (3 * nv[cx] + fv[cx] + 2) >> 2, out + px * 4);
  };
  edge(0, 0);
  for (int x = from; 2 * x <= width - 1; ++x) {
    // For the pair of pixels 2x - 1 and 2x between chroma columns x - 1 and x.
    auto mix = [&](const uint8_t* n, const uint8_t* f, int& left, int& right) {
      const int tl = n[x - 1], t = n[x], l = f[x - 1], c = f[x];
      const int avg = tl + t + l + c + 8;
      const int d12 = (avg + 2 * (t + l)) >> 3;
      const int d03 = (avg + 2 * (tl + c)) >> 3;
      left = (d12 + tl) >> 1;
      right = (d03 + t) >> 1;
    };
    int ul, ur, vl, vr;
    mix(nu, fu, ul, ur);
    mix(nv, fv, vl, vr);
    YuvToBgra(y[2 * x - 1], ul, vl, out + (2 * x - 1) * 4);
    YuvToBgra(y[2 * x], ur, vr, out + 2 * x * 4);
  }
  if ((width & 1) == 0 && width > 1)
    edge(width - 1, (width - 1) >> 1);
}

void SetAlpha(const uint8_t* a, int width, uint8_t* out)
{
  if (a)
    for (int x = 0; x < width; ++x)
      out[x * 4 + 3] = a[x];
  else
    for (int x = 0; x < width; ++x)
      out[x * 4 + 3] = 255;
}

void UpsampleRowsPortable(const uint8_t* y0, const uint8_t* y1, const uint8_t* u0, const uint8_t* v0, const uint8_t* u1,
                          const uint8_t* v1, const uint8_t* a0, const uint8_t* a1, int width, uint8_t* out0,
                          uint8_t* out1)
{
  UpsampleRow(y0, u0, v0, u1, v1, width, 1, out0);
  SetAlpha(a0, width, out0);
  if (y1) {
    UpsampleRow(y1, u1, v1, u0, v0, width, 1, out1);
    SetAlpha(a1, width, out1);
  }
}

// ---------------------------------------------------------------------------
// Lossless inverse transforms, portable

uint32_t Average2(uint32_t a, uint32_t b)
{
  return AverageBytes4(a, b);
}

uint32_t AddPixels(uint32_t a, uint32_t b)
{
  return AddBytes4(a, b);
}

int Channel(uint32_t v, int shift)
{
  return int((v >> shift) & 0xff);
}

uint32_t Select(uint32_t left, uint32_t top, uint32_t topLeft)
{
  int pl = 0, pt = 0;
  for (int s = 0; s < 32; s += 8) {
    pl += std::abs(Channel(top, s) - Channel(topLeft, s));
    pt += std::abs(Channel(left, s) - Channel(topLeft, s));
  }
  return pl < pt ? left : top;
}

int Clamp255(int v)
{
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

uint32_t ClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c)
{
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8)
    r |= uint32_t(Clamp255(Channel(a, s) + Channel(b, s) - Channel(c, s))) << s;
  return r;
}

uint32_t ClampAddSubtractHalf(uint32_t a, uint32_t b)
{
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) {
    const int ca = Channel(a, s);
    r |= uint32_t(Clamp255(ca + (ca - Channel(b, s)) / 2)) << s;
  }
  return r;
}

uint32_t Predict(int mode, const uint32_t* p, int width)
{
  const uint32_t left = p[-1];
  const uint32_t top = p[-width];
  const uint32_t top_left = p[-width - 1];
  const uint32_t top_right = p[-width + 1];
  switch (mode) {
  case 1:
    return left;
  case 2:
    return top;
  case 3:
    return top_right;
  case 4:
    return top_left;
  case 5:
    return Average2(Average2(left, top_right), top);
  case 6:
    return Average2(left, top_left);
  case 7:
    return Average2(left, top);
  case 8:
    return Average2(top_left, top);
  case 9:
    return Average2(top, top_right);
  case 10:
    return Average2(Average2(left, top_left), Average2(top, top_right));
  case 11:
    return Select(left, top, top_left);
  case 12:
    return ClampAddSubtractFull(left, top, top_left);
  case 13:
    return ClampAddSubtractHalf(Average2(left, top), top_left);
  default:
    return 0xFF000000u; // 0, and 14 and 15 alike
  }
}

int DivRoundUp(int v, int bits)
{
  return (v + (1 << bits) - 1) >> bits;
}

void InversePredictorPortable(uint32_t* data, int w, int h, const uint32_t* modeImage, int bits)
{
  const int bw = DivRoundUp(w, bits);
  data[0] = AddPixels(data[0], 0xFF000000u);
  for (int x = 1; x < w; ++x)
    data[x] = AddPixels(data[x], data[x - 1]);
  for (int y = 1; y < h; ++y) {
    uint32_t* row = data + size_t(y) * w;
    row[0] = AddPixels(row[0], row[-w]);
    const uint32_t* modes = modeImage + size_t(y >> bits) * bw;
    for (int x = 1; x < w; ++x) {
      const int mode = int((modes[x >> bits] >> 8) & 0xf);
      row[x] = AddPixels(row[x], Predict(mode, row + x, w));
    }
  }
}

int ColorDelta(uint8_t multiplier, uint8_t color)
{
  return (int(int8_t(multiplier)) * int(int8_t(color))) >> 5;
}

void InverseCrossColorPortable(uint32_t* data, int w, int h, const uint32_t* elements, int bits)
{
  const int bw = DivRoundUp(w, bits);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = data + size_t(y) * w;
    const uint32_t* elems = elements + size_t(y >> bits) * bw;
    for (int x = 0; x < w; ++x) {
      const uint32_t e = elems[x >> bits];
      const uint8_t g2r = uint8_t(e), g2b = uint8_t(e >> 8), r2b = uint8_t(e >> 16);
      const uint32_t argb = row[x];
      const uint8_t green = uint8_t(argb >> 8);
      const uint8_t red = uint8_t(((argb >> 16) & 0xff) + ColorDelta(g2r, green));
      const uint8_t blue = uint8_t((argb & 0xff) + ColorDelta(g2b, green) + ColorDelta(r2b, red));
      row[x] = (argb & 0xFF00FF00u) | (uint32_t(red) << 16) | blue;
    }
  }
}

void AddGreenPortable(uint32_t* data, size_t count)
{
  for (size_t i = 0; i < count; ++i) {
    const uint32_t argb = data[i];
    const uint32_t green = (argb >> 8) & 0xff;
    const uint32_t rb = ((argb & 0x00FF00FFu) + ((green << 16) | green)) & 0x00FF00FFu;
    data[i] = (argb & 0xFF00FF00u) | rb;
  }
}

// Unfiltering: each value adds a prediction, byte arithmetic mod 256.
void UnfilterAlphaPortable(uint8_t* a, int width, int height, int filter)
{
  for (int x = 1; x < width; ++x)
    a[x] = uint8_t(a[x] + a[x - 1]);
  for (int y = 1; y < height; ++y) {
    uint8_t* row = a + size_t(y) * width;
    const uint8_t* above = row - width;
    row[0] = uint8_t(row[0] + above[0]);
    for (int x = 1; x < width; ++x) {
      int pred;
      if (filter == 1)
        pred = row[x - 1];
      else if (filter == 2)
        pred = above[x];
      else
        pred = Clamp255(row[x - 1] + above[x] - above[x - 1]);
      row[x] = uint8_t(row[x] + pred);
    }
  }
}

void GreenBytesPortable(const uint32_t* argb, size_t count, uint8_t* out)
{
  for (size_t i = 0; i < count; ++i)
    out[i] = uint8_t(argb[i] >> 8);
}

const TWebPDsp PortableDsp = {IdctAddPortable,          IdctAdd2Portable,          DcAddPortable,
                              DcAdd2Portable,           TrueMotionPortable,        FilterLumaPortable,
                              FilterChromaPortable,     FilterSimplePortable,      UpsampleRowsPortable,
                              InversePredictorPortable, InverseCrossColorPortable, AddGreenPortable,
                              UnfilterAlphaPortable,    GreenBytesPortable};

#if defined(__x86_64__)

// ---------------------------------------------------------------------------
// SSE2 (the x86-64 baseline)

// Inverse DCT in 16-bit lanes. Exact when every coefficient lies within
// +-2047: the largest first-pass value is then below 7,900 and the largest
// second-pass sum below 30,400, so nothing wraps; other blocks take the
// portable routine. The multiplications by 35468 / 65536 and by
// 1 + 20091 / 65536 are high halves of 16-bit products (35468 as
// 35468 - 65536 plus the value itself).
inline __m128i MulS1(__m128i v)
{
  return _mm_add_epi16(_mm_mulhi_epi16(v, _mm_set1_epi16(-30068)), v);
}
inline __m128i MulC1(__m128i v)
{
  return _mm_add_epi16(_mm_mulhi_epi16(v, _mm_set1_epi16(20091)), v);
}

inline bool IdctFits(__m128i a, __m128i b, __m128i c, __m128i d)
{
  const __m128i hi = _mm_set1_epi16(2047), lo = _mm_set1_epi16(-2047);
  const __m128i out = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(a, hi), _mm_cmplt_epi16(a, lo)),
                                                _mm_or_si128(_mm_cmpgt_epi16(b, hi), _mm_cmplt_epi16(b, lo))),
                                   _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(c, hi), _mm_cmplt_epi16(c, lo)),
                                                _mm_or_si128(_mm_cmpgt_epi16(d, hi), _mm_cmplt_epi16(d, lo))));
  return _mm_movemask_epi8(out) == 0;
}

// Transposes the 4 x 4 blocks in the low and high halves of four rows.
inline void Transpose4x4Pairs(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1); // a00 a10 a01 a11 a02 a12 a03 a13
  const __m128i t1 = _mm_unpacklo_epi16(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi16(r0, r1); // the second block
  const __m128i t3 = _mm_unpackhi_epi16(r2, r3);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t1); // a00 a10 a20 a30 a01 a11 a21 a31
  const __m128i u1 = _mm_unpackhi_epi32(t0, t1); // a02 .. a32 a03 .. a33
  const __m128i u2 = _mm_unpacklo_epi32(t2, t3);
  const __m128i u3 = _mm_unpackhi_epi32(t2, t3);
  r0 = _mm_unpacklo_epi64(u0, u2);
  r1 = _mm_unpackhi_epi64(u0, u2);
  r2 = _mm_unpacklo_epi64(u1, u3);
  r3 = _mm_unpackhi_epi64(u1, u3);
}

// One pass over four vectors of lanes: In0..In3 are the values 0..3 of the
// pass, Out0..Out3 its results 0..3.
inline void IdctPass(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3)
{
  const __m128i a1 = _mm_add_epi16(v0, v2);
  const __m128i b1 = _mm_sub_epi16(v0, v2);
  const __m128i cc = _mm_sub_epi16(MulS1(v1), MulC1(v3));
  const __m128i d1 = _mm_add_epi16(MulC1(v1), MulS1(v3));
  v0 = _mm_add_epi16(a1, d1);
  v1 = _mm_add_epi16(b1, cc);
  v2 = _mm_sub_epi16(b1, cc);
  v3 = _mm_sub_epi16(a1, d1);
}

// Two blocks: lanes 0-3 the first, 4-7 the second. A lone block (Second
// false) runs beside zeros: the four pixels right of it are read and
// written back unchanged.
inline void IdctAddPair(const int16_t* in, uint8_t* dst, bool second)
{
  // Rows 0..3 of both blocks.
  const __m128i a01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i a23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  const __m128i b01 = second ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)) : _mm_setzero_si128();
  const __m128i b23 = second ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 24)) : _mm_setzero_si128();
  if (!IdctFits(a01, a23, b01, b23)) {
    IdctAddPortable(in, dst);
    if (second)
      IdctAddPortable(in + 16, dst + 4);
    return;
  }
  __m128i r0 = _mm_unpacklo_epi64(a01, b01);
  __m128i r1 = _mm_unpackhi_epi64(a01, b01);
  __m128i r2 = _mm_unpacklo_epi64(a23, b23);
  __m128i r3 = _mm_unpackhi_epi64(a23, b23);
  // First pass down the columns (lane j: column j), then across the rows.
  IdctPass(r0, r1, r2, r3);
  Transpose4x4Pairs(r0, r1, r2, r3);
  IdctPass(r0, r1, r2, r3);
  const __m128i four = _mm_set1_epi16(4);
  r0 = _mm_srai_epi16(_mm_add_epi16(r0, four), 3);
  r1 = _mm_srai_epi16(_mm_add_epi16(r1, four), 3);
  r2 = _mm_srai_epi16(_mm_add_epi16(r2, four), 3);
  r3 = _mm_srai_epi16(_mm_add_epi16(r3, four), 3);
  // Lane i of rK is pixel K of row i: back to rows.
  Transpose4x4Pairs(r0, r1, r2, r3);
  const __m128i zero = _mm_setzero_si128();
  __m128i* rows[4] = {&r0, &r1, &r2, &r3};
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = dst + i * kWebPBps;
    const __m128i pred = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(_mm_add_epi16(pred, *rows[i]), zero));
  }
}

void IdctAdd2Sse2(const int16_t* in, uint8_t* dst)
{
  IdctAddPair(in, dst, true);
}

void IdctAddSse2(const int16_t* in, uint8_t* dst)
{
  IdctAddPair(in, dst, false);
}

// The DC term of a block added with saturation: a positive one added, a
// negative one subtracted.
inline __m128i AddDc(__m128i pixels, int add)
{
  if (add >= 0)
    return _mm_adds_epu8(pixels, _mm_set1_epi8(char(add > 255 ? 255 : add)));
  return _mm_subs_epu8(pixels, _mm_set1_epi8(char(add < -255 ? 255 : -add)));
}

void DcAddSse2(const int16_t* in, uint8_t* dst)
{
  const int add = (in[0] + 4) >> 3;
  for (int r = 0; r < 4; ++r) {
    uint8_t* p = dst + r * kWebPBps;
    uint32_t v;
    std::memcpy(&v, p, 4);
    v = uint32_t(_mm_cvtsi128_si32(AddDc(_mm_cvtsi32_si128(int(v)), add)));
    std::memcpy(p, &v, 4);
  }
}

void DcAdd2Sse2(const int16_t* in, uint8_t* dst)
{
  const int a = (in[0] + 4) >> 3, b = (in[16] + 4) >> 3;
  if (a == b) {
    for (int r = 0; r < 4; ++r) {
      __m128i* p = reinterpret_cast<__m128i*>(dst + r * kWebPBps);
      _mm_storel_epi64(p, AddDc(_mm_loadl_epi64(p), a));
    }
    return;
  }
  // Different terms: 16-bit lanes, the first block in lanes 0-3.
  const __m128i add = _mm_set_epi16(short(b), short(b), short(b), short(b), short(a), short(a), short(a), short(a));
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 4; ++r) {
    __m128i* p = reinterpret_cast<__m128i*>(dst + r * kWebPBps);
    const __m128i v = _mm_add_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(p), zero), add);
    _mm_storel_epi64(p, _mm_packus_epi16(v, zero));
  }
}

void TrueMotionSse2(uint8_t* dst, int n)
{
  const uint8_t* top = dst - kWebPBps;
  const __m128i zero = _mm_setzero_si128();
  const __m128i corner = _mm_set1_epi16(top[-1]);
  if (n == 16) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(t, zero), corner);
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(t, zero), corner);
    for (int y = 0; y < 16; ++y) {
      const __m128i l = _mm_set1_epi16(dst[y * kWebPBps - 1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kWebPBps),
                       _mm_packus_epi16(_mm_add_epi16(lo, l), _mm_add_epi16(hi, l)));
    }
    return;
  }
  const __m128i t =
      _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero), corner);
  for (int y = 0; y < n; ++y) {
    const __m128i l = _mm_set1_epi16(dst[y * kWebPBps - 1]);
    const __m128i row = _mm_packus_epi16(_mm_add_epi16(t, l), zero);
    if (n == 8)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * kWebPBps), row);
    else {
      const uint32_t v = uint32_t(_mm_cvtsi128_si32(row));
      std::memcpy(dst + y * kWebPBps, &v, 4);
    }
  }
}

// Loop filter, 16 segments at once: lane i holds the pixels of segment i.
inline __m128i AbsDiff(__m128i a, __m128i b)
{
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Lanes whose value is at most the limit, as all-ones.
inline __m128i AtMost(__m128i v, __m128i limit)
{
  return _mm_cmpeq_epi8(_mm_subs_epu8(v, limit), _mm_setzero_si128());
}

// Signed byte lanes shifted right arithmetically by 3.
inline __m128i SignedShr3(__m128i v)
{
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 11);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 11);
  return _mm_packs_epi16(lo, hi);
}

struct TSegments {
  __m128i P3, P2, P1, P0, Q0, Q1, Q2, Q3;
};

// |p0 - q0| * 2 + |p1 - q1| / 2 <= edge (saturated sums: edge stays below 255).
inline __m128i EdgeMask(const TSegments& s, __m128i edge)
{
  const __m128i d0 = AbsDiff(s.P0, s.Q0);
  const __m128i d1 = _mm_and_si128(_mm_srli_epi16(AbsDiff(s.P1, s.Q1), 1), _mm_set1_epi8(0x7f));
  return AtMost(_mm_adds_epu8(_mm_adds_epu8(d0, d0), d1), edge);
}

inline __m128i FilterMask(const TSegments& s, __m128i interior, __m128i edge)
{
  __m128i m = _mm_max_epu8(AbsDiff(s.P3, s.P2), AbsDiff(s.P2, s.P1));
  m = _mm_max_epu8(m, _mm_max_epu8(AbsDiff(s.P1, s.P0), AbsDiff(s.Q1, s.Q0)));
  m = _mm_max_epu8(m, _mm_max_epu8(AbsDiff(s.Q2, s.Q1), AbsDiff(s.Q3, s.Q2)));
  return _mm_and_si128(AtMost(m, interior), EdgeMask(s, edge));
}

inline __m128i HevMask(const TSegments& s, __m128i hev)
{
  const __m128i m = _mm_max_epu8(AbsDiff(s.P1, s.P0), AbsDiff(s.Q1, s.Q0));
  return _mm_xor_si128(AtMost(m, hev), _mm_set1_epi8(-1));
}

inline __m128i ToSigned(__m128i v)
{
  return _mm_xor_si128(v, _mm_set1_epi8(char(0x80)));
}

// p += a and q -= a on signed lanes, saturated.
inline void Nudge(__m128i& p, __m128i& q, __m128i a)
{
  p = _mm_adds_epi8(p, a);
  q = _mm_subs_epi8(q, a);
}

// Sc(outer + 3 * (q0 - p0)) on signed lanes, then q0 -= Sc(a + 4) >> 3 and
// p0 += Sc(a + 3) >> 3 where Mask is set; returns Sc(a + 4) >> 3 (0 outside
// the mask).
inline __m128i AdjustEdge(__m128i outer, __m128i& p0s, __m128i& q0s, __m128i mask)
{
  const __m128i d = _mm_subs_epi8(q0s, p0s);
  __m128i a = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(outer, d), d), d);
  a = _mm_and_si128(a, mask);
  const __m128i a4 = SignedShr3(_mm_adds_epi8(a, _mm_set1_epi8(4)));
  const __m128i a3 = SignedShr3(_mm_adds_epi8(a, _mm_set1_epi8(3)));
  q0s = _mm_subs_epi8(q0s, a4);
  p0s = _mm_adds_epi8(p0s, a3);
  return a4;
}

void SimpleEdge(TSegments& s, __m128i edge)
{
  const __m128i mask = EdgeMask(s, edge);
  __m128i p0 = ToSigned(s.P0), q0 = ToSigned(s.Q0);
  AdjustEdge(_mm_subs_epi8(ToSigned(s.P1), ToSigned(s.Q1)), p0, q0, mask);
  s.P0 = ToSigned(p0);
  s.Q0 = ToSigned(q0);
}

void SubblockEdge(TSegments& s, const TWebPEdgeLimits& e)
{
  const __m128i mask = FilterMask(s, _mm_set1_epi8(char(e.Interior)), _mm_set1_epi8(char(e.SubEdge)));
  const __m128i hev = HevMask(s, _mm_set1_epi8(char(e.Hev)));
  __m128i p1 = ToSigned(s.P1), p0 = ToSigned(s.P0), q0 = ToSigned(s.Q0), q1 = ToSigned(s.Q1);
  const __m128i a4 = AdjustEdge(_mm_and_si128(_mm_subs_epi8(p1, q1), hev), p0, q0, mask);
  // (a4 + 1) >> 1 from the biased average; applied where the variance is low.
  const __m128i half = _mm_sub_epi8(_mm_avg_epu8(ToSigned(a4), _mm_setzero_si128()), _mm_set1_epi8(64));
  Nudge(p1, q1, _mm_andnot_si128(hev, half));
  s.P1 = ToSigned(p1);
  s.P0 = ToSigned(p0);
  s.Q0 = ToSigned(q0);
  s.Q1 = ToSigned(q1);
}

// Sc((k * w + 63) >> 7) for the signed lanes of w.
inline __m128i Tap(__m128i wlo, __m128i whi, int k)
{
  const __m128i mul = _mm_set1_epi16(short(k)), r = _mm_set1_epi16(63);
  const __m128i lo = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(wlo, mul), r), 7);
  const __m128i hi = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(whi, mul), r), 7);
  return _mm_packs_epi16(lo, hi);
}

void MacroblockEdge(TSegments& s, const TWebPEdgeLimits& e)
{
  const __m128i mask = FilterMask(s, _mm_set1_epi8(char(e.Interior)), _mm_set1_epi8(char(e.MbEdge)));
  const __m128i hev = HevMask(s, _mm_set1_epi8(char(e.Hev)));
  __m128i p2 = ToSigned(s.P2), p1 = ToSigned(s.P1), p0 = ToSigned(s.P0);
  __m128i q0 = ToSigned(s.Q0), q1 = ToSigned(s.Q1), q2 = ToSigned(s.Q2);
  const __m128i d = _mm_subs_epi8(q0, p0);
  const __m128i w = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(_mm_subs_epi8(p1, q1), d), d), d);
  // High variance: the common adjustment of p0 and q0 alone.
  const __m128i wh = _mm_and_si128(w, _mm_and_si128(mask, hev));
  q0 = _mm_subs_epi8(q0, SignedShr3(_mm_adds_epi8(wh, _mm_set1_epi8(4))));
  p0 = _mm_adds_epi8(p0, SignedShr3(_mm_adds_epi8(wh, _mm_set1_epi8(3))));
  // Low variance: three taps on each side.
  const __m128i wn = _mm_and_si128(w, _mm_andnot_si128(hev, mask));
  const __m128i wlo = _mm_srai_epi16(_mm_unpacklo_epi8(wn, wn), 8);
  const __m128i whi = _mm_srai_epi16(_mm_unpackhi_epi8(wn, wn), 8);
  Nudge(p0, q0, Tap(wlo, whi, 27));
  Nudge(p1, q1, Tap(wlo, whi, 18));
  Nudge(p2, q2, Tap(wlo, whi, 9));
  s = {s.P3, ToSigned(p2), ToSigned(p1), ToSigned(p0), ToSigned(q0), ToSigned(q1), ToSigned(q2), s.Q3};
}

// Rows of a horizontal edge: 16 pixels each (luma), or 8 of U beside 8 of V.
inline __m128i LoadRow(const uint8_t* a, const uint8_t* b)
{
  if (!b)
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

inline void StoreRow(__m128i v, uint8_t* a, uint8_t* b)
{
  if (!b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), v);
    return;
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(v, v));
}

// The eight rows around a horizontal edge at a (and b).
inline TSegments LoadHorizontal(const uint8_t* a, const uint8_t* b, int stride)
{
  auto row = [&](int k) { return LoadRow(a + k * stride, b ? b + k * stride : nullptr); };
  return {row(-4), row(-3), row(-2), row(-1), row(0), row(1), row(2), row(3)};
}

// Stores rows -3 .. 2 (the only ones a filter changes).
inline void StoreHorizontal(const TSegments& s, uint8_t* a, uint8_t* b, int stride)
{
  auto row = [&](__m128i v, int k) { StoreRow(v, a + k * stride, b ? b + k * stride : nullptr); };
  row(s.P2, -3);
  row(s.P1, -2);
  row(s.P0, -1);
  row(s.Q0, 0);
  row(s.Q1, 1);
  row(s.Q2, 2);
}

// Columns -4 .. 3 around a vertical edge over 16 rows: rows 0-7 at a, rows
// 8-15 at b (luma: b = a + 8 rows; chroma: U then V).
inline TSegments LoadVertical(const uint8_t* a, const uint8_t* b, int stride)
{
  __m128i r[16];
  for (int i = 0; i < 8; ++i) {
    r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i * stride - 4));
    r[8 + i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i * stride - 4));
  }
  // Bytes to pairs of rows, to quads, to eights, to columns.
  __m128i p[8], q[8];
  for (int i = 0; i < 8; ++i)
    p[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]); // rows 2i, 2i+1: c0 c0 c1 c1 ...
  for (int i = 0; i < 4; ++i) {
    q[2 * i] = _mm_unpacklo_epi16(p[2 * i], p[2 * i + 1]);     // rows 4i..4i+3, columns 0-3
    q[2 * i + 1] = _mm_unpackhi_epi16(p[2 * i], p[2 * i + 1]); // columns 4-7
  }
  // q[0] rows 0-3 c0-3, q[1] rows 0-3 c4-7, q[2] rows 4-7 c0-3, ...
  const __m128i e0 = _mm_unpacklo_epi32(q[0], q[2]); // rows 0-7: c0, c1
  const __m128i e1 = _mm_unpackhi_epi32(q[0], q[2]); // c2, c3
  const __m128i e2 = _mm_unpacklo_epi32(q[1], q[3]); // c4, c5
  const __m128i e3 = _mm_unpackhi_epi32(q[1], q[3]); // c6, c7
  const __m128i f0 = _mm_unpacklo_epi32(q[4], q[6]); // rows 8-15
  const __m128i f1 = _mm_unpackhi_epi32(q[4], q[6]);
  const __m128i f2 = _mm_unpacklo_epi32(q[5], q[7]);
  const __m128i f3 = _mm_unpackhi_epi32(q[5], q[7]);
  return {_mm_unpacklo_epi64(e0, f0), _mm_unpackhi_epi64(e0, f0), _mm_unpacklo_epi64(e1, f1),
          _mm_unpackhi_epi64(e1, f1), _mm_unpacklo_epi64(e2, f2), _mm_unpackhi_epi64(e2, f2),
          _mm_unpacklo_epi64(e3, f3), _mm_unpackhi_epi64(e3, f3)};
}

inline void StoreVertical(const TSegments& s, uint8_t* a, uint8_t* b, int stride)
{
  // Columns to pairs of columns, quads, eights: each 64-bit half one row.
  const __m128i c01l = _mm_unpacklo_epi8(s.P3, s.P2), c01h = _mm_unpackhi_epi8(s.P3, s.P2);
  const __m128i c23l = _mm_unpacklo_epi8(s.P1, s.P0), c23h = _mm_unpackhi_epi8(s.P1, s.P0);
  const __m128i c45l = _mm_unpacklo_epi8(s.Q0, s.Q1), c45h = _mm_unpackhi_epi8(s.Q0, s.Q1);
  const __m128i c67l = _mm_unpacklo_epi8(s.Q2, s.Q3), c67h = _mm_unpackhi_epi8(s.Q2, s.Q3);
  // Rows 0-3, 4-7, 8-11, 12-15: columns 0-3 and 4-7 in 32-bit units.
  const __m128i l0 = _mm_unpacklo_epi16(c01l, c23l), l1 = _mm_unpackhi_epi16(c01l, c23l);
  const __m128i h0 = _mm_unpacklo_epi16(c45l, c67l), h1 = _mm_unpackhi_epi16(c45l, c67l);
  const __m128i l2 = _mm_unpacklo_epi16(c01h, c23h), l3 = _mm_unpackhi_epi16(c01h, c23h);
  const __m128i h2 = _mm_unpacklo_epi16(c45h, c67h), h3 = _mm_unpackhi_epi16(c45h, c67h);
  const __m128i rows[8] = {_mm_unpacklo_epi32(l0, h0), _mm_unpackhi_epi32(l0, h0), _mm_unpacklo_epi32(l1, h1),
                           _mm_unpackhi_epi32(l1, h1), _mm_unpacklo_epi32(l2, h2), _mm_unpackhi_epi32(l2, h2),
                           _mm_unpacklo_epi32(l3, h3), _mm_unpackhi_epi32(l3, h3)};
  for (int i = 0; i < 8; ++i) {
    uint8_t* d = i < 4 ? a + (2 * i) * stride - 4 : b + (2 * i - 8) * stride - 4;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), rows[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + stride), _mm_unpackhi_epi64(rows[i], rows[i]));
  }
}

template <typename TEdge> inline void VerticalEdge(uint8_t* a, uint8_t* b, int stride, TEdge edge)
{
  TSegments s = LoadVertical(a, b, stride);
  edge(s);
  StoreVertical(s, a, b, stride);
}

template <typename TEdge> inline void HorizontalEdge(uint8_t* a, uint8_t* b, int stride, TEdge edge)
{
  TSegments s = LoadHorizontal(a, b, stride);
  edge(s);
  StoreHorizontal(s, a, b, stride);
}

// The edges of a 16 x 16 luma block in their order.
template <typename TMb, typename TSub>
inline void FilterLumaEdges(uint8_t* y, int stride, bool left, bool top, bool inner, TMb mb, TSub sub)
{
  uint8_t* low = y + 8 * stride;
  if (left)
    VerticalEdge(y, low, stride, mb);
  if (inner)
    for (int x = 4; x < 16; x += 4)
      VerticalEdge(y + x, low + x, stride, sub);
  if (top)
    HorizontalEdge(y, nullptr, stride, mb);
  if (inner)
    for (int r = 4; r < 16; r += 4)
      HorizontalEdge(y + r * stride, nullptr, stride, sub);
}

void FilterLumaSse2(uint8_t* y, int stride, bool left, bool top, bool inner, const TWebPEdgeLimits& e)
{
  FilterLumaEdges(
      y, stride, left, top, inner, [&](TSegments& s) { MacroblockEdge(s, e); },
      [&](TSegments& s) { SubblockEdge(s, e); });
}

void FilterChromaSse2(uint8_t* u, uint8_t* v, int stride, bool left, bool top, bool inner, const TWebPEdgeLimits& e)
{
  auto mb = [&](TSegments& s) { MacroblockEdge(s, e); };
  auto sub = [&](TSegments& s) { SubblockEdge(s, e); };
  if (left)
    VerticalEdge(u, v, stride, mb);
  if (inner)
    VerticalEdge(u + 4, v + 4, stride, sub);
  if (top)
    HorizontalEdge(u, v, stride, mb);
  if (inner)
    HorizontalEdge(u + 4 * stride, v + 4 * stride, stride, sub);
}

void FilterSimpleSse2(uint8_t* y, int stride, bool left, bool top, bool inner, const TWebPEdgeLimits& e)
{
  const __m128i mbEdge = _mm_set1_epi8(char(e.MbEdge)), subEdge = _mm_set1_epi8(char(e.SubEdge));
  FilterLumaEdges(
      y, stride, left, top, inner, [&](TSegments& s) { SimpleEdge(s, mbEdge); },
      [&](TSegments& s) { SimpleEdge(s, subEdge); });
}

// Colour conversion of 16 pixels: Y, U, V bytes to B, G, R (and A) bytes.
// Products are high halves of 16-bit ones, (x << 8) * k >> 16 = x * k >> 8
// exactly; R and G are formed in wrapping 16-bit arithmetic (their results
// lie within -14234 .. 30814) and B with saturation (0 for a negative sum),
// so that the shift by 6 and the packing to bytes give the clamp.
inline void YuvToBgra16(__m128i y, __m128i u, __m128i v, __m128i a, uint8_t* out)
{
  const __m128i zero = _mm_setzero_si128();
  __m128i r8[2], g8[2], b8[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i y16 = h ? _mm_unpackhi_epi8(zero, y) : _mm_unpacklo_epi8(zero, y);
    const __m128i u16 = h ? _mm_unpackhi_epi8(zero, u) : _mm_unpacklo_epi8(zero, u);
    const __m128i v16 = h ? _mm_unpackhi_epi8(zero, v) : _mm_unpacklo_epi8(zero, v);
    const __m128i yy = _mm_mulhi_epu16(y16, _mm_set1_epi16(19077));
    const __m128i r =
        _mm_add_epi16(_mm_sub_epi16(yy, _mm_set1_epi16(14234)), _mm_mulhi_epu16(v16, _mm_set1_epi16(26149)));
    const __m128i g = _mm_sub_epi16(
        _mm_add_epi16(yy, _mm_set1_epi16(8708)),
        _mm_add_epi16(_mm_mulhi_epu16(u16, _mm_set1_epi16(6419)), _mm_mulhi_epu16(v16, _mm_set1_epi16(13320))));
    const __m128i b =
        _mm_subs_epu16(_mm_adds_epu16(yy, _mm_mulhi_epu16(u16, _mm_set1_epi16(short(33050)))), _mm_set1_epi16(17685));
    r8[h] = _mm_srai_epi16(r, 6);
    g8[h] = _mm_srai_epi16(g, 6);
    b8[h] = _mm_srli_epi16(b, 6);
  }
  const __m128i R = _mm_packus_epi16(r8[0], r8[1]);
  const __m128i G = _mm_packus_epi16(g8[0], g8[1]);
  const __m128i B = _mm_packus_epi16(b8[0], b8[1]);
  const __m128i bgl = _mm_unpacklo_epi8(B, G), bgh = _mm_unpackhi_epi8(B, G);
  const __m128i ral = _mm_unpacklo_epi8(R, a), rah = _mm_unpackhi_epi8(R, a);
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_unpacklo_epi16(bgl, ral));
  _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgl, ral));
  _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgh, rah));
  _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgh, rah));
}

// The interpolated chroma of pixels 2x - 1 .. 2x + 14 from the columns
// x - 1 .. x + 7 of the upper row n and the lower row f: Upper for the row
// nearer n, Lower for the one nearer f.
inline void Upsample16(const uint8_t* n, const uint8_t* f, __m128i& upper, __m128i& lower)
{
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  const __m128i tl = load(n - 1), t = load(n), l = load(f - 1), c = load(f);
  const __m128i avg = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(tl, t), _mm_add_epi16(l, c)), _mm_set1_epi16(8));
  const __m128i d12 = _mm_srli_epi16(_mm_add_epi16(avg, _mm_slli_epi16(_mm_add_epi16(t, l), 1)), 3);
  const __m128i d03 = _mm_srli_epi16(_mm_add_epi16(avg, _mm_slli_epi16(_mm_add_epi16(tl, c), 1)), 3);
  const __m128i ul = _mm_srli_epi16(_mm_add_epi16(d12, tl), 1), ur = _mm_srli_epi16(_mm_add_epi16(d03, t), 1);
  const __m128i ll = _mm_srli_epi16(_mm_add_epi16(d03, l), 1), lr = _mm_srli_epi16(_mm_add_epi16(d12, c), 1);
  upper = _mm_packus_epi16(_mm_unpacklo_epi16(ul, ur), _mm_unpackhi_epi16(ul, ur));
  lower = _mm_packus_epi16(_mm_unpacklo_epi16(ll, lr), _mm_unpackhi_epi16(ll, lr));
}

inline __m128i AlphaOf(const uint8_t* a)
{
  return a ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)) : _mm_set1_epi8(-1);
}

void UpsampleRowsSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u0, const uint8_t* v0, const uint8_t* u1,
                      const uint8_t* v1, const uint8_t* a0, const uint8_t* a1, int width, uint8_t* out0, uint8_t* out1)
{
  // Pixel pairs (2x - 1, 2x) for x = 1 .. (width - 1) / 2; eight of them a step.
  const int pairs = (width - 1) >> 1;
  int x = 1;
  for (; x + 7 <= pairs; x += 8) {
    __m128i uu, ul, vu, vl;
    Upsample16(u0 + x, u1 + x, uu, ul);
    Upsample16(v0 + x, v1 + x, vu, vl);
    const int px = 2 * x - 1;
    YuvToBgra16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + px)), uu, vu, AlphaOf(a0 ? a0 + px : nullptr),
                out0 + px * 4);
    if (y1)
      YuvToBgra16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + px)), ul, vl, AlphaOf(a1 ? a1 + px : nullptr),
                  out1 + px * 4);
  }
  // Pixel 0, the pairs left and the last pixel of an even width, and
  // their alpha.
  const int done = 2 * x - 1;
  UpsampleRow(y0, u0, v0, u1, v1, width, x, out0);
  SetAlpha(a0, 1, out0);
  SetAlpha(a0 ? a0 + done : nullptr, width - done, out0 + done * 4);
  if (y1) {
    UpsampleRow(y1, u1, v1, u0, v0, width, x, out1);
    SetAlpha(a1, 1, out1);
    SetAlpha(a1 ? a1 + done : nullptr, width - done, out1 + done * 4);
  }
}

// ---------------------------------------------------------------------------
// Lossless inverse transforms, SSE2

inline __m128i Load4(const uint32_t* p)
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store4(uint32_t* p, __m128i v)
{
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The per-byte average rounded down: the rounded-up one less the low bit of
// the sum.
inline __m128i Average2x4(__m128i a, __m128i b)
{
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i Pixel(uint32_t v)
{
  return _mm_cvtsi32_si128(int(v));
}

inline uint32_t Word(__m128i v)
{
  return uint32_t(_mm_cvtsi128_si32(v));
}

// A pixel's channels as 16-bit lanes 0-3.
inline __m128i Wide(uint32_t v)
{
  return _mm_unpacklo_epi8(Pixel(v), _mm_setzero_si128());
}

// Pixels x0 .. x1 - 1 of a row (x0 >= 1) with one prediction mode; Above is
// the row above, whose element x1 is, at the end of the row, the first
// pixel of this one (the top-right neighbour of the last pixel).
void PredictSpanSse2(int mode, uint32_t* row, const uint32_t* above, int x0, int x1)
{
  int x = x0;
  // Modes without the left neighbour: four pixels a step.
  auto vector = [&](auto predict) {
    for (; x + 4 <= x1; x += 4)
      Store4(row + x, _mm_add_epi8(Load4(row + x), predict(x)));
  };
  switch (mode) {
  case 2:
    vector([&](int i) { return Load4(above + i); });
    break;
  case 3:
    vector([&](int i) { return Load4(above + i + 1); });
    break;
  case 4:
    vector([&](int i) { return Load4(above + i - 1); });
    break;
  case 8:
    vector([&](int i) { return Average2x4(Load4(above + i - 1), Load4(above + i)); });
    break;
  case 9:
    vector([&](int i) { return Average2x4(Load4(above + i), Load4(above + i + 1)); });
    break;
  case 0:
  case 14:
  case 15:
    vector([&](int) { return _mm_set1_epi32(int(0xFF000000u)); });
    break;
  case 1: {
    // A running sum of four pixels a step.
    x += int(RunningSumUnits4(reinterpret_cast<uint8_t*>(row + x), size_t(x1 - x), row[x - 1]));
    for (; x < x1; ++x)
      row[x] = AddPixels(row[x], row[x - 1]);
    return;
  }
  case 11: {
    // The neighbour nearer in the sum of channel differences.
    uint32_t left = row[x - 1];
    for (; x < x1; ++x) {
      const __m128i t = Pixel(above[x]), tl = Pixel(above[x - 1]);
      const int pl = _mm_cvtsi128_si32(_mm_sad_epu8(t, tl));
      const int pt = _mm_cvtsi128_si32(_mm_sad_epu8(Pixel(left), tl));
      left = Word(_mm_add_epi8(Pixel(row[x]), pl < pt ? Pixel(left) : t));
      row[x] = left;
    }
    return;
  }
  case 12: {
    // left + top - top-left per channel, clamped: top - top-left is split
    // into its positive and its negative part, so that from one pixel to
    // the next there are only a saturating add, a saturating subtract and
    // the residual's add (the parts of four pixels are made at once).
    __m128i left = Pixel(row[x - 1]);
    auto step = [&](__m128i up, __m128i down, __m128i residual) {
      left = _mm_add_epi8(_mm_subs_epu8(_mm_adds_epu8(left, up), down), residual);
      return left;
    };
    for (; x + 4 <= x1; x += 4) {
      const __m128i t = Load4(above + x), tl = Load4(above + x - 1), r = Load4(row + x);
      const __m128i up = _mm_subs_epu8(t, tl), down = _mm_subs_epu8(tl, t);
      const __m128i p0 = step(up, down, r);
      const __m128i p1 = step(_mm_srli_si128(up, 4), _mm_srli_si128(down, 4), _mm_srli_si128(r, 4));
      const __m128i p2 = step(_mm_srli_si128(up, 8), _mm_srli_si128(down, 8), _mm_srli_si128(r, 8));
      const __m128i p3 = step(_mm_srli_si128(up, 12), _mm_srli_si128(down, 12), _mm_srli_si128(r, 12));
      Store4(row + x, _mm_unpacklo_epi64(_mm_unpacklo_epi32(p0, p1), _mm_unpacklo_epi32(p2, p3)));
    }
    for (; x < x1; ++x) {
      const __m128i t = Pixel(above[x]), tl = Pixel(above[x - 1]);
      row[x] = Word(step(_mm_subs_epu8(t, tl), _mm_subs_epu8(tl, t), Pixel(row[x])));
    }
    return;
  }
  case 13: {
    // a = average(left, top); a + (a - top-left) / 2, the division rounding
    // towards zero, clamped.
    const __m128i zero = _mm_setzero_si128();
    __m128i left = Wide(row[x - 1]);
    for (; x < x1; ++x) {
      const __m128i a = _mm_srli_epi16(_mm_add_epi16(left, Wide(above[x])), 1);
      const __m128i d = _mm_sub_epi16(a, Wide(above[x - 1]));
      const __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
      const __m128i pred = _mm_packus_epi16(_mm_add_epi16(a, half), zero);
      const __m128i v = _mm_add_epi8(Pixel(row[x]), pred);
      row[x] = Word(v);
      left = _mm_unpacklo_epi8(v, zero);
    }
    return;
  }
  default: {
    // The averaging modes that chain through the left pixel, which stays in
    // a register.
    uint32_t left = row[x - 1];
    auto chain = [&](auto predict) {
      for (; x < x1; ++x) {
        left = AddPixels(row[x], predict(left, above + x));
        row[x] = left;
      }
    };
    switch (mode) {
    case 5:
      chain([](uint32_t l, const uint32_t* a) { return Average2(Average2(l, a[1]), a[0]); });
      break;
    case 6:
      chain([](uint32_t l, const uint32_t* a) { return Average2(l, a[-1]); });
      break;
    case 7:
      chain([](uint32_t l, const uint32_t* a) { return Average2(l, a[0]); });
      break;
    case 10:
      chain([](uint32_t l, const uint32_t* a) { return Average2(Average2(l, a[-1]), Average2(a[0], a[1])); });
      break;
    default:
      break;
    }
    return;
  }
  }
  // The rest of the span.
  for (; x < x1; ++x)
    row[x] = AddPixels(row[x], Predict(mode, row + x, int(row - above)));
}

void InversePredictorSse2(uint32_t* data, int w, int h, const uint32_t* modeImage, int bits)
{
  const int bw = DivRoundUp(w, bits);
  data[0] = AddPixels(data[0], 0xFF000000u);
  PredictSpanSse2(1, data, data, 1, w);
  for (int y = 1; y < h; ++y) {
    uint32_t* row = data + size_t(y) * w;
    const uint32_t* above = row - w;
    row[0] = AddPixels(row[0], above[0]);
    const uint32_t* modes = modeImage + size_t(y >> bits) * bw;
    for (int x = 1; x < w;) {
      const int end = std::min(w, ((x >> bits) + 1) << bits);
      PredictSpanSse2(int((modes[x >> bits] >> 8) & 0xf), row, above, x, end);
      x = end;
    }
  }
}

// The cross-colour deltas of four pixels with the multipliers of Element:
// (m * c) >> 5 of signed bytes as the high half of (c << 8) * (m << 3).
void InverseCrossColorSse2(uint32_t* data, int w, int h, const uint32_t* elements, int bits)
{
  const int bw = DivRoundUp(w, bits);
  const __m128i greenMask = _mm_set1_epi32(0x0000ff00), lowBytes = _mm_set1_epi32(0x00ff00ff);
  const __m128i blueMask = _mm_set1_epi32(0x000000ff);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = data + size_t(y) * w;
    const uint32_t* elems = elements + size_t(y >> bits) * bw;
    for (int x = 0; x < w;) {
      const int end = std::min(w, ((x >> bits) + 1) << bits);
      const uint32_t e = elems[x >> bits];
      const int g2r = int8_t(e), g2b = int8_t(e >> 8), r2b = int8_t(e >> 16);
      // Lanes: low half of each pixel for blue, high half for red.
      const __m128i mulGreen = _mm_set1_epi32(int((uint32_t(uint16_t(g2r * 8)) << 16) | uint16_t(g2b * 8)));
      const __m128i mulRed = _mm_set1_epi32(int(uint16_t(r2b * 8)));
      for (; x + 4 <= end; x += 4) {
        __m128i v = Load4(row + x);
        const __m128i g = _mm_and_si128(v, greenMask); // green << 8 in the low half
        const __m128i gg = _mm_or_si128(g, _mm_slli_epi32(g, 16));
        v = _mm_add_epi8(v, _mm_and_si128(_mm_mulhi_epi16(gg, mulGreen), lowBytes));
        const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 8), greenMask); // new red << 8 in the low half
        v = _mm_add_epi8(v, _mm_and_si128(_mm_mulhi_epi16(r, mulRed), blueMask));
        Store4(row + x, v);
      }
      for (; x < end; ++x) {
        const uint32_t argb = row[x];
        const uint8_t green = uint8_t(argb >> 8);
        const uint8_t red = uint8_t(((argb >> 16) & 0xff) + ColorDelta(uint8_t(e), green));
        const uint8_t blue =
            uint8_t((argb & 0xff) + ColorDelta(uint8_t(e >> 8), green) + ColorDelta(uint8_t(e >> 16), red));
        row[x] = (argb & 0xFF00FF00u) | (uint32_t(red) << 16) | blue;
      }
    }
  }
}

void AddGreenSse2(uint32_t* data, size_t count)
{
  size_t i = 0;
  const __m128i mask = _mm_set1_epi32(0xff);
  for (; i + 4 <= count; i += 4) {
    const __m128i v = Load4(data + i);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(v, 8), mask);
    Store4(data + i, _mm_add_epi8(v, _mm_or_si128(g, _mm_slli_epi32(g, 16))));
  }
  AddGreenPortable(data + i, count - i);
}

// A running byte sum over 16 lanes, each lane adding those before it.
inline __m128i PrefixSum16(__m128i v)
{
  v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
  v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
  return _mm_add_epi8(v, _mm_slli_si128(v, 8));
}

// A row whose values add their left neighbour, Carry the value before the
// first: 16 at a step as running sums.
inline void AddLeftRow(uint8_t* row, int from, int width)
{
  int x = from;
  __m128i carry = _mm_set1_epi8(char(row[x - 1]));
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_add_epi8(PrefixSum16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x))), carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), v);
    carry = _mm_set1_epi8(char(row[x + 15]));
  }
  for (; x < width; ++x)
    row[x] = uint8_t(row[x] + row[x - 1]);
}

void UnfilterAlphaSse2(uint8_t* a, int width, int height, int filter)
{
  if (width > 1)
    AddLeftRow(a, 1, width);
  for (int y = 1; y < height; ++y) {
    uint8_t* row = a + size_t(y) * width;
    const uint8_t* above = row - width;
    if (filter == 2) {
      int x = 0;
      for (; x + 16 <= width; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                         _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x))));
      for (; x < width; ++x)
        row[x] = uint8_t(row[x] + above[x]);
      continue;
    }
    row[0] = uint8_t(row[0] + above[0]);
    if (filter == 1) {
      if (width > 1)
        AddLeftRow(row, 1, width);
      continue;
    }
    // Gradient: left + above - above-left clamped, a chain through the left.
    int left = row[0];
    for (int x = 1; x < width; ++x) {
      const int pred = Clamp255(left + above[x] - above[x - 1]);
      left = uint8_t(row[x] + pred);
      row[x] = uint8_t(left);
    }
  }
}

void GreenBytesSse2(const uint32_t* argb, size_t count, uint8_t* out)
{
  size_t i = 0;
  const __m128i mask = _mm_set1_epi32(0xff);
  for (; i + 16 <= count; i += 16) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm_and_si128(_mm_srli_epi32(Load4(argb + i + 4 * k), 8), mask);
    const __m128i lo = _mm_packs_epi32(v[0], v[1]), hi = _mm_packs_epi32(v[2], v[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  GreenBytesPortable(argb + i, count - i, out + i);
}

const TWebPDsp Sse2Dsp = {
    IdctAddSse2,           IdctAdd2Sse2,     DcAddSse2,         DcAdd2Sse2,       TrueMotionSse2,
    FilterLumaSse2,        FilterChromaSse2, FilterSimpleSse2,  UpsampleRowsSse2, InversePredictorSse2,
    InverseCrossColorSse2, AddGreenSse2,     UnfilterAlphaSse2, GreenBytesSse2};

#endif

} // namespace

TWebPEdgeLimits WebPEdgeLimits(int Level, int Sharpness)
{
  int interior = Level;
  if (Sharpness) {
    interior >>= Sharpness > 4 ? 2 : 1;
    if (interior > 9 - Sharpness)
      interior = 9 - Sharpness;
  }
  if (interior < 1)
    interior = 1;
  return {interior, (Level + 2) * 2 + interior, Level * 2 + interior, Level >= 40 ? 2 : Level >= 15 ? 1 : 0};
}

const TWebPDsp& WebPDsp(TImageSimdLevel Level)
{
#if defined(__x86_64__)
  if (Level >= isSse2)
    return Sse2Dsp;
#endif
  (void)Level;
  return PortableDsp;
}
