/*
 * Wraps the GIF, APNG, WebP and fallback decoders in the function shapes the canvas registers.
 * Animation decoders come as a pair, a format test and a load, each opening its own stream over
 * the bytes, so the test does not move the load's position. Still decoders copy their pixels into
 * the caller's buffer and free the decoder's own.
 */
#include "Vantrel/image/Vantrel.ImageDecoders.h"

#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/image/Vantrel.ApngDecode.h"
#include "Vantrel/image/Vantrel.GifDecode.h"
#include "Vantrel/image/Vantrel.StillImage.h"
#include "Vantrel/image/Vantrel.WebP.Canvas.h"

namespace {

// The animation decoders as the canvas's animated-image loading takes them:
// a test and a decoding over the picture's bytes.
template <bool (*Test)(TVantrelByteStream*)> bool Accepts(TByteSpan data)
{
  TVantrelByteStream s(data);
  return Test(&s);
}

// The decoder is a template argument, so each instance is a plain function that can be registered
// without any state.
template <bool (*Decode)(TVantrelByteStream*, TVantrelRawAnimation&)>
TVantrelAnimatedImage* Load(TVantrelCanvas& canvas, TByteSpan data)
{
  TVantrelByteStream s(data);
  TVantrelRawAnimation raw;
  if (!Decode(&s, raw))
    return nullptr;
  return BuildAnimatedImage(canvas, raw);
}

// The still decoders as the canvas takes them: WebP and the fallback.
bool StillWebP(TByteSpan data, TBytes& pixels, int32_t& width, int32_t& height, int32_t& stride)
{
  uint8_t* px = nullptr;
  // The WebP decoder takes its length as int32_t, so larger data is refused before the cast.
  if (data.size() > 2147483647u || !DecodeWebPPremultiplied(data.data(), int32_t(data.size()), width, height, px))
    return false;
  pixels.assign(px, px + size_t(width) * size_t(height) * 4);
  FreeDecodedPixels(px);
  stride = width * 4;
  return true;
}

bool StillFallback(TByteSpan data, TBytes& pixels, int32_t& width, int32_t& height, int32_t& stride)
{
  TVantrelByteStream s(data);
  uint8_t* px = nullptr;
  if (!DecodeImageStream(&s, px, width, height, stride))
    return false;
  // Copies whole rows by the stride the decoder reported, which need not be taken as width x 4.
  pixels.assign(px, px + size_t(stride) * size_t(height));
  FreeDecodedPixels(px);
  return true;
}

} // namespace

void InitGifDecode()
{
  RegisterAnimationDecoder(akGif, {Accepts<IsGifStream>, Load<DecodeGif>});
  RegisterAnimationDecoder(akApng, {Accepts<IsApngStream>, Load<DecodeApng>});
}

void InitWebPDecode()
{
  RegisterAnimationDecoder(akWebP, {Accepts<IsAnimatedWebPStream>, Load<DecodeAnimatedWebP>});
  RegisterStillImageDecoder(sdkWebP, StillWebP);
  RegisterStillImageDecoder(sdkFallback, StillFallback);
}
