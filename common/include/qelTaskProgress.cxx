/*
 * Draws a block of console lines, one per object, and drives a single line from ITK filter events.
 * Steps counted through Update reach ShowProgress only when detail::CountStep reports a redraw as
 * due, while SetCurrentCounter draws on each call. Count and timer sit in the object's Record and
 * change outside the lock, so one thread at a time may use an object; the mutex covers the block's
 * reservation and the writing. InitTaskProgress has to come before the first draw of a new block,
 * otherwise the draws keep aiming at the block reserved earlier.
 */
#include "qelTaskProgress.h"

#include "qelTaskProgressDetail.h"

#include <itkProcessObject.h>

#include <iostream>
#include <mutex>

namespace qel
{

namespace
{

// Every draw of every line holds it.
std::mutex g_TaskProgressMutex;
// Index of the last line of the reserved block; -1 until a block is reserved.
// Read and written under g_TaskProgressMutex.
std::int32_t g_LastProcToCout = -1;

} // namespace

struct TaskProgress::Record
{
  std::uint32_t     index;
  // Has to be the same for all lines of a block: the first draw reserves this many rows, and each
  // line finds its own row by counting up from the bottom with it.
  std::uint32_t     numberOfLines;
  std::uint64_t     maximum;
  std::uint64_t     currentCount{ 0 };
  // Signed because a maximum below 100 gives an interval of 0, which the first step takes to -1;
  // zero or less means due.
  std::int64_t      stepsToNextRedraw;
  detail::StopWatch timer;
  bool              showRemainingTime;
  std::string       linePrefix;
  // The tenth of the task of the last plain line written; -1 for none.
  int lastTenth{ -1 };
};

TaskProgress::TaskProgress(std::uint32_t index, std::uint32_t numberOfLines, std::uint64_t maximum,
                           bool showRemainingTime, bool showNow)
  : m_Record(new Record)
{
  Record & r = *m_Record;
  r.index = index;
  r.numberOfLines = numberOfLines;
  r.maximum = maximum;
  r.stepsToNextRedraw = detail::RedrawInterval(maximum);
  r.showRemainingTime = showRemainingTime;
  if (showNow)
  {
    // The prefix is still empty at this draw; one set later appears from the next draw on.
    this->InitShowProgress();
  }
}

// Defaulted here, where Record is complete, because unique_ptr needs the full type to delete it. A
// moved-from object holds no Record and may only be destroyed or assigned to.
TaskProgress::~TaskProgress() = default;
TaskProgress::TaskProgress(TaskProgress &&) noexcept = default;
TaskProgress &
TaskProgress::operator=(TaskProgress &&) noexcept = default;

void
TaskProgress::InitTaskProgress()
{
  std::lock_guard<std::mutex> lock(g_TaskProgressMutex);
  g_LastProcToCout = -1;
}

void
TaskProgress::InitShowProgress()
{
  m_Record->timer.Start();
  this->ShowProgress();
}

void
TaskProgress::Update()
{
  Record & r = *m_Record;
  if (detail::CountStep(r.currentCount, r.stepsToNextRedraw, r.maximum, r.timer))
  {
    this->ShowProgress();
  }
}

void
TaskProgress::SetCurrentCounter(std::uint32_t count)
{
  Record & r = *m_Record;
  // Looks at the old count, so it must come before the assignment below.
  if (r.currentCount == 0)
  {
    r.timer.Start();
  }
  r.currentCount = count;
  this->ShowProgress();
}

void
TaskProgress::ShowProgress()
{
  Record &                    r = *m_Record;
  std::ostream &              os = std::cout;
  std::lock_guard<std::mutex> lock(g_TaskProgressMutex);
  const bool                  inPlace = detail::DrawsInPlace();

  if (inPlace && g_LastProcToCout == -1)
  {
    for (std::uint32_t i = 0; i < r.numberOfLines; ++i)
    {
      os << std::endl;
    }
    os.flush();
    g_LastProcToCout = static_cast<std::int32_t>(r.numberOfLines) - 1;
  }

  const int   percent = detail::WholePercent(r.currentCount, r.maximum);
  std::string text;
  // A count beyond the maximum produces no text, and the last text drawn stays on the screen.
  if (r.currentCount <= r.maximum)
  {
    text = r.linePrefix;
    if (r.numberOfLines < 2)
    {
      text += detail::Format("%03d", percent);
    }
    else
    {
      text += detail::Format("#%02d: %03d", r.index, percent);
    }
    text += "%  ";

    if (r.currentCount == r.maximum)
    {
      // Stops the timer, so drawing the completed line again shows the same time.
      text += detail::ElapsedTimeText(r.timer);
    }
    else if (r.showRemainingTime && percent > 0)
    {
      // Divides by percent, hence the test for a value above 0.
      text += detail::RemainingTimeText(r.timer, percent);
    }
  }

  if (!inPlace)
  {
    // The range test comes first because PlainLineDue records the tenth as written.
    if (r.currentCount <= r.maximum && detail::PlainLineDue(percent, r.lastTenth))
    {
      os << detail::PlainLine(text);
      os.flush();
    }
    return;
  }
  // Up from the saved cursor, just below the block, to this line.
  os << "\33[s"
     << "\33[" << (static_cast<std::int64_t>(r.numberOfLines) - r.index) << "A";
  if (r.currentCount <= r.maximum)
  {
    os << text << "\n";
    os.flush();
  }
  os << "\33[u";
  os.flush();
}

void
TaskProgress::SetLinePrefix(const std::string & prefix)
{
  m_Record->linePrefix = prefix;
}

std::string
TaskProgress::GetLinePrefix() const
{
  return m_Record->linePrefix;
}

void
TaskProgress::SetShowEstimatedRemainingTime(bool show)
{
  m_Record->showRemainingTime = show;
}

bool
TaskProgress::GetShowEstimatedRemainingTime() const
{
  return m_Record->showRemainingTime;
}

std::string
TaskProgress::ConvertTimeToString(double seconds)
{
  return detail::FormatHoursMinutesSeconds(seconds);
}

// With a maximum of 100 the count is itself the percentage. Nothing is drawn until an event
// arrives.
ItkFilterProgressObserver::ItkFilterProgressObserver()
  : m_Progress(0, 1, 100, true, false)
{
}

ItkFilterProgressObserver::~ItkFilterProgressObserver() = default;

void
ItkFilterProgressObserver::SetProgressLinePrefix(const std::string & prefix)
{
  m_Progress.SetLinePrefix(prefix);
}

void
ItkFilterProgressObserver::Execute(itk::Object * caller, const itk::EventObject & event)
{
  // The cast selects the const overload; without it this method would call itself without end.
  this->Execute(static_cast<const itk::Object *>(caller), event);
}

void
ItkFilterProgressObserver::Execute(const itk::Object * caller, const itk::EventObject & event)
{
  if (itk::ProgressEvent().CheckEvent(&event))
  {
    const auto * filter = dynamic_cast<const itk::ProcessObject *>(caller);
    if (filter != nullptr)
    {
      m_Progress.SetCurrentCounter(static_cast<std::uint32_t>(100 * filter->GetProgress()));
    }
  }
  else if (itk::StartEvent().CheckEvent(&event))
  {
    // Must precede the counter call, which draws at once and would otherwise reuse the earlier
    // row.
    TaskProgress::InitTaskProgress();
    m_Progress.SetCurrentCounter(0);
  }
}

} // namespace qel
