#include "qelTaskProgress.h"
#include "qelTaskProgressTestUtils.h"
#include "qelTestUtils.h"

#include <itkAbsImageFilter.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

namespace
{

using qel::TaskProgress;
using qel::testing::CoutCapture;
using qel::testing::FakeClock;

const std::string kErase(18, ' ');

// One draw of a line: cursor saved, moved up, the text, line break, restored.
std::string
draw(int up, const std::string & text)
{
  return "\33[s\33[" + std::to_string(up) + "A" + text + "\n\33[u";
}

TEST(TaskProgress, FirstDrawReservesTheBlockAndLinesKeepTheirRow)
{
  CoutCapture capture;
  TaskProgress::InitTaskProgress();
  TaskProgress third(2, 4, 100, false, false);
  third.SetLinePrefix("     ");
  third.Update();
  EXPECT_EQ(capture.Take(), "\n\n\n\n" + draw(2, "     #02: 001%  "));

  TaskProgress first(0, 4, 100, false, false);
  first.Update();
  third.Update();
  EXPECT_EQ(capture.Take(), draw(4, "#00: 001%  ") + draw(2, "     #02: 002%  "));

  // A new block reserves its lines again.
  TaskProgress::InitTaskProgress();
  third.Update();
  EXPECT_EQ(capture.Take(), "\n\n\n\n" + draw(2, "     #02: 003%  "));
}

TEST(TaskProgress, SingleLineHasNoIndex)
{
  CoutCapture capture;
  TaskProgress::InitTaskProgress();
  TaskProgress line(0, 1, 100, false, false);
  line.SetCurrentCounter(42);
  EXPECT_EQ(capture.Take(), "\n" + draw(1, "042%  "));
  // Drawn at every call, due or not.
  line.SetCurrentCounter(43);
  line.SetCurrentCounter(43);
  EXPECT_EQ(capture.Take(), draw(1, "043%  ") + draw(1, "043%  "));
}

TEST(TaskProgress, TimeLeftWhileRunningAndTimeTakenAtTheEnd)
{
  FakeClock   clock;
  CoutCapture capture;
  TaskProgress::InitTaskProgress();
  TaskProgress line(1, 2, 10, true, false);
  line.ShowProgress();
  EXPECT_EQ(capture.Take(), "\n\n" + draw(1, "#01: 000%  ")) << "no estimate at 0 %";

  line.Update(); // timer starts at 0 s
  EXPECT_EQ(capture.Take(), draw(1, "#01: 010%  (Estimated left: 00h 00m 00s)"));

  clock.Set(5);
  line.Update(); // 20 % after 5 s: 25 s in all, 20 s left
  EXPECT_EQ(capture.Take(), draw(1, "#01: 020%  (Estimated left: 00h 00m 20s)"));

  clock.Set(1500);
  line.Update(); // 30 % after 1500 s: 5000 s in all, 3500 s left
  EXPECT_EQ(capture.Take(), draw(1, "#01: 030%  (Estimated left: 00h 58m 20s)"));

  line.SetShowEstimatedRemainingTime(false);
  line.Update();
  EXPECT_EQ(capture.Take(), draw(1, "#01: 040%  "));

  clock.Set(3725.5);
  line.SetCurrentCounter(10);
  EXPECT_EQ(capture.Take(), draw(1, "#01: 100%  (01h 02m 05s)" + kErase));

  // The timer stopped at the maximum.
  clock.Set(7200);
  line.ShowProgress();
  EXPECT_EQ(capture.Take(), draw(1, "#01: 100%  (01h 02m 05s)" + kErase));

  // Past the maximum only the cursor moves.
  line.Update();
  EXPECT_EQ(capture.Take(), "\33[s\33[1A\33[u");
}

// Into a file or a pipe: no block, no cursor sequences, a plain line at each
// tenth of the task and at its end.
TEST(TaskProgress, PlainLinesAtEachTenthWithoutCursorSequences)
{
  FakeClock                   clock;
  CoutCapture                 capture;
  qel::testing::PlainProgress plain;
  TaskProgress::InitTaskProgress();
  TaskProgress line(1, 2, 1000, true, false);
  line.SetLinePrefix("  ");
  line.ShowProgress();
  line.ShowProgress();
  EXPECT_EQ(capture.Take(), "  #01: 000%\n") << "one line for 0 %, and no block";

  std::string expected;
  for (int k = 1; k < 1000; ++k)
  {
    clock.Set((k - 1) / 100.0); // the timer starts at the first step
    line.Update();
    if (k % 100 == 0)
    {
      // (k - 1) / 100 s at k / 10 %: int(1000 (k - 1) / k) s in all.
      expected += qel::detail::Format("  #01: %03d%%  (Estimated left: 00h 00m %02ds)\n", k / 10, 10 - k / 100);
    }
  }
  EXPECT_EQ(capture.Take(), expected);

  clock.Set(65);
  line.Update();
  EXPECT_EQ(capture.Take(), "  #01: 100%  (00h 01m 05s)\n");
  line.Update();
  EXPECT_EQ(capture.Take(), "") << "nothing past the maximum";

  // A line that counts again from the start writes its tenths again.
  line.SetCurrentCounter(0);
  line.SetCurrentCounter(150);
  // 65 s at 15 %: int(433.3) - 65 = 368 s left.
  EXPECT_EQ(capture.Take(), "  #01: 000%\n  #01: 015%  (Estimated left: 00h 06m 08s)\n");
}

TEST(TaskProgress, ZeroMaximumIsCompleteAtOnce)
{
  FakeClock   clock;
  CoutCapture capture;
  TaskProgress::InitTaskProgress();
  TaskProgress line(0, 1, 0, true, true);
  EXPECT_EQ(capture.Take(), "\n" + draw(1, "000%  (00h 00m 00s)" + kErase));
}

struct TimeTextCase
{
  double       seconds;
  const char * text;
};

class TimeText : public ::testing::TestWithParam<TimeTextCase>
{
};

TEST_P(TimeText, HoursMinutesSeconds)
{
  EXPECT_EQ(TaskProgress::ConvertTimeToString(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeText,
                         ::testing::Values(TimeTextCase{ 0, "00h 00m 00s" }, TimeTextCase{ 59.99, "00h 00m 59s" },
                                           TimeTextCase{ 65, "00h 01m 05s" }, TimeTextCase{ 3725.5, "01h 02m 05s" },
                                           TimeTextCase{ 3600, "01h 00m 00s" }, TimeTextCase{ 90061, "25h 01m 01s" }));

class TaskProgressRedraw : public ::testing::TestWithParam<qel::testing::RedrawCase>
{
};

TEST_P(TaskProgressRedraw, AboutEveryHundredthAndAtTheMaximum)
{
  const auto                 c = GetParam();
  CoutCapture                capture;
  std::vector<std::uint64_t> drawnAt;
  TaskProgress::InitTaskProgress();
  TaskProgress line(0, 1, c.maximum, false, false);
  for (std::uint64_t k = 1; k <= c.maximum; ++k)
  {
    line.Update();
    if (!capture.Take().empty())
    {
      drawnAt.push_back(k);
    }
  }
  EXPECT_EQ(drawnAt, qel::testing::ExpectedRedraws(c));
}

INSTANTIATE_TEST_SUITE_P(Cases, TaskProgressRedraw, ::testing::ValuesIn(qel::testing::kRedrawCases));

TEST(TaskProgress, LinesOfConcurrentThreadsNeverInterleave)
{
  constexpr int kLines = 4;
  constexpr int kSteps = 1000;
  CoutCapture   capture;
  TaskProgress::InitTaskProgress();
  std::vector<std::thread> threads;
  for (int i = 0; i < kLines; ++i)
  {
    threads.emplace_back(
      [i]
      {
        TaskProgress line(i, kLines, kSteps, true, false);
        line.SetLinePrefix("  ");
        line.InitShowProgress();
        for (int k = 0; k < kSteps; ++k)
        {
          line.Update();
        }
      });
  }
  for (auto & t : threads)
  {
    t.join();
  }

  const std::string text = capture.Take();
  ASSERT_EQ(text.substr(0, kLines), std::string(kLines, '\n'));
  // Every draw whole, its move up matching its index.
  const std::regex oneDraw(
    "\33\\[s\33\\[([0-9]+)A  #0([0-9]): ([0-9]{3})%  "
    "(\\(Estimated left: [0-9]{2}h [0-9]{2}m [0-9]{2}s\\)|\\([0-9]{2}h [0-9]{2}m [0-9]{2}s\\) {18})?"
    "\n\33\\[u");
  std::map<int, std::vector<int>> percents;
  for (const auto & groups : qel::testing::Tokens(text.substr(kLines), oneDraw))
  {
    const int index = std::stoi(groups[2]);
    EXPECT_EQ(std::stoi(groups[1]), kLines - index);
    percents[index].push_back(std::stoi(groups[3]));
  }
  // Drawn at start, then at every 10 steps: 0, 1, ..., 100 %.
  std::vector<int> expected(101);
  for (int p = 0; p <= 100; ++p)
  {
    expected[p] = p;
  }
  ASSERT_EQ(percents.size(), static_cast<std::size_t>(kLines));
  for (const auto & [index, seen] : percents)
  {
    EXPECT_EQ(seen, expected) << "line " << index;
  }
}

TEST(ItkFilterProgressObserver, FilterRunsFromZeroToHundredPercent)
{
  using ImageType = itk::Image<float, 3>;
  auto image = qel::testing::MakeImage<ImageType>({ { 16, 16, 16 } }, [](const auto & i) { return -float(i[0]); });
  auto filter = itk::AbsImageFilter<ImageType, ImageType>::New();
  filter->SetInput(image);
  auto observer = qel::ItkFilterProgressObserver::New();
  observer->SetProgressLinePrefix("- ");
  // Every event reaches it; it answers only start and progress.
  filter->AddObserver(itk::AnyEvent(), observer);

  FakeClock   clock;
  CoutCapture capture;
  filter->Update();
  const std::string text = capture.Take();

  const std::string start = "\n" + draw(1, "- 000%  ");
  ASSERT_EQ(text.substr(0, start.size()), start);
  const std::string end = draw(1, "- 100%  (00h 00m 00s)" + kErase);
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);

  // In between, whole draws of the filter's progress, which ITK's
  // threads may report out of order, even 100 % before the end.
  const std::regex oneDraw("\33\\[s\33\\[1A- [0-9]{3}%  (\\(Estimated left: 00h 00m 00s\\)|\\(00h 00m 00s\\) {18})?\n\33\\[u");
  EXPECT_FALSE(
    qel::testing::Tokens(text.substr(start.size(), text.size() - start.size() - end.size()), oneDraw).empty());
}

} // namespace
