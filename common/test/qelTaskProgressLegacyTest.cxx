#include "qelTaskProgress.h"
#include "qelTaskProgressLegacy.h"
#include "qelTaskProgressTestUtils.h"

#include <gtest/gtest.h>

namespace
{

using qel::testing::CoutCapture;
using qel::testing::FakeClock;

const std::string kErase(18, ' ');

// The earlier revision keeps the line the cursor stands on for the whole
// process, so its block is followed here from reservation to its end.
TEST(LegacyTaskProgress, BlockDrawnByRelativeMoves)
{
  FakeClock   clock;
  CoutCapture capture;

  // Drawn at once: the first line reserves the block, one blank per line,
  // and leaves the cursor on its last line.
  qel::legacy::TaskProgress first(0, 2, 2, true);
  EXPECT_EQ(capture.Take(), " \n \33[1A\33[50D#00: 000%  ");
  qel::legacy::TaskProgress second(1, 2, 2, false);
  EXPECT_EQ(capture.Take(), "\33[1B\33[50D#01: 000%  ");

  // The current revision has its own block and leaves this one alone.
  qel::TaskProgress::InitTaskProgress();

  first.Update(); // timer starts at 0 s
  EXPECT_EQ(capture.Take(), "\33[1A\33[50D#00: 050%  (Estimated left: 00h 00m 00s)");
  clock.Set(30);
  first.Update();
  EXPECT_EQ(capture.Take(), "\33[50D#00: 100%  (00h 00m 30s)" + kErase);

  second.Update(); // timer starts at 30 s
  EXPECT_EQ(capture.Take(), "\33[1B\33[50D#01: 050%  ");
  clock.Set(95);
  second.Update();
  // The last line to finish moves the cursor below the block.
  EXPECT_EQ(capture.Take(), "\33[50D#01: 100%  (00h 01m 05s)" + kErase + "\33[2B\n");

  // Counts above the maximum are drawn too.
  second.Update();
  EXPECT_EQ(capture.Take(), "\33[50D#01: 150%  ");

  // A maximum of 0 is complete at once.
  qel::legacy::TaskProgress empty(0, 1, 0, true);
  EXPECT_EQ(capture.Take(), "\33[1A\33[50D#00: 000%  (00h 00m 00s)" + kErase);
}

TEST(LegacyTaskProgress, ClearScreen)
{
  CoutCapture capture;
  qel::legacy::TaskProgress::ClearScreen();
  EXPECT_EQ(capture.Take(), "\33[2J");
}

} // namespace
