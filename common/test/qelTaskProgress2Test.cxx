#include "qelTaskProgress2.h"
#include "qelTaskProgressTestUtils.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{

using qel::TaskProgress2;
using qel::testing::CoutCapture;
using qel::testing::FakeClock;

// One draw of the line, in place: cursor saved, the text, cursor restored.
std::string
draw(const std::string & text)
{
  return "\33[s" + text + "\33[u";
}

TEST(TaskProgress2, CompletedLineWithPrefixAndSuffix)
{
  FakeClock     clock;
  CoutCapture   capture;
  TaskProgress2 line(1000, true);
  line.SetLinePrefix("  ");
  line.SetLineSuffix("seeds");
  line.InitializeProgress(1000, true);
  EXPECT_EQ(capture.Take(), draw("  000%  ")) << "no estimate at 0 %";

  for (int k = 1; k < 1000; ++k)
  {
    line.IncrementProgress();
  }
  capture.Take();
  clock.Set(65);
  line.IncrementProgress();
  EXPECT_EQ(capture.Take(), draw("  100%  (00h 01m 05s) seeds" + std::string(26, ' ')));

  // Past the maximum nothing is drawn.
  for (int k = 0; k < 20; ++k)
  {
    line.IncrementProgress();
  }
  EXPECT_EQ(capture.Take(), draw("") + draw(""));
}

TEST(TaskProgress2, TimeLeftIsTheMeanOfTheSixLatestEstimatesLessTheElapsedTime)
{
  FakeClock     clock;
  CoutCapture   capture;
  TaskProgress2 line(10, true);
  line.SetLineSuffix("S");
  line.InitializeProgress(0, true); // keeps the maximum of 10; timer from 0 s
  EXPECT_EQ(capture.Take(), draw("000%  "));

  const std::string erase(15, ' ');
  // Elapsed seconds at each item and the line drawn. The whole-task estimate
  // is elapsed * 100 / percent; the time left is the mean of the last six
  // estimates less the elapsed time.
  const struct
  {
    double       elapsed;
    const char * text;
  } steps[] = {
    { 1, "010%  (Estimated left: 00h 00m 09s) S" },  // {10}: 10 - 1
    { 4, "020%  (Estimated left: 00h 00m 11s) S" },  // {20,10}: 15 - 4
    { 6, "030%  (Estimated left: 00h 00m 10s) S" },  // {20,20,10}: 16.67 - 6
    { 8, "040%  (Estimated left: 00h 00m 09s) S" },  // 17.5 - 8
    { 10, "050%  (Estimated left: 00h 00m 08s) S" }, // 18 - 10
    { 12, "060%  (Estimated left: 00h 00m 06s) S" }, // {20 x5, 10}: 18.33 - 12
    { 14, "070%  (Estimated left: 00h 00m 06s) S" }, // the 10 dropped: 20 - 14
    // Slower now: {125, 20 x5} averages 37.5, below the 100 s elapsed.
    { 100, "080%  (Estimated left: 00h 00m 00s) S" },
  };
  for (const auto & step : steps)
  {
    clock.Set(step.elapsed);
    line.IncrementProgress();
    EXPECT_EQ(capture.Take(), draw(step.text + erase)) << "at " << step.elapsed << " s";
  }
}

TEST(TaskProgress2, UnstartedTimerStartsAtTheFirstDraw)
{
  FakeClock     clock;
  CoutCapture   capture;
  TaskProgress2 line(10, true);
  line.SetLineSuffix("S");
  line.InitializeProgress(10, false);
  clock.Set(7);
  // No time has passed for the timer: an estimate equal to the elapsed time
  // draws nothing more, not even the suffix.
  line.IncrementProgress();
  EXPECT_EQ(capture.Take(), draw("010%  "));
  clock.Set(8);
  line.IncrementProgress(); // 1 s for 20 %
  EXPECT_EQ(capture.Take(), draw("020%  (Estimated left: 00h 00m 04s) S" + std::string(15, ' ')));
}

TEST(TaskProgress2, WithoutTimeLeftTheSuffixFollowsThePercentage)
{
  CoutCapture   capture;
  TaskProgress2 line(4, false);
  line.SetLinePrefix(">");
  line.SetLineSuffix(" done");
  line.InitializeProgress(0, false);
  line.IncrementProgress();
  line.IncrementProgress();
  EXPECT_EQ(capture.Take(), draw(">025%   done") + draw(">050%   done"));
}

TEST(TaskProgress2, SilentLineCountsWithoutWriting)
{
  CoutCapture   capture;
  TaskProgress2 line(300, false);
  line.SetSilent(true);
  line.InitializeProgress(0, true);
  for (int k = 0; k < 300; ++k)
  {
    line.IncrementProgress();
  }
  EXPECT_EQ(capture.Take(), "");
  line.SetSilent(false);
  line.ShowProgress();
  EXPECT_EQ(capture.Take().substr(0, 11), "\33[s100%  (0");
}

