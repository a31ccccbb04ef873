/*
 * Supplies the timing, the redraw decisions and the texts of the progress lines. CountStep tells a
 * counter when to draw; the drawing code then asks DrawsInPlace how to write, and PlainLineDue
 * thins out plain lines. The clock and the output choice are process-wide atomics, while timers,
 * counts and tenths arrive by reference without a lock, so the caller must own or guard them.
 */
#include "qelTaskProgressDetail.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>

#include <unistd.h>

namespace qel
{
namespace detail
{

namespace
{
std::atomic<ClockFunction>  g_Clock{ nullptr };
std::atomic<ProgressOutput> g_Output{ ProgressOutput::Detect };
} // namespace

StopWatch::TimeStampType
StopWatch::GetInstantValue() const
{
  // Loaded once, so the pointer tested is the one called even if another thread replaces it.
  const ClockFunction clock = g_Clock.load();
  return clock != nullptr ? clock() : itk::TimeProbe::GetInstantValue();
}

void
StopWatch::Start()
{
  if (!this->IsRunning())
  {
    itk::TimeProbe::Start();
  }
}

void
StopWatch::Stop()
{
  if (this->IsRunning())
  {
    itk::TimeProbe::Stop();
  }
}

// Replacing the clock while a StopWatch runs would mix two time scales in one interval.
void
SetClockForTesting(ClockFunction clock)
{
  g_Clock.store(clock);
}

std::int64_t
RedrawInterval(std::uint64_t maximum)
{
  return static_cast<std::int64_t>(maximum / 100);
}

bool
CountStep(std::uint64_t & count, std::int64_t & stepsToNextRedraw, std::uint64_t maximum, StopWatch & timer)
{
  if (count == 0)
  {
    timer.Start();
  }
  --stepsToNextRedraw;
  ++count;
  // A maximum of 250 draws every 2 steps; one of 50 has an interval of 0 and draws at each step.
  if (stepsToNextRedraw > 0 && count != maximum)
  {
    return false;
  }
  stepsToNextRedraw = RedrawInterval(maximum);
  return true;
}

std::string
ElapsedTimeText(StopWatch & timer)
{
  timer.Stop();
  const auto wholeSeconds = static_cast<std::int64_t>(timer.GetTotal());
  return "(" + FormatHoursMinutesSeconds(static_cast<double>(wholeSeconds)) + ")" + std::string(18, ' ');
}

std::string
RemainingTimeText(StopWatch & timer, int percent)
{
  timer.Stop();
  timer.Start();
  const double elapsed = timer.GetTotal();
  // 65 s at 25 % gives 260 - 65 = 195 s left.
  const auto   left = static_cast<std::int64_t>(100 * elapsed / percent) - static_cast<std::int64_t>(elapsed);
  return "(Estimated left: " + FormatHoursMinutesSeconds(static_cast<double>(left)) + ")";
}

std::string
FormatHoursMinutesSeconds(double seconds)
{
  // 3725.8 s gives 1 hour, 3725 % 60 = 5 seconds and 62 % 60 = 2 minutes.
  const int hours = static_cast<int>(seconds / 3600);
  const int s = static_cast<int>(seconds) % 60;
  const int minutes = static_cast<int>((seconds - s) / 60) % 60;
  return Format("%02dh %02dm %02ds", hours, minutes, s);
}

int
WholePercent(std::uint64_t count, std::uint64_t maximum)
{
  if (maximum == 0)
  {
    return 0;
  }
  const double percent = 100.0 * static_cast<double>(count) / static_cast<double>(maximum);
  // Converting a double beyond the range of int is undefined, hence the cap.
  return static_cast<int>(std::min(percent, static_cast<double>(INT_MAX)));
}

bool
DrawsInPlace()
{
  switch (g_Output.load())
  {
    case ProgressOutput::Terminal:
      return true;
    case ProgressOutput::Plain:
      return false;
    case ProgressOutput::Detect:
      break;
  }
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

void
SetProgressOutputForTesting(ProgressOutput output)
{
  g_Output.store(output);
}

bool
PlainLineDue(int percent, int & lastTenth)
{
  // Percentages 0, 4, 12, 15, 30 fall in tenths 0, 0, 1, 1, 3, so lines appear at 0, 12 and 30.
  const int tenth = std::min(percent, 100) / 10;
  if (tenth < lastTenth)
  {
    lastTenth = -1;
  }
  if (tenth <= lastTenth)
  {
    return false;
  }
  lastTenth = tenth;
  return true;
}

std::string
PlainLine(const std::string & text)
{
  // For a text of blanks alone, npos + 1 wraps to 0 and leaves just the line break.
  return text.substr(0, text.find_last_not_of(' ') + 1) + "\n";
}

std::string
Format(const char * format, ...)
{
  // Longer results are cut to 127 characters, so texts of free length, such as prefixes, are
  // appended outside Format.
  char    text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

} // namespace detail
} // namespace qel
