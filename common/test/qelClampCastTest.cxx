/*
 * Checks a cast from double that brings out-of-range values to the nearest limit of the target
 * type instead of overflowing. Integer targets drop the fraction first and turn NaN into 0, while
 * floating targets let NaN and infinities through.
 */
#include "qelClampCast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

TEST(ClampCast, IntegersTruncateTowardZeroAndClamp)
{
  EXPECT_EQ(qel::ClampCast<short>(3.7), 3);
  EXPECT_EQ(qel::ClampCast<short>(-3.7), -3);
  // 255.9 truncates to 255 and needs no clamping, whereas 256.0 is the first value beyond the
  // range.
  EXPECT_EQ(qel::ClampCast<unsigned char>(255.9), 255);
  EXPECT_EQ(qel::ClampCast<unsigned char>(256.0), 255);
  EXPECT_EQ(qel::ClampCast<unsigned char>(-0.5), 0);
  EXPECT_EQ(qel::ClampCast<unsigned char>(-300.0), 0);
  EXPECT_EQ(qel::ClampCast<signed char>(-128.9), -128);
  EXPECT_EQ(qel::ClampCast<int>(2147483647.5), 2147483647);
  EXPECT_EQ(qel::ClampCast<int>(-1e300), std::numeric_limits<int>::lowest());
  // 2^63 and 2^64 are the doubles nearest the 64-bit limits.
  EXPECT_EQ(qel::ClampCast<long>(9223372036854775808.0), std::numeric_limits<long>::max());
  // This is 2^63 - 1024, the largest double below 2^63: it must come through exactly and not be
  // clamped.
  EXPECT_EQ(qel::ClampCast<long>(9223372036854774784.0), 9223372036854774784L);
  EXPECT_EQ(qel::ClampCast<unsigned long>(18446744073709551616.0), std::numeric_limits<unsigned long>::max());
  EXPECT_EQ(qel::ClampCast<unsigned long>(1e300), std::numeric_limits<unsigned long>::max());
}

TEST(ClampCast, IntegersTakeNaNAsZeroAndInfinitiesAsLimits)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(qel::ClampCast<int>(nan), 0);
  EXPECT_EQ(qel::ClampCast<unsigned short>(nan), 0);
  EXPECT_EQ(qel::ClampCast<int>(inf), std::numeric_limits<int>::max());
  EXPECT_EQ(qel::ClampCast<int>(-inf), std::numeric_limits<int>::lowest());
  EXPECT_EQ(qel::ClampCast<unsigned int>(-inf), 0u);
}

TEST(ClampCast, FloatsClampFiniteValuesOnly)
{
  const double inf = std::numeric_limits<double>::infinity();
  // 1e39 is finite but above the largest float, about 3.4e38, so it becomes that limit and not
  // infinity.
  EXPECT_EQ(qel::ClampCast<float>(1e39), std::numeric_limits<float>::max());
  EXPECT_EQ(qel::ClampCast<float>(-1e39), std::numeric_limits<float>::lowest());
  EXPECT_EQ(qel::ClampCast<float>(0.1), 0.1f);
  EXPECT_EQ(qel::ClampCast<float>(inf), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(qel::ClampCast<float>(std::nan(""))));
  EXPECT_EQ(qel::ClampCast<double>(-1e300), -1e300);
  EXPECT_TRUE(std::isnan(qel::ClampCast<double>(std::nan(""))));
}

} // namespace
