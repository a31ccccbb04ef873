#ifndef qelTaskProgress_h
#define qelTaskProgress_h

#include <itkCommand.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qel
{

/** \brief One line of a block of console progress lines, one line per worker
 *  thread, each redrawn in place with ANSI cursor sequences.
 *
 *  A line shows its percentage and, while running, an estimate of the time
 *  left or, once complete, the time taken. It is redrawn about every hundredth
 *  of its maximum and at the maximum. Each worker owns its object; counting
 *  takes no lock, while every draw of every line holds one process-wide mutex,
 *  so lines of different threads never cut into each other. The first draw of
 *  a block reserves its lines below the cursor, and every draw puts the cursor
 *  back where it was. */
class TaskProgress
{
public:
  /** Line `index` (0 first) of a block of `numberOfLines`, complete at
   *  `maximum` steps. With `showNow` the timer starts and the line is drawn at
   *  once. */
  TaskProgress(std::uint32_t index, std::uint32_t numberOfLines, std::uint64_t maximum, bool showRemainingTime,
               bool showNow);
  ~TaskProgress();
  TaskProgress(TaskProgress &&) noexcept;
  TaskProgress &
  operator=(TaskProgress &&) noexcept;
  TaskProgress(const TaskProgress &) = delete;
  TaskProgress &
  operator=(const TaskProgress &) = delete;

  /** Makes the next draw of any line reserve a new block. A multi-threaded
   *  filter calls it once before its threads start. */
  static void
  InitTaskProgress();

  /** Starts the timer and draws. */
  void
  InitShowProgress();
  /** Counts one step; redraws when due. */
  void
  Update();
  /** Sets the count and draws at once; the timer starts when the count was 0. */
  void
  SetCurrentCounter(std::uint32_t count);
  /** Draws the line. */
  void
  ShowProgress();

  void
  SetLinePrefix(const std::string & prefix);
  std::string
  GetLinePrefix() const;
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

/** \brief Shows the progress of an ITK filter on a one-line TaskProgress:
 *  a start event redraws it at 0 %, each progress event at the filter's
 *  progress. */
class ItkFilterProgressObserver : public itk::Command
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ItkFilterProgressObserver);

  using Self = ItkFilterProgressObserver;
  using Superclass = itk::Command;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(ItkFilterProgressObserver, Command);

  void
  SetProgressLinePrefix(const std::string & prefix);

  void
  Execute(itk::Object * caller, const itk::EventObject & event) override;
  void
  Execute(const itk::Object * caller, const itk::EventObject & event) override;

protected:
  ItkFilterProgressObserver();
  ~ItkFilterProgressObserver() override;

private:
  TaskProgress m_Progress;
};

} // namespace qel

#endif
