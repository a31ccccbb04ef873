/*
 * Exercises a log object that writes to a file whose name comes from an output name, prints a
 * standard header, and measures and formats elapsed time. The tests that read a log back let the
 * log object go out of scope first, then compare the file's text. Console output is captured where
 * silence or one exact warning is expected. Durations are checked both as plain formatting and
 * through a timer driven by a fake clock.
 */
#include "qelLogClass.h"
#include "qelTaskProgressTestUtils.h"
#include "qelTestUtils.h"
#include "qelVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace
{

using qel::LogClass;
using qel::testing::CoutCapture;
using qel::testing::FakeClock;
using qel::testing::TemporaryDirectory;

// Gives the file's whole content. A file that cannot be opened gives an empty string, so a missing
// log shows up as a failed comparison and not as an exception.
std::string
readFile(const std::string & path)
{
  std::ifstream      in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kEquals(49, '=');
const std::string kDashes(49, '-');
// asctime's form, with its own line break.
const std::regex kStartedOn(
  " STARTED ON [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");

struct LogNameCase
{
  const char * argument;
  const char * log;
};

class LogFileName : public ::testing::TestWithParam<LogNameCase>
{
};

// The directory part is kept, and both extensions of archive.nii.gz are dropped, giving
// archive.log and not archive.nii.log.
TEST_P(LogFileName, DirectoryAndBaseNameWithLogExtension)
{
  TemporaryDirectory dir;
  std::filesystem::create_directory(dir.Path() / "out");
  CoutCapture capture;
  {
    LogClass log;
    log.setOutputBaseFileName(dir.File(GetParam().argument));
    log << "x";
  }
  EXPECT_EQ(capture.Take(), "");
  EXPECT_EQ(readFile(dir.File(GetParam().log)), "x");
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFileName,
                         ::testing::Values(LogNameCase{ "out/run.txt", "out/run.log" }, LogNameCase{ "run", "run.log" },
                                           LogNameCase{ "archive.nii.gz", "archive.log" }));

TEST(LogClass, HeaderAndCommandLine)
{
  TemporaryDirectory dir;
  const char * const argv[] = { "qelDWIRobustB0", "-i", "dwi.nhdr", "-o", "b0.nrrd" };
  {
    LogClass log;
    log.setOutputBaseFileName(dir.File("run.nrrd"));
    // The third text is expected directly under the title and the second one after a blank line,
    // so the order of the arguments is not the order in the file.
    log.outputDefaultLogHeader(5, argv, "Robust b0 estimation", "second text", "third text");
    log << 7 << " voxels";
    log << std::string(", ") << 0.5f << "\n";
  }
  const std::string text = readFile(dir.File("run.log"));
  std::smatch       date;
  // The date cannot be known in advance, so the pattern locates it and the text on either side is
  // compared exactly. The match takes in asctime's own line break; the one that opens the suffix
  // is a further one.
  ASSERT_TRUE(std::regex_search(text, date, kStartedOn)) << text;
  EXPECT_EQ(date.prefix().str(), kEquals +
                                   "\n"
                                   " Robust b0 estimation\n"
                                   " third text\n"
                                   "\n"
                                   " second text\n"
                                   " Talvex VERSION: " +
                                   std::string(qel::VersionText) + "\n" + kDashes + "\n");
  EXPECT_EQ(date.suffix().str(), "\n" + kEquals +
                                   "\n"
                                   "\n"
                                   "COMMAND LINE\n"
                                   "------------\n"
                                   "qelDWIRobustB0 -i dwi.nhdr -o b0.nrrd\n"
                                   "\n"
                                   "7 voxels, 0.5\n");
}

TEST(LogClass, HeaderWithoutOptionalTexts)
{
  TemporaryDirectory dir;
  const char * const argv[] = { "prog" };
  {
    LogClass log;
    log.setOutputBaseFileName(dir.File("run"));
    log.outputDefaultLogHeader(1, argv, "id", "", "");
  }
  const std::string text = readFile(dir.File("run.log"));
  const std::string top =
    kEquals + "\n id\n\n Talvex VERSION: " + std::string(qel::VersionText) + "\n" + kDashes + "\n";
  // Compares just the part above the date line, which changes from run to run.
  EXPECT_EQ(text.substr(0, top.size()), top);
}

TEST(LogClass, UnopenableFileIsReportedAndLaterWritesAreDropped)
{
  TemporaryDirectory dir;
  const std::string  logName = dir.File("missing/run.log");
  CoutCapture        capture;
  LogClass           log;
  // The directory "missing" is never created, so opening the log fails. The log must not create it
  // either, which the last check confirms.
  log.setOutputBaseFileName(dir.File("missing/run.txt"));
  // Taking the warning here leaves the later check with just the output of the dropped writes,
  // which must be none.
  EXPECT_EQ(capture.Take(), "- WARNING. Cannot open <" + logName + "> for writting.\n");

  const char * const argv[] = { "prog", "-x" };
  log.outputDefaultLogHeader(2, argv, "id", "two", "three");
  log << 1 << "text" << 2.5f;
  log << std::string("more");
  log.flush();
  log.close();
  EXPECT_EQ(capture.Take(), "");
  EXPECT_FALSE(std::filesystem::exists(logName));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

TEST(LogClass, SecondFileNameKeepsTheFirstFile)
{
  TemporaryDirectory dir;
  CoutCapture        capture;
  {
    LogClass log;
    log.setOutputBaseFileName(dir.File("first.txt"));
    log << "a";
    // The second name is ignored without a message: "b" still goes to first.log, and second.log is
    // not created.
    log.setOutputBaseFileName(dir.File("second.txt"));
    log << "b";
  }
  EXPECT_EQ(capture.Take(), "");
  EXPECT_EQ(readFile(dir.File("first.log")), "ab");
  EXPECT_FALSE(std::filesystem::exists(dir.File("second.log")));
}

// Four threads of 200 lines give the 800 lines expected. The order of lines between threads is
// left open.
TEST(LogClass, ThreadsWriteWholeValues)
{
  TemporaryDirectory dir;
  {
    LogClass log;
    log.setOutputBaseFileName(dir.File("threads"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
      // The thread number is captured by value because the loop changes i while the threads run;
      // the log is shared by reference.
      threads.emplace_back(
        [i, &log]
        {
          for (int k = 0; k < 200; ++k)
          {
            // The line is joined into one string and written by a single <<. Split over several
            // <<, it could be interleaved with other threads' text even if single writes stay
            // whole.
            log << "thread " + std::to_string(i) + " line " + std::to_string(k) + "\n";
          }
        });
    }
    for (auto & t : threads)
    {
      t.join();
    }
  }
  std::istringstream lines(readFile(dir.File("threads.log")));
  int                count = 0;
  const std::regex   line("thread [0-3] line [0-9]+");
  for (std::string l; std::getline(lines, l); ++count)
  {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
  EXPECT_EQ(count, 800);
}

struct DurationCase
{
  float        seconds;
  const char * text;
};

class LogDuration : public ::testing::TestWithParam<DurationCase>
{
};

TEST_P(LogDuration, HoursAndMinutesOnlyWhenNotZero)
{
  // For example, 3725 s is 1 * 3600 + 2 * 60 + 5, so "01h02m05s". Rounding the seconds does not
  // carry into the minutes: 59.6 gives "60s", while 60 gives "01m00s".
  EXPECT_EQ(LogClass().formatTime(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogDuration,
                         ::testing::Values(DurationCase{ 3725, "01h02m05s" }, DurationCase{ 125, "02m05s" },
                                           DurationCase{ 7, "07s" }, DurationCase{ 0, "00s" },
                                           // seconds are rounded, even up to 60
                                           DurationCase{ 59.6f, "60s" }, DurationCase{ 7.4f, "07s" },
                                           DurationCase{ 3600, "01h00m00s" }, DurationCase{ 60, "01m00s" }));

TEST(LogClass, WallClockTimerAccumulates)
{
  FakeClock clock;
  LogClass  log;
  log.timerStart();
  clock.Set(3725);
  log.timerStop();
  EXPECT_EQ(log.timerLaps(), 3725.0f);
  EXPECT_EQ(log.timerFormatLaps(), "01h02m05s");

  // The 275 s between the stop at 3725 and this restart do not count. The second lap adds 10 s,
  // for a total of 3735 s or "01h02m15s".
  clock.Set(4000);
  log.timerStart();
  clock.Set(4010);
  log.timerStop();
  EXPECT_EQ(log.timerFormatLaps(), "01h02m15s");
}

TEST(LogClass, ProcessorTimeIsReadAfterStop)
{
  LogClass log;
  log.timerStart();
  // A negative value marks a processor time that has not been taken yet.
  EXPECT_LT(log.timerRealProcessorLaps(), 0.0f) << "not stopped yet";
  log.timerStop();
  EXPECT_GE(log.timerRealProcessorLaps(), 0.0f);
  // Holds as long as the start, the checks and the stop use less than half a second of processor
  // time, which rounds to zero.
  EXPECT_EQ(log.timerFormatRealProcessorLaps(), "00s");
}

TEST(LogClass, CommandLine)
{
  const char * const argv[] = { "prog", "a", "b c" };
  // Arguments are joined by single spaces without quotes, so "b c" can no longer be told from two
  // arguments. A count of zero goes with a null argument list.
  EXPECT_EQ(LogClass().cmdLine(3, argv), "prog a b c");
  EXPECT_EQ(LogClass().cmdLine(0, nullptr), "");
}

} // namespace
