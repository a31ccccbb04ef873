/*
 * Checks LabelMap directly, without image files: first the table used for 8- and 16-bit integers,
 * then the hash map used for the other pixel types.
 */
#include "qelRelabelImages.hxx"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

TEST(LabelMap, LastMatchWinsAndOutputLabelsAreClamped)
{
  // A table indexed by value for 8-bit pixels.
  const qel::detail::LabelMap<unsigned char> bytes({ 1, 2, 1, 300, 2.5, -1 }, { 10, 20, 30, 40, 50, 400 });
  unsigned char                              label = 0;
  EXPECT_TRUE(bytes.Find(1, label));
  EXPECT_EQ(label, 30);
  EXPECT_TRUE(bytes.Find(2, label));
  EXPECT_EQ(label, 20);
  // 300, 2.5 and -1 equal no 8-bit value.
  EXPECT_FALSE(bytes.Find(44, label));
  // 255 is what -1 would become if it wrapped around, as 44 is for 300 (300 - 256), so these two
  // look-ups fail the test if the range check is lost.
  EXPECT_FALSE(bytes.Find(255, label));
  EXPECT_FALSE(bytes.Find(0, label));

  // -3.7 is cut toward zero to -3, and 1e6 is held at the largest short.
  const qel::detail::LabelMap<short> shorts({ -7, 7 }, { -3.7, 1e6 });
  short                              s = 0;
  EXPECT_TRUE(shorts.Find(-7, s));
  EXPECT_EQ(s, -3);
  EXPECT_TRUE(shorts.Find(7, s));
  EXPECT_EQ(s, std::numeric_limits<short>::max());
}

TEST(LabelMap, FloatValuesMatchExactly)
{
  const double                       nan = std::numeric_limits<double>::quiet_NaN();
  const qel::detail::LabelMap<float> floats({ 2.5, 0.1, -0.0, nan, 2.5 }, { 1, 2, 3, 4, 5 });
  float                              label = 0;
  EXPECT_TRUE(floats.Find(2.5f, label));
  EXPECT_EQ(label, 5.0f);
  // The float nearest 0.1 is not the double 0.1.
  EXPECT_FALSE(floats.Find(0.1f, label));
  EXPECT_TRUE(floats.Find(0.0f, label));
  EXPECT_EQ(label, 3.0f);
  EXPECT_FALSE(floats.Find(std::nanf(""), label));

  // 5e9 does not fit in 32 bits, so this case needs a 64-bit long.
  const qel::detail::LabelMap<long> longs({ 5e9 }, { -5e9 });
  long                              l = 0;
  EXPECT_TRUE(longs.Find(5000000000L, l));
  EXPECT_EQ(l, -5000000000L);
}

} // namespace
