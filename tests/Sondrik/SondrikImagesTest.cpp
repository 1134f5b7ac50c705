// Device classes: the key-to-class map, the resource names, and the icons,
// each decoded by libpng at every size.
#include "Sondrik/Sondrik.Images.h"

#include "Base/Base.Resources.h"
#include "Sondrik/Sondrik.Lang.h"

#include <gtest/gtest.h>

#include <png.h>

#include <map>

// Checks that device type keys map to classes, that classes map to resource names, and that the
// icons behind those names are real pictures. Classes 0 to 7 hold the known type keys and 8 stands
// for an unknown device, so an index from the first test leads to the names in the second and to
// the icon list in the third. The icons are decoded by libpng itself rather than trusted by size
// or name.
TEST(SondrikImages, EveryTypeKeyBelongsToOneKnownClass)
{
  const auto& index = DeviceClassIndex();
  std::map<int32_t, int> perClass;
  for (const char* key : TSondrikLang::Keys) {
    const int32_t c = index.ClassIndexOf(key);
    EXPECT_GE(c, 0) << key;
    EXPECT_LT(c, UnknownDeviceClass) << key;
    ++perClass[c];
  }
  // Number of type keys in each class. Adding a key or moving it to another class changes these
  // counts, so the table has to follow.
  const std::map<int32_t, int> expected = {{0, 13}, {1, 9}, {2, 12}, {3, 6}, {4, 13}, {5, 25}, {6, 14}, {7, 15}};
  EXPECT_EQ(perClass, expected);
  // The match is exact: "printer" in lower case and the empty key both fall to class 8, while
  // "PRINTER" gives 2.
  const std::pair<const char*, int32_t> cases[] = {{"PRINTER", 2}, {"printer", 8}, {"", 8},       {"SONDRIKBOX", 6},
                                                   {"BATTERY", 0}, {"CLOCK", 5},   {"UNKNOWN", 8}};
  for (const auto& [key, c] : cases)
    EXPECT_EQ(index.ClassIndexOf(key), c) << key;
}

TEST(SondrikImages, ClassKeysAndResourceNames)
{
  EXPECT_EQ(TSondrikImageIndexCache::ClassKey(0), "NETWORKING_INFRASTRUCTURE");
  for (int32_t i : {8, 9, -1, 1000})
    EXPECT_EQ(TSondrikImageIndexCache::ClassKey(i), "UNKNOWN_DEVICE") << i;
  EXPECT_EQ(DeviceClassResourceName(5, 24), "SMART_HOME_IOT_24");
  // An index out of range is handled differently here: ClassKey falls back to the unknown class,
  // but the resource name throws.
  EXPECT_THROW(DeviceClassResourceName(9, 16), std::out_of_range);
}

TEST(SondrikImages, EveryIconDecodesAtEverySize)
{
  TSondrikImageList list;
  list.LoadImages();
  ASSERT_EQ(list.Images().size(), size_t(DeviceClassCount));
  EXPECT_EQ(list.Sizes(), (std::vector<int32_t>{16, 20, 24, 28, 32}));
  for (int32_t c = 0; c < DeviceClassCount; ++c) {
    for (size_t s = 0; s < DeviceClassIconSizes.size(); ++s) {
      const TByteSpan data = list.Images()[size_t(c)].Resolutions[s];
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      ASSERT_TRUE(png_image_begin_read_from_memory(&image, data.data(), data.size())) << c << " " << s;
      EXPECT_EQ(image.width, png_uint_32(DeviceClassIconSizes[s]));
      EXPECT_EQ(image.height, png_uint_32(DeviceClassIconSizes[s]));
      // The format must be set between the two read calls, since PNG_IMAGE_SIZE and the decoder
      // both depend on it.
      image.format = PNG_FORMAT_RGBA;
      std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
      ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
      // Not blank: some pixels are drawn, some are transparent.
      size_t opaque = 0, clear = 0;
      // Visits only the alpha bytes: RGBA puts alpha at offset 3 of every four bytes, so a 16 by
      // 16 icon gives 256 values out of 1024 bytes.
      for (size_t p = 3; p < pixels.size(); p += 4) {
        opaque += pixels[p] == 255;
        clear += pixels[p] == 0;
      }
      EXPECT_GT(opaque, 0u) << c << " " << s;
      EXPECT_GT(clear, 0u) << c << " " << s;
    }
    const auto svg = ResourceText("DEVICE_CLASS_" + std::to_string(c) + "_SVG");
    EXPECT_EQ(svg.substr(0, 4), "<svg") << c;
  }
}
