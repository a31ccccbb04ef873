/*
 * Checks the text form of a training data map in both directions, parsing and writing, through
 * streams and through files. In that form optional header lines come first, then pairs of a label
 * line and a values line that ends in row, column and slice coordinates. A table of texts drives
 * one parameterised test, which compares the state after failed reads too, since samples accepted
 * before a fault stay in the map. The other tests cover very long lines, the exact written text, a
 * round trip and paths that cannot be read or written.
 */
#include "qelTestUtils.h"
#include "qelTrainingData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>

namespace
{

using qel::testing::ExceptionDescription;
using qel::testing::ReadFile;

// One expected sample. The text gives the row before the column but the index starts with x, so
// row-20-col-10-sliceindex-5 is expected as { 10, 20, 5 }.
struct Sample
{
  int                label;
  std::vector<float> values;
  std::array<int, 3> index; // x, y, z
};

// One input text and the state a read must leave behind. Table entries that stop before the last
// field get 0 there by aggregate initialization, so damagedLine has to stay last.
struct ReadCase
{
  const char *             name;
  const char *             text;
  bool                     ok;
  // -1 as long as no sample was accepted. 0 is a real dimension, reached by a values line with
  // nothing before its colon.
  int                      dimension;
  // The lines before the first label line, blank ones included; comments and blank lines after it
  // are dropped. A CRLF text keeps its CR here.
  std::vector<std::string> header;
  // The samples accepted before the first fault, in text order; a failed read keeps them.
  std::vector<Sample>      samples;
  // The complete text of the error stream, compared exactly; empty when the read succeeds.
  const char *             messages;
  size_t                   damagedLine; // 0: none
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. A failure then shows the case name instead of a dump of the struct.
void
PrintTo(const ReadCase & c, std::ostream * os)
{
  *os << c.name;
}

// Expected for numbers beyond the range of float: 1e300 becomes infinity and the scan goes on to
// the next value.
const float inf = std::numeric_limits<float>::infinity();

// In NumberWithText the scan takes 3.5, 1000 and -2, stops at abc and does not reach 9, so the
// dimension is 3. In MixedDimensions the first sample fixes the dimension at 2 and the second,
// with 3 values, ends the read; the third is not kept although it has 2 values again.
const ReadCase readCases[] = {
  { "Empty", "", true, -1, {}, {}, "" },
  { "OnlyHeader", "# a\n\n# b\n", true, -1, { "# a", "", "# b" }, {}, "" },
  { "HeaderAndCommentsBetweenSamples",
    "# map\n\n3\n0.5 12:row-20-col-10-sliceindex-5\n# note\n\n4\n\n# x\n1 2:row-1-col-2-sliceindex-3\n",
    true,
    2,
    { "# map", "" },
    { { 3, { 0.5f, 12 }, { 10, 20, 5 } }, { 4, { 1, 2 }, { 2, 1, 3 } } },
    "" },
  { "NoFinalNewline", "1\n7:row-0-col-1-sliceindex-2", true, 1, {}, { { 1, { 7 }, { 1, 0, 2 } } }, "" },
  // A label line without its values line: the samples before it are kept,
  // the map is refused.
  { "LabelLineAtTheEnd",
    "1\n2:row-0-col-0-sliceindex-0\n5\n",
    false,
    1,
    {},
    { { 1, { 2 }, { 0, 0, 0 } } },
    "Failed parsing label line 3 - no values line follows.\n",
    3 },
  { "LabelLineBeforeCommentsAtTheEnd",
    "1\n2:row-0-col-0-sliceindex-0\n5\n# end\n\n",
    false,
    1,
    {},
    { { 1, { 2 }, { 0, 0, 0 } } },
    "Failed parsing label line 3 - no values line follows.\n",
    3 },
  { "ZeroValues", "2\n:row-4-col-5-sliceindex-6\n", true, 0, {}, { { 2, {}, { 5, 4, 6 } } }, "" },
  { "TabsSeparate", "1\n1\t2 \t 3:row-0-col-0-sliceindex-0\n", true, 3, {}, { { 1, { 1, 2, 3 }, { 0, 0, 0 } } }, "" },
  { "LeadingWhiteSpace", "1\n \t1 2:row-0-col-0-sliceindex-0\n", true, 2, {}, { { 1, { 1, 2 }, { 0, 0, 0 } } }, "" },
  { "BlanksBeforeTheColon", "1\n1 2  :row-0-col-0-sliceindex-0\n", true, 2, {}, { { 1, { 1, 2 }, { 0, 0, 0 } } }, "" },
  { "TextAfterCoordinates", "1\n1:row-4-col-5-sliceindex-6 a note\n", true, 1, {}, { { 1, { 1 }, { 5, 4, 6 } } }, "" },
  { "ColonAfterCoordinates",
    "1\n1:row-4-col-5-sliceindex-6 note: x\n2\n3:row-0-col-0-sliceindex-0\n",
    false,
    -1,
    {},
    {},
    "Failed parsing values line 2 - missing coordinates.\n",
    2 },
  { "MissingCoordinate",
    "1\n1:row-4-col-5\n1\n1:row-4-col-x-sliceindex-6\n",
    false,
    -1,
    {},
    {},
    "Failed parsing values line 2 - missing coordinates.\n",
    2 },
  { "MissingColon",
    "1\n1 2 3\n",
    false,
    -1,
    {},
    {},
    "Failed parsing values line 2 - missing colon, the label and values lines do not pair.\n",
    2 },
  { "MixedDimensions",
    "1\n1 2:row-0-col-0-sliceindex-0\n2\n1 2 3:row-0-col-0-sliceindex-0\n3\n1 2:row-0-col-0-sliceindex-0\n",
    false,
    2,
    {},
    { { 1, { 1, 2 }, { 0, 0, 0 } } },
    "Prototypes do not have same dimensions.\n" },
  // A label line without a number (or beyond int) would shift the pairing of
  // every later sample.
  { "LabelWithoutNumber",
    "x\n1\n2:row-0-col-0-sliceindex-0\n",
    false,
    -1,
    {},
    {},
    "Failed parsing label line 1 - no whole number.\n",
    1 },
  { "LabelBeyondInt",
    "# h\n1\n2:row-0-col-0-sliceindex-0\n2147483648\n2:row-0-col-0-sliceindex-0\n",
    false,
    1,
    { "# h" },
    { { 1, { 2 }, { 0, 0, 0 } } },
    "Failed parsing label line 4 - no whole number.\n",
    4 },
  // A sample without its label line: its values line stands where a label
  // line is expected.
  { "ValuesLineForALabel",
    "1\n2:row-0-col-0-sliceindex-0\n3:row-0-col-1-sliceindex-0\n4\n5:row-0-col-2-sliceindex-0\n",
    false,
    1,
    {},
    { { 1, { 2 }, { 0, 0, 0 } } },
    "Failed parsing label line 3 - it is a values line, the label and values lines do not pair.\n",
    3 },
  // CRLF line ends, lines of blanks, tabs or a CR between sample lines, a
  // comment between a label and its values line.
  { "CRLFAndBlankLines",
    "# map\r\n\r\n3\r\n0.5\t12:row-20-col-10-sliceindex-5\r\n \t\r\n\r\n4\r\n# x\r\n1 2:row-1-col-2-sliceindex-3\r\n",
    true,
    2,
    { "# map\r", "\r" },
    { { 3, { 0.5f, 12 }, { 10, 20, 5 } }, { 4, { 1, 2 }, { 2, 1, 3 } } },
    "" },
  { "LabelWithText", " -7 apples\n2:row-0-col-0-sliceindex-0\n", true, 1, {}, { { -7, { 2 }, { 0, 0, 0 } } }, "" },
  // A number followed by other text counts as that number; the scan ends at
  // the first text that is no number.
  { "NumberWithText",
    "1\n3.5kg 1e3 -2 abc 9:row-1-col-2-sliceindex-3\n",
    true,
    3,
    {},
    { { 1, { 3.5f, 1000, -2 }, { 2, 1, 3 } } },
    "" },
  { "NegativeAndSignedCoordinates",
    "1\n0:row--1-col-+2-sliceindex- 3\n",
    true,
    1,
    {},
    { { 1, { 0 }, { 2, -1, 3 } } },
    "" },
  { "CoordinateBeyondInt",
    "1\n0:row-99999999999-col-0-sliceindex-0\n",
    false,
    -1,
    {},
    {},
    "Failed parsing values line 2 - missing coordinates.\n",
    2 },
  { "ValuesBeyondFloat",
    "1\n1e300 -1e300 inf:row-0-col-0-sliceindex-0\n",
    true,
    3,
    {},
    { { 1, { inf, -inf, inf }, { 0, 0, 0 } } },
    "" },
  // Only the last colon starts the coordinates.
  { "ColonInValues", "1\n1:2 3:row-0-col-0-sliceindex-0\n", true, 2, {}, { { 1, { 1, 3 }, { 0, 0, 0 } } }, "" },
};

class TrainingDataRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(TrainingDataRead, Text)
{
  const ReadCase &   c = GetParam();
  std::istringstream in(c.text);
  std::ostringstream errors;
  TrainingData       map;
  // Not an ASSERT: a refused text must still pass the comparisons below, which cover what a failed
  // read leaves in the map.
  EXPECT_EQ(map.read(in, errors), c.ok);
  EXPECT_EQ(errors.str(), c.messages);
  EXPECT_EQ(map.damagedLine, c.damagedLine);
  EXPECT_EQ(map.dimension, c.dimension);
  EXPECT_EQ(map.header, c.header);
  // The loop indexes both lists with the same i, so a different count has to end the test here.
  ASSERT_EQ(map.prototypes.size(), c.samples.size());
  for (size_t i = 0; i < c.samples.size(); ++i)
  {
    EXPECT_EQ(map.prototypes[i].label, c.samples[i].label) << "sample " << i;
    EXPECT_EQ(map.prototypes[i].values, c.samples[i].values) << "sample " << i;
    EXPECT_EQ(map.prototypes[i].index, c.samples[i].index) << "sample " << i;
  }
  // A successful read gives each value position a weight of 1; a failed one leaves no weights,
  // even if a dimension was already fixed. The test for a positive dimension also keeps -1 from
  // being cast to a huge size.
  const size_t weights = c.ok && c.dimension > 0 ? static_cast<size_t>(c.dimension) : 0;
  EXPECT_EQ(map.weights, std::vector<float>(weights, 1.0f));
}

// The case names become test names, so they must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, TrainingDataRead, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase> & info) { return info.param.name; });

TEST(TrainingData, LongLinesAndManyValues)
{
  std::string line;
  for (int i = 0; i < 100000; ++i)
  {
    // Tabs and blanks alternate as separators. The last index is odd, so a tab stands before the
    // colon and must not count as one more value.
    line += std::to_string(i % 997) + (i % 2 ? "\t" : " ");
  }
  std::istringstream in("# " + std::string(200000, 'h') + "\n7\n" + line + ":row-1-col-2-sliceindex-3\n");
  std::ostringstream errors;
  TrainingData       map;
  ASSERT_TRUE(map.read(in, errors));
  // 200000 letters plus the two characters of "# ".
  EXPECT_EQ(map.header[0].size(), 200002u);
  ASSERT_EQ(map.prototypes.size(), 1u);
  ASSERT_EQ(map.prototypes[0].values.size(), 100000u);
  // 99999 % 997 is 299; whole numbers this small are exact in float, so equality is enough.
  EXPECT_EQ(map.prototypes[0].values[99999], 99999 % 997);
}

TEST(TrainingData, WritesTheConvention)
{
  TrainingData map;
  // The dimension is not set and the samples differ in length: the text comes from the header and
  // the samples alone.
  map.header = { "# kept", "" };
  map.prototypes.resize(3);
  map.prototypes[0].label = 3;
  map.prototypes[0].values = { 0.5f, 12.0f };
  map.prototypes[0].index = { { 10, 20, 5 } };
  map.prototypes[1].label = -2;
  // The second entry is the row, hence "row--1-col-4" below. This sample has no values, so its
  // line starts with the colon.
  map.prototypes[1].index = { { 4, -1, 0 } };
  map.prototypes[2].label = 0;
  // Six significant digits, "%g": shortest of fixed and exponent notation.
  map.prototypes[2].values = { 0.123456789f, 1234567.0f, 1e-7f, -0.0f, -2.5e12f };
  std::ostringstream out;
  map.write(out);
  EXPECT_EQ(out.str(), "# kept\n\n"
                       "3\n0.5 12:row-20-col-10-sliceindex-5\n"
                       "-2\n:row--1-col-4-sliceindex-0\n"
                       "0\n0.123457 1.23457e+06 1e-07 -0 -2.5e+12:row-0-col-0-sliceindex-0\n");
}

// Writes 500 samples, reads them back and compares, then writes the result again. The seed is
// fixed, so each run uses the same sequence of random numbers.
TEST(TrainingData, RoundTripThroughAFile)
{
  qel::testing::TemporaryDirectory dir;
  std::mt19937                     random(5);
  std::normal_distribution<float>  value(0.0f, 1000.0f);
  TrainingData                     map;
  map.header = { "# header", "#", "" };
  for (int i = 0; i < 500; ++i)
  {
    SamplePrototype s;
    s.label = i % 7 - 1;
    // Three magnitudes: around 1000, around a thousandth, and whole numbers from 0 to 499.
    s.values = { value(random), value(random) / 1e6f, static_cast<float>(i) };
    s.index = { { i, -i, i * 3 } };
    map.prototypes.push_back(s);
  }
  map.write(dir.File("map.txt"));

  TrainingData back;
  ASSERT_TRUE(back.read(dir.File("map.txt")));
  EXPECT_EQ(back.header, map.header);
  // Found by the read itself; the map that was written had no dimension set.
  EXPECT_EQ(back.dimension, 3);
  ASSERT_EQ(back.prototypes.size(), map.prototypes.size());
  for (size_t i = 0; i < map.prototypes.size(); ++i)
  {
    EXPECT_EQ(back.prototypes[i].label, map.prototypes[i].label);
    EXPECT_EQ(back.prototypes[i].index, map.prototypes[i].index);
    for (size_t j = 0; j < 3; ++j)
    {
      // Six significant digits: at most half a unit in the sixth digit.
      const float v = map.prototypes[i].values[j];
      // The bound is relative because the digits are: for 1.00000 half a unit in the sixth digit
      // is 5e-6. For the value 0 the bound is 0 too, so it must come back exactly.
      EXPECT_NEAR(back.prototypes[i].values[j], v, 5e-6 * std::fabs(v)) << i << " " << j;
    }
  }
  // Written again, the text is the same: six digits survive a round trip.
  back.write(dir.File("again.txt"));
  EXPECT_EQ(ReadFile(dir.File("again.txt")), ReadFile(dir.File("map.txt")));
}

TEST(TrainingData, UnreadableFiles)
{
  qel::testing::TemporaryDirectory dir;
  TrainingData                     map;
  // An unreadable path is reported by the return value, not by an exception. An empty text, by
  // contrast, reads successfully as an empty map.
  EXPECT_FALSE(map.read(dir.File("missing.txt")));
  // A directory opens but does not read: no empty map.
  EXPECT_FALSE(map.read(dir.Path().string()));
}

TEST(TrainingData, UnwritableFileLeavesNothing)
{
  qel::testing::TemporaryDirectory dir;
  TrainingData                     map;
  map.prototypes.resize(1);
  const std::string target = dir.File("nodir/map.txt");
  // rfind with position 0 matches at the start only, so this tests the prefix and leaves open the
  // reason that follows it.
  EXPECT_EQ(ExceptionDescription([&] { map.write(target); }).rfind("Could not write " + target + ": ", 0), 0u);
  // Neither the absent directory nor a partly written file may remain.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

} // namespace
