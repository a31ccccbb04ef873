#ifndef qelTaskProgressLegacy_h
#define qelTaskProgressLegacy_h

#include "qelTaskProgressDetail.h"

#include <cstdint>

namespace qel
{
/** The earlier revision of the console progress lines, kept for code written
 *  against it. It lives in its own namespace and its own library
 *  (qelTaskProgressLegacy, outside qelcommon), with its own mutex and block
 *  bookkeeping, so that it never shares a symbol or a state with
 *  qel::TaskProgress, even in a program that links both. */
namespace legacy
{

/** \brief One line of a block of console progress lines, one line per worker
 *  thread, reached from the line drawn last by relative cursor moves.
 *
 *  The block is left below its last line once every line is complete. Each
 *  worker owns its object; every draw holds one process-wide mutex. */
class TaskProgress
{
public:
  /** Line `index` (0 first) of a block of `numberOfLines`, complete at
   *  `maximum` steps; drawn at once. */
  TaskProgress(std::uint32_t index, std::uint32_t numberOfLines, std::uint64_t maximum, bool showEstimatedTime);
  ~TaskProgress();
  TaskProgress(const TaskProgress &) = delete;
  TaskProgress &
  operator=(const TaskProgress &) = delete;

  /** Counts one step; redraws when due. */
  void
  Update();
  /** Draws the line. */
  void
  ShowProgress();

  void
  SetShowEstimatedTime(bool show)
  {
    m_ShowEstimatedTime = show;
  }
  bool
  GetShowEstimatedTime() const
  {
    return m_ShowEstimatedTime;
  }

  /** Clears the terminal. */
  static void
  ClearScreen();

private:
  void
  SetCursorPosition();

  std::uint32_t     m_Index;
  std::uint32_t     m_NumberOfLines;
  std::uint64_t     m_Maximum;
  std::uint64_t     m_CurrentCount{ 0 };
  std::int64_t      m_StepsToNextRedraw;
  detail::StopWatch m_Timer;
  bool              m_ShowEstimatedTime;
};

} // namespace legacy
} // namespace qel

#endif
