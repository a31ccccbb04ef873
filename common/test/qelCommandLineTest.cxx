#include "qelCommandLine.h"

#include <gtest/gtest.h>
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

INSTANTIATE_TEST_SUITE_P(Cases, UnsignedOption,
                         ::testing::Values(UnsignedCase{ "7", true, 7 }, UnsignedCase{ "0", true, 0 },
                                           UnsignedCase{ "4294967295", true, 4294967295u },
                                           UnsignedCase{ "-1", false, 0 }, UnsignedCase{ " -3", false, 0 },
                                           UnsignedCase{ "abc", false, 0 }, UnsignedCase{ "4294967296", false, 0 }));

} // namespace
