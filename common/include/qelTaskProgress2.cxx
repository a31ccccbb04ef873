/*
 * Maintains one progress line that several threads advance together. Both IncrementProgress
 * overloads lock the Record's mutex, count, and call ShowProgress with the lock still held once
 * the countdown runs out or the count lands on the maximum. ShowProgress therefore locks nothing
 * itself: a std::mutex must not be locked twice by one thread. The setters and InitializeProgress
 * change the same Record without locking, so they belong before the threads start counting.
 */
#include "qelTaskProgress2.h"

#include "qelTaskProgressDetail.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <vector>

namespace qel
{

namespace
{
// Whole-task estimates averaged into the time left.
constexpr std::size_t kRecentEstimates = 6;
} // namespace

struct TaskProgress2::Record
{
  detail::StopWatch         timer;
  std::mutex                mutex;
  std::uint64_t             maximum;
  std::uint64_t             currentCount{ 0 };
  // Signed, since a step of several items can take it well below zero.
  std::int64_t              stepsToNextRedraw;
  std::vector<std::int32_t> recentEstimates; // seconds, newest first
  bool                      silent{ false };
  bool                      showRemainingTime;
  std::string               linePrefix;
  std::string               lineSuffix;
  // The tenth of the task of the last plain line written; -1 for none.
  int lastTenth{ -1 };
};

TaskProgress2::TaskProgress2(std::uint64_t maximum, bool showRemainingTime)
  : m_Record(new Record)
{
  m_Record->maximum = maximum;
  // A full interval passes before counting draws: with a maximum of 1000 the tenth item is the
  // first to draw.
  m_Record->stepsToNextRedraw = detail::RedrawInterval(maximum);
  m_Record->showRemainingTime = showRemainingTime;
}

TaskProgress2::~TaskProgress2() = default;

void
TaskProgress2::InitializeProgress(std::uint64_t maximum, bool start)
{
  Record & r = *m_Record;
  r.timer.Reset();
  r.currentCount = 0;
  // Zero makes the very first increment due, unlike the full interval set by the constructor.
  r.stepsToNextRedraw = 0;
  // Estimates of the previous task would distort the mean of the new one.
  r.recentEstimates.clear();
  r.lastTenth = -1;
  if (maximum != 0)
  {
    r.maximum = maximum;
  }
  if (start)
  {
    this->StartProgress();
  }
}

void
TaskProgress2::StartProgress()
{
  m_Record->timer.Start();
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  this->ShowProgress();
}

void
TaskProgress2::IncrementProgress()
{
  Record &                    r = *m_Record;
  std::lock_guard<std::mutex> lock(r.mutex);
  --r.stepsToNextRedraw;
  ++r.currentCount;
  // The comparison with the maximum catches an end that falls inside an interval: for 1005 items
  // the interval is 10, so draws come at 1000 and then at 1005.
  if (r.stepsToNextRedraw > 0 && r.currentCount != r.maximum)
  {
    return;
  }
  r.stepsToNextRedraw = detail::RedrawInterval(r.maximum);
  this->ShowProgress();
}

void
TaskProgress2::IncrementProgress(std::uint64_t steps)
{
  Record &                    r = *m_Record;
  std::lock_guard<std::mutex> lock(r.mutex);
  // With 4 steps left, adding 25 gives -21: one draw follows and the countdown restarts at the
  // full interval, dropping the overshoot. The parts have to add up to exactly the maximum,
  // because a count that jumps past it shows no final time.
  r.stepsToNextRedraw -= static_cast<std::int64_t>(steps);
  r.currentCount += steps;
  if (r.stepsToNextRedraw > 0 && r.currentCount != r.maximum)
  {
    return;
  }
  r.stepsToNextRedraw = detail::RedrawInterval(r.maximum);
  this->ShowProgress();
}

void
TaskProgress2::ShowProgress()
{
  Record & r = *m_Record;
  if (r.silent)
  {
    return;
  }
  std::ostream & os = std::cout;

  // A maximum of 0 would divide by zero, so it counts as 0 %.
  const float percent =
    r.maximum == 0 ? 0.0f : static_cast<float>(100.0 * static_cast<double>(r.currentCount) / r.maximum);
  std::ostringstream text;
  if (r.currentCount <= r.maximum)
  {
    text << r.linePrefix << detail::Format("%03d", static_cast<int>(percent)) << "%  ";
    if (r.currentCount == r.maximum)
    {
      // GetTotal covers finished intervals only, so the timer has to stop before the total is
      // read.
      r.timer.Stop();
      const auto wholeSeconds = static_cast<std::int64_t>(r.timer.GetTotal());
      // Nothing clears the row, so the blanks overwrite what a longer estimate left behind.
      text << "(" << ConvertTimeToString(static_cast<double>(wholeSeconds)) << ") " << r.lineSuffix
           << std::string(26, ' ');
    }
    else
    {
      // Bring the total up to this draw; a timer never started starts here.
      r.timer.Stop();
      r.timer.Start();
      const double elapsed = r.timer.GetTotal();
      if (!r.showRemainingTime)
      {
        text << r.lineSuffix;
      }
      else if (percent != 0.0f)
      {
        // Extrapolates the whole task from the share done: 12 s at 30 % gives 40 s.
        const auto wholeTask = static_cast<std::int32_t>(elapsed * 100 / percent);
        if (wholeTask - elapsed != 0)
        {
          // Drops the oldest estimate, at the back, before the newest goes in front.
          if (r.recentEstimates.size() == kRecentEstimates)
          {
            r.recentEstimates.pop_back();
          }
          r.recentEstimates.insert(r.recentEstimates.begin(), wholeTask);
          // Starting from 0.0 keeps the sum in floating point. Estimates of 40 and 44 s average 42
          // s, which leaves 30 s after 12 s elapsed.
          const double mean =
            std::accumulate(r.recentEstimates.begin(), r.recentEstimates.end(), 0.0) / r.recentEstimates.size();
          // Estimates made while the work went faster can lie below the
          // elapsed time; nothing is left then rather than a negative time.
          const double left = std::max(mean - elapsed, 0.0);
          text << "(Estimated left: " << ConvertTimeToString(left) << ") " << r.lineSuffix << std::string(15, ' ');
        }
      }
    }
  }

  if (!detail::DrawsInPlace())
  {
    // PlainLineDue stays last because it records the tenth as written.
    if (r.currentCount <= r.maximum && detail::PlainLineDue(static_cast<int>(percent), r.lastTenth))
    {
      os << detail::PlainLine(text.str());
      os.flush();
    }
    return;
  }
  // The text has no line break and the cursor returns to this position, so the next draw
  // overwrites the same row.
  os << "\33[s";
  if (r.currentCount <= r.maximum)
  {
    os << text.str();
    os.flush();
  }
  os << "\33[u";
  os.flush();
}

// Holds back counting as well as drawing in other threads. The calling thread must not count on
// this object or start it before StdOutUnlock, or it would wait for itself.
void
TaskProgress2::StdOutLock()
{
  m_Record->mutex.lock();
}

// Has to be called by the thread that took the lock, as std::mutex requires.
void
TaskProgress2::StdOutUnlock()
{
  m_Record->mutex.unlock();
}

void
TaskProgress2::SetLinePrefix(const std::string & prefix)
{
  m_Record->linePrefix = prefix;
}

std::string
TaskProgress2::GetLinePrefix() const
{
  return m_Record->linePrefix;
}

void
TaskProgress2::SetLineSuffix(const std::string & suffix)
{
  m_Record->lineSuffix = suffix;
}

std::string
TaskProgress2::GetLineSuffix() const
{
  return m_Record->lineSuffix;
}

void
TaskProgress2::SetSilent(bool silent)
{
  m_Record->silent = silent;
}

bool
TaskProgress2::GetSilent() const
{
  return m_Record->silent;
}

void
TaskProgress2::SetShowEstimatedRemainingTime(bool show)
{
  m_Record->showRemainingTime = show;
}

bool
TaskProgress2::GetShowEstimatedRemainingTime() const
{
  return m_Record->showRemainingTime;
}

std::string
TaskProgress2::ConvertTimeToString(double seconds)
{
  return detail::FormatHoursMinutesSeconds(seconds);
}

} // namespace qel
