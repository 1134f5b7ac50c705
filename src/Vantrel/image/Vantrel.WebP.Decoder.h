// Still WebP images held in memory: the RIFF container, the lossy key-frame
// bitstream ("VP8 ", decoded after RFC 6386), the lossless bitstream ("VP8L")
// and the alpha plane of lossy images ("ALPH"). Integer arithmetic only, no
// shared state; every buffer handed out comes zero-filled from malloc's family
// and is released with std::free (FreeDecodedPixels).
#pragma once

#include <cstddef>
#include <cstdint>

// The largest image any decoder here accepts, in pixels.
constexpr int64_t kWebPMaxPixels = 67108864;

// Decodes a still WebP file into width x height x 4 bytes B, G, R, A with
// straight alpha, rows top-down without padding; nullptr on any failure (the
// size outputs are then not meaningful). A "VP8L" chunk anywhere wins over a
// "VP8 " chunk; an animated file (bitstreams inside "ANMF") gives nullptr.
uint8_t* DecodeWebP(const uint8_t* Data, size_t Length, int32_t& Width, int32_t& Height);

// Decodes a "VP8L" chunk payload into width x height x 4 bytes R, G, B, A.
bool DecodeVP8L(const uint8_t* Data, size_t Length, uint8_t*& Pixels, int32_t& Width, int32_t& Height);

// Decodes an "ALPH" chunk payload for an image of Width x Height into one
// alpha byte a pixel; nullptr when the plane cannot be decoded.
uint8_t* DecodeAlphaPlane(const uint8_t* Data, size_t Length, int32_t Width, int32_t Height);

// The constant tables of the lossy format (RFC 6386): subblock mode
// probabilities by the modes above and left, the probabilities of the token
// probability update flags, and the token probabilities a key frame starts
// with. Public for the stream writer of the tests.
extern const uint8_t kVP8BModeProb[10][10][9];
extern const uint8_t kVP8CoeffUpdateProb[4][8][3][11];
extern const uint8_t kVP8DefaultCoeffProb[4][8][3][11];
