#include "qelTaskProgressLegacy.h"

#include <iostream>
#include <mutex>

namespace qel
{
namespace legacy
{

namespace
{

// Every draw holds it.
std::mutex g_Mutex;
// The line the cursor stands on, -1 until the block is reserved.
std::int32_t g_LastProcToCout = -1;
// Lines drawn at their maximum.
std::uint32_t g_NbFinished = 0;

} // namespace

TaskProgress::TaskProgress(std::uint32_t index, std::uint32_t numberOfLines, std::uint64_t maximum,
                           bool showEstimatedTime)
  : m_Index(index)
  , m_NumberOfLines(numberOfLines)
  , m_Maximum(maximum)
  , m_StepsToNextRedraw(detail::RedrawInterval(maximum))
  , m_ShowEstimatedTime(showEstimatedTime)
{
  this->ShowProgress();
}

TaskProgress::~TaskProgress() = default;

void
TaskProgress::Update()
{
  if (detail::CountStep(m_CurrentCount, m_StepsToNextRedraw, m_Maximum, m_Timer))
  {
    this->ShowProgress();
  }
}

// Called with g_Mutex held.
void
TaskProgress::SetCursorPosition()
{
  const std::int64_t up = static_cast<std::int64_t>(g_LastProcToCout) - m_Index;
  if (up > 0)
  {
    std::cout << "\33[" << up << "A";
  }
  else if (up < 0)
  {
    std::cout << "\33[" << -up << "B";
  }
  std::cout << "\33[" << 50 << "D";
  g_LastProcToCout = static_cast<std::int32_t>(m_Index);
}

void
TaskProgress::ShowProgress()
{
  std::ostream &              os = std::cout;
  std::lock_guard<std::mutex> lock(g_Mutex);

  if (g_LastProcToCout == -1)
  {
    // One blank per line, the cursor staying on the last one.
    for (std::uint32_t i = 1; i < m_NumberOfLines; ++i)
    {
      os << " " << std::endl;
    }
    os << " ";
    os.flush();
    g_LastProcToCout = static_cast<std::int32_t>(m_NumberOfLines) - 1;
  }
  this->SetCursorPosition();

  const int percent = detail::WholePercent(m_CurrentCount, m_Maximum);
  os << detail::Format("#%02d: %03d", m_Index, percent) << "%  ";
  if (m_CurrentCount == m_Maximum)
  {
    os << detail::ElapsedTimeText(m_Timer);
    if (++g_NbFinished == m_NumberOfLines)
    {
      // Leave the block below its last line.
      os << "\33[" << (static_cast<std::int64_t>(m_NumberOfLines) + 1 - g_LastProcToCout) << "B" << std::endl;
    }
  }
  else if (m_ShowEstimatedTime && percent > 0)
  {
    os << detail::RemainingTimeText(m_Timer, percent);
  }
  os.flush();
}

void
TaskProgress::ClearScreen()
{
  std::lock_guard<std::mutex> lock(g_Mutex);
  std::cout << "\33[2J";
  std::cout.flush();
}

} // namespace legacy
} // namespace qel
