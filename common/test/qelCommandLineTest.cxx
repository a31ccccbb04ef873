/*
 * Checks how numbers given as command line text are read: through a TCLAP option that takes
 * unsigned values only, and through two functions for positional arguments that report success and
 * store the number through a reference. In both, text that is only partly a number is refused.
 */
#include "qelCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <tclap/CmdLine.h>

namespace
{

struct UnsignedCase
{
  const char * text;
  bool         accepted;
  unsigned int value;
};

class UnsignedOption : public ::testing::TestWithParam<UnsignedCase>
{
};

TEST_P(UnsignedOption, NegativeNumbersRefused)
{
  const UnsignedCase &                     c = GetParam();
  TCLAP::CmdLine                           cmd("test", ' ', "1");
  TCLAP::ValueArg<qel::Unsigned<unsigned>> count("n", "count", "a count", false, 3, "count", cmd);
  // Without this TCLAP would handle the error itself and exit, and the catch below would never
  // run.
  cmd.setExceptionHandling(false);
  std::vector<std::string> args{ "prog", "-n", c.text };
  try
  {
    cmd.parse(args);
    EXPECT_TRUE(c.accepted);
    EXPECT_EQ(static_cast<unsigned>(count.getValue()), c.value);
  }
  catch (const TCLAP::ArgException & e)
  {
    EXPECT_FALSE(c.accepted);
    EXPECT_EQ(e.error(), std::string("Couldn't read argument value from string '") + c.text + "'");
  }
}

// The blank before -3 shows that looking for a minus sign in the first character is not enough.
// 4294967296 is 2^32, one more than a 32-bit unsigned holds.
INSTANTIATE_TEST_SUITE_P(Cases, UnsignedOption,
                         ::testing::Values(UnsignedCase{ "7", true, 7 }, UnsignedCase{ "0", true, 0 },
                                           UnsignedCase{ "4294967295", true, 4294967295u },
                                           UnsignedCase{ "-1", false, 0 }, UnsignedCase{ " -3", false, 0 },
                                           UnsignedCase{ "abc", false, 0 }, UnsignedCase{ "4294967296", false, 0 }));

TEST(PositionalNumbers, OnlyWholeTextIsANumber)
{
  struct Case
  {
    const char * text;
    bool         whole;
    int          wholeValue;
    bool         finite;
    float        finiteValue;
  } cases[] = {
    { "12", true, 12, true, 12.0f },  { " -7 ", true, -7, true, -7.0f },  { "+3", true, 3, true, 3.0f },
    { "2.5", false, 0, true, 2.5f },  { "1e3", false, 0, true, 1000.0f }, { "x", false, 0, false, 0.0f },
    { "", false, 0, false, 0.0f },    { "2abc", false, 0, false, 0.0f },  { "99999999999", false, 0, true, 1e11f },
    { "inf", false, 0, false, 0.0f }, { "nan", false, 0, false, 0.0f },   { "1e39", false, 0, false, 0.0f },
  };
  for (const Case & c : cases)
  {
    int    i = -1;
    float  f = -1.0f;
    double d = -1.0;
    // 99999999999 is too large for an int but fits a float, so the two functions differ on it.
    EXPECT_EQ(qel::ParseWholeNumber(c.text, i), c.whole) << c.text;
    EXPECT_EQ(qel::ParseFiniteNumber(c.text, f), c.finite) << c.text;
    // A double takes what a float takes, and more: 1e39 is within its range.
    EXPECT_EQ(qel::ParseFiniteNumber(c.text, d), c.finite || std::string(c.text) == "1e39") << c.text;
    // The stored value is checked only after success; nothing is asked of it after a refusal.
    if (c.whole)
    {
      EXPECT_EQ(i, c.wholeValue) << c.text;
    }
    if (c.finite)
    {
      EXPECT_EQ(f, c.finiteValue) << c.text;
    }
  }
}

} // namespace
