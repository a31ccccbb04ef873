#include "qelRelabelImages.hxx"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

struct ListCase
{
  const char *        name;
  const char *        text;
  int                 count;
  std::vector<double> numbers;
};

void
PrintTo(const ListCase & c, std::ostream * os)
{
  *os << c.name;
}

class LabelList : public ::testing::TestWithParam<ListCase>
{
};

TEST_P(LabelList, CountAndNumbers)
{
  const ListCase & c = GetParam();
  EXPECT_EQ(qel::RelabelImagesBase::countFloatsInString(c.text), c.count);
  const auto numbers = qel::RelabelImagesBase::getFloatString(c.text);
  if (c.count < 0)
  {
    EXPECT_FALSE(numbers);
    return;
  }
  ASSERT_TRUE(numbers);
  EXPECT_EQ(*numbers, c.numbers);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, LabelList,
  ::testing::Values(ListCase{ "empty", "", -1, {} }, ListCase{ "blank", " \t\n", -1, {} },
                    ListCase{ "three", "1 2 3", 3, { 1, 2, 3 } }, ListCase{ "spaced", "  1.5e2\t-3  ", 2, { 150, -3 } },
                    // A number followed by anything but white space ends the list.
                    ListCase{ "comma", "1,2", 1, { 1 } }, ListCase{ "glued_letter", "1x 2", 1, { 1 } },
                    // So does text that is no number.
                    ListCase{ "word_between", "1 x 2", 1, { 1 } }, ListCase{ "word", "word", 0, {} },
                    ListCase{ "negative", "-3.7", 1, { -3.7 } }, ListCase{ "hexadecimal", "0x10 +4", 2, { 16, 4 } }),
  [](const auto & info) { return std::string(info.param.name); });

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
  EXPECT_FALSE(bytes.Find(255, label));
  EXPECT_FALSE(bytes.Find(0, label));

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

  const qel::detail::LabelMap<long> longs({ 5e9 }, { -5e9 });
  long                              l = 0;
  EXPECT_TRUE(longs.Find(5000000000L, l));
  EXPECT_EQ(l, -5000000000L);
}

} // namespace