// Into a file or a pipe: a plain line at each tenth and at the end, no cursor
// sequences, no trailing blanks.
TEST(TaskProgress2, PlainLinesAtEachTenthWithoutCursorSequences)
{
  FakeClock                   clock;
  CoutCapture                 capture;
  qel::testing::PlainProgress plain;
  TaskProgress2               line(50, false);
  line.SetLinePrefix("  ");
  line.SetLineSuffix("seeds");
  line.InitializeProgress(0, true);
  std::string expected = "  000%  seeds\n";
  for (int k = 1; k < 50; ++k)
  {
    line.IncrementProgress();
    if (k % 5 == 0)
    {
      expected += qel::detail::Format("  %03d%%  seeds\n", 2 * k);
    }
  }
  clock.Set(3725);
  line.IncrementProgress();
  line.IncrementProgress();
  expected += "  100%  (01h 02m 05s) seeds\n";
  EXPECT_EQ(capture.Take(), expected);

  // Armed again, the line starts its tenths afresh.
  line.InitializeProgress(0, true);
  EXPECT_EQ(capture.Take(), "  000%  seeds\n");
}

TEST(TaskProgress2, ZeroMaximumIsCompleteAtStart)
{
  FakeClock     clock;
  CoutCapture   capture;
  TaskProgress2 line(0, true);
  line.StartProgress();
  EXPECT_EQ(capture.Take(), draw("000%  (00h 00m 00s) " + std::string(26, ' ')));
  line.IncrementProgress();
  EXPECT_EQ(capture.Take(), draw(""));
}

TEST(TaskProgress2, ConvertTimeToStringMatchesTaskProgress)
{
  EXPECT_EQ(TaskProgress2::ConvertTimeToString(3725.5), "01h 02m 05s");
  EXPECT_EQ(TaskProgress2::ConvertTimeToString(59.99), "00h 00m 59s");
}

// Counts at which a line of the case draws, over its maximum of increments.
std::vector<std::uint64_t>
drawCounts(TaskProgress2 & line, std::uint64_t maximum, CoutCapture & capture)
{
  std::vector<std::uint64_t> counts;
  for (std::uint64_t k = 1; k <= maximum; ++k)
  {
    line.IncrementProgress();
    if (!capture.Take().empty())
    {
      counts.push_back(k);
    }
  }
  return counts;
}

class TaskProgress2Redraw : public ::testing::TestWithParam<qel::testing::RedrawCase>
{
};

TEST_P(TaskProgress2Redraw, AboutEveryHundredthAndAtTheMaximum)
{
  const auto    c = GetParam();
  CoutCapture   capture;
  TaskProgress2 line(c.maximum, false);
  EXPECT_EQ(drawCounts(line, c.maximum, capture), qel::testing::ExpectedRedraws(c));
}

TEST_P(TaskProgress2Redraw, FirstIncrementAfterInitializeDraws)
{
  const auto    c = GetParam();
  CoutCapture   capture;
  TaskProgress2 line(c.maximum, false);
  line.InitializeProgress(0, false);
  // Then every step counted from there.
  std::vector<std::uint64_t> expected;
  for (std::uint64_t k = 1; k <= c.maximum; k += c.step)
  {
    expected.push_back(k);
  }
  if (expected.back() != c.maximum)
  {
    expected.push_back(c.maximum);
  }
  EXPECT_EQ(drawCounts(line, c.maximum, capture), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TaskProgress2Redraw, ::testing::ValuesIn(qel::testing::kRedrawCases));

TEST(TaskProgress2, ThreadsShareTheLineAndTheirMessagesNeverCutIntoIt)
{
  constexpr int            kThreads = 4;
  constexpr int            kItems = 1000;
  CoutCapture              capture;
  TaskProgress2            line(kThreads * kItems, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
  {
    threads.emplace_back(
      [i, &line]
      {
        for (int k = 1; k <= kItems; ++k)
        {
          line.IncrementProgress();
          if (k % 100 == 0)
          {
            line.StdOutLock();
            std::cout << "thread " << i << " item " << k << std::endl;
            line.StdOutUnlock();
          }
        }
      });
  }
  for (auto & t : threads)
  {
    t.join();
  }

  const std::string text = capture.Take();
  const std::regex  token("\33\\[s([0-9]{3})%  (\\([0-9]{2}h [0-9]{2}m [0-9]{2}s\\)  {26})?\33\\[u"
                           "|thread [0-9] item [0-9]+\n");
  std::vector<int>  percents;
  int               messages = 0;
  for (const auto & groups : qel::testing::Tokens(text, token))
  {
    if (groups[1].empty())
    {
      ++messages;
    }
    else
    {
      percents.push_back(std::stoi(groups[1]));
    }
  }
  EXPECT_EQ(messages, kThreads * kItems / 100);
  // No increment lost: drawn at every 40 items, 1 % to 100 %, in order.
  std::vector<int> expected;
  for (int p = 1; p <= 100; ++p)
  {
    expected.push_back(p);
  }
  EXPECT_EQ(percents, expected);
}

} // namespace
