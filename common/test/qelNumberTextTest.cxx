/*
 * Checks readers that take a number, or a voxel position made of three integers, from the front of
 * a C string. Each reader moves the caller's pointer past what it used and returns whether it
 * succeeded. On failure both the pointer and the outputs must be as they were, which lets a caller
 * try another reading of the same text.
 */
#include "qelNumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{

// A number read at the start of `text`: whether it is one, its value, and the
// text left after it (all of `text` when there is none).
struct NumberCase
{
  const char * text;
  bool         read;
  // A double holds every 32-bit integer exactly, so one table type serves both the integer and the
  // float cases.
  double       value;
  const char * rest;
};

const double inf = std::numeric_limits<double>::infinity();

TEST(ReadInt, AsPercentDInTheIntRange)
{
  // Both ends of the 32-bit range are read, and one step beyond either is refused instead of
  // clamped. A sign must be followed directly by its digits.
  const NumberCase cases[] = {
    { " \t\n-7 apples", true, -7, " apples" },
    { "+12:row", true, 12, ":row" },
    { "2147483647", true, 2147483647.0, "" },
    { "-2147483648x", true, -2147483648.0, "x" },
    { "2147483648", false, 0, "2147483648" },
    { "-2147483649", false, 0, "-2147483649" },
    { "99999999999999999999999", false, 0, "99999999999999999999999" },
    { "- 3", false, 0, "- 3" },
    { "x1", false, 0, "x1" },
    { "", false, 0, "" },
  };
  for (const NumberCase & c : cases)
  {
    SCOPED_TRACE(c.text);
    const char * text = c.text;
    // No row expects 12345, so finding it afterwards shows that a failed read wrote nothing.
    int          value = 12345;
    EXPECT_EQ(qel::ReadInt(text, value), c.read);
    EXPECT_EQ(value, c.read ? c.value : 12345);
    EXPECT_STREQ(text, c.rest);
  }
}

TEST(ReadFloat, AsPercentLgNarrowedToFloat)
{
  // The hexadecimal form 0x1p-2 is 1 times 2 to the power -2, which is 0.25.
  const NumberCase cases[] = {
    { " 3.5kg", true, 3.5, "kg" },
    { "1e3 2", true, 1000.0, " 2" },
    { ".5:row", true, 0.5, ":row" },
    { "0x1p-2", true, 0.25, "" },
    // beyond the float range: infinite, not a wrapped or clamped value
    { "1e300", true, inf, "" },
    { "-1e39", true, -inf, "" },
    { "inf", true, inf, "" },
    { ":row-1", false, 0, ":row-1" },
    { "", false, 0, "" },
  };
  for (const NumberCase & c : cases)
  {
    SCOPED_TRACE(c.text);
    const char * text = c.text;
    float        value = 0.125f;
    EXPECT_EQ(qel::ReadFloat(text, value), c.read);
    EXPECT_EQ(value, c.read ? static_cast<float>(c.value) : 0.125f);
    EXPECT_STREQ(text, c.rest);
  }
}

// Kept out of the table because NaN compares unequal even to itself, so EXPECT_EQ could not check
// it.
TEST(ReadFloat, NotANumber)
{
  const char * text = "nan 1";
  float        value = 0.0f;
  ASSERT_TRUE(qel::ReadFloat(text, value));
  EXPECT_TRUE(std::isnan(value));
  EXPECT_STREQ(text, " 1");
}

struct SuffixCase
{
  const char * text;
  bool         read;
  int          x, y, z;
  const char * rest;
};

TEST(ReadVoxelSuffix, RowIsYColIsX)
{
  // The first hyphen after a key is the separator and a second one is the sign, so row--1 gives y
  // = -1. In the row without a slice index, 1 and 2 are readable, yet x and y must stay 0: the
  // outputs are set together or not at all.
  const SuffixCase cases[] = {
    { ":row-20-col-10-sliceindex-5 ;note", true, 10, 20, 5, " ;note" },
    { ":row--1-col-+2-sliceindex- 3", true, 2, -1, 3, "" },
    { ":row-1-col-2", false, 0, 0, 0, ":row-1-col-2" },
    { ":row-1-col-x-sliceindex-3", false, 0, 0, 0, ":row-1-col-x-sliceindex-3" },
    { ":row-99999999999-col-0-sliceindex-0", false, 0, 0, 0, ":row-99999999999-col-0-sliceindex-0" },
    { "row-1-col-2-sliceindex-3", false, 0, 0, 0, "row-1-col-2-sliceindex-3" },
  };
  for (const SuffixCase & c : cases)
  {
    SCOPED_TRACE(c.text);
    const char * text = c.text;
    int          x = 0, y = 0, z = 0;
    EXPECT_EQ(qel::ReadVoxelSuffix(text, x, y, z), c.read);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(z, c.z);
    EXPECT_STREQ(text, c.rest);
  }
}

} // namespace
