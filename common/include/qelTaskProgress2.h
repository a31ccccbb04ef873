#ifndef qelTaskProgress2_h
#define qelTaskProgress2_h

#include <cstdint>
#include <memory>
#include <string>

namespace qel
{

/** \brief One console progress line shared by all worker threads of a task.
 *
 *  Every thread counts its finished work items into the same object; the line
 *  shows the overall percentage between a prefix and a suffix, a smoothed
 *  estimate of the time left and, at the end, the time taken. It is redrawn
 *  where the cursor stands, about every hundredth of the maximum and at the
 *  maximum. Counting and drawing hold the object's mutex, which threads also
 *  borrow through StdOutLock and StdOutUnlock to print their own lines between
 *  two redraws. */
class TaskProgress2
{
public:
  /** Nothing is drawn until the first due increment or StartProgress. */
  TaskProgress2(std::uint64_t maximum, bool showRemainingTime);
  ~TaskProgress2();
  TaskProgress2(const TaskProgress2 &) = delete;
  TaskProgress2 &
  operator=(const TaskProgress2 &) = delete;

  /** Re-arms the line for a task: timer, count and estimates are cleared, the
   *  maximum replaced unless `maximum` is 0, and the first increment draws.
   *  With `start` the line is started at once. Call it while no thread counts. */
  void
  InitializeProgress(std::uint64_t maximum, bool start);
  /** Starts the timer and draws. */
  void
  StartProgress();
  /** Counts one item; redraws when due. Safe from any thread. */
  void
  IncrementProgress();
  /** Counts `steps` items at once (work done in parts); redraws once when a
   *  redraw fell due among them. Safe from any thread. */
  void
  IncrementProgress(std::uint64_t steps);
  /** Draws the line; takes no lock. */
  void
  ShowProgress();

  void
  StdOutLock();
  void
  StdOutUnlock();

  void
  SetLinePrefix(const std::string & prefix);
  std::string
  GetLinePrefix() const;
  void
  SetLineSuffix(const std::string & suffix);
  std::string
  GetLineSuffix() const;
  /** A silent line counts but never writes anything. */
  void
  SetSilent(bool silent);
  bool
  GetSilent() const;
  void
  SetShowEstimatedRemainingTime(bool show);
  bool
  GetShowEstimatedRemainingTime() const;

  /** "%02dh %02dm %02ds" of the hours, minutes and seconds in `seconds`. */
  static std::string
  ConvertTimeToString(double seconds);

private:
  struct Record;
  std::unique_ptr<Record> m_Record;
};

} // namespace qel

#endif
