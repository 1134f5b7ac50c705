"""Encodes a test picture as lossy WebP with several token partitions, a
setting cwebp does not offer, through libwebp's own encoder (ctypes).

usage: webp_partitions.py IN.png OUT.webp LOG2_PARTITIONS QUALITY
"""
import ctypes
import sys

from PIL import Image

ABI = 0x020F


class Config(ctypes.Structure):
    _fields_ = [(name, ctypes.c_float if name in ("quality", "target_PSNR") else ctypes.c_int) for name in (
        "lossless quality method image_hint target_size target_PSNR segments sns_strength filter_strength "
        "filter_sharpness filter_type autofilter alpha_compression alpha_filtering alpha_quality pass "
        "show_compressed preprocessing partitions partition_limit emulate_jpeg_size thread_level low_memory "
        "near_lossless exact use_delta_palette use_sharp_yuv qmin qmax").split()]


WRITER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p)


class Picture(ctypes.Structure):
    _fields_ = [
        ("use_argb", ctypes.c_int), ("colorspace", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("y", ctypes.c_void_p), ("u", ctypes.c_void_p), ("v", ctypes.c_void_p),
        ("y_stride", ctypes.c_int), ("uv_stride", ctypes.c_int), ("a", ctypes.c_void_p), ("a_stride", ctypes.c_int),
        ("pad1", ctypes.c_uint32 * 2), ("argb", ctypes.c_void_p), ("argb_stride", ctypes.c_int),
        ("pad2", ctypes.c_uint32 * 3), ("writer", WRITER), ("custom_ptr", ctypes.c_void_p),
        ("extra_info_type", ctypes.c_int), ("extra_info", ctypes.c_void_p), ("stats", ctypes.c_void_p),
        ("error_code", ctypes.c_int), ("progress_hook", ctypes.c_void_p), ("user_data", ctypes.c_void_p),
        ("pad3", ctypes.c_uint32 * 3), ("pad4", ctypes.c_void_p), ("pad5", ctypes.c_void_p),
        ("pad6", ctypes.c_uint32 * 8), ("memory_", ctypes.c_void_p), ("memory_argb_", ctypes.c_void_p),
        ("pad7", ctypes.c_void_p * 2)]


def main():
    src, out, partitions, quality = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    lib = ctypes.CDLL("libwebp.so.7")
    img = Image.open(src).convert("RGB")
    config, pic = Config(), Picture()
    if not lib.WebPConfigInitInternal(ctypes.byref(config), 0, ctypes.c_float(quality), ABI):
        sys.exit("config")
    config.partitions = partitions
    config.segments = 4
    if not lib.WebPPictureInitInternal(ctypes.byref(pic), ABI):
        sys.exit("picture")
    pic.width, pic.height = img.size
    data = img.tobytes()
    if not lib.WebPPictureImportRGB(ctypes.byref(pic), data, img.size[0] * 3):
        sys.exit("import")
    chunks = []

    def write(data, size, picture):
        chunks.append(ctypes.string_at(data, size))
        return 1

    pic.writer = WRITER(write)
    if not lib.WebPEncode(ctypes.byref(config), ctypes.byref(pic)):
        sys.exit("encode %d" % pic.error_code)
    lib.WebPPictureFree(ctypes.byref(pic))
    with open(out, "wb") as f:
        f.write(b"".join(chunks))


main()
