// The engine's picture decoders registered with the canvas: GIF, APNG and
// animated WebP for its animated-image loading, still WebP and the
// still-image fallback for its still pictures.
#pragma once

// Registers the GIF and APNG decoders with the canvas's animated-image
// loading; called once at start-up.
void InitGifDecode();
// Registers animated WebP, the still WebP decoder and the fallback decoding
// with the canvas; called once at start-up beside InitGifDecode.
void InitWebPDecode();
