#ifndef qelTaskProgressDetail_h
#define qelTaskProgressDetail_h

#include <itkTimeProbe.h>

#include <cstdint>
#include <string>

// Internals shared by the console progress lines and the timing log. Nothing
// here is part of their interfaces.

namespace qel
{
namespace detail
{

/** \brief ITK's wall-clock probe, read through the replaceable clock
 *  below, whose start and stop only act on a stopped and on a running probe.
 *
 *  A plain probe started twice would forget the time since the first start,
 *  and stopped twice would add the last interval again. */
class StopWatch : public itk::TimeProbe
{
public:
  TimeStampType
  GetInstantValue() const override;
  void
  Start() override;
  void
  Stop() override;
  bool
  IsRunning() const
  {
    return this->GetNumberOfStarts() > this->GetNumberOfStops();
  }
};

/** Seconds on some fixed scale. */
using ClockFunction = double (*)();

/** Makes every StopWatch read the given clock; null restores the wall clock.
 *  For tests, which cannot wait for whole seconds to pass. */
void
SetClockForTesting(ClockFunction clock);

/** Counts one step of a progress line: starts the timer at the first step
 *  and tells whether the line is due for a redraw, about every hundredth of
 *  the maximum and at the maximum (the countdown then starts again). */
bool
CountStep(std::uint64_t & count, std::int64_t & stepsToNextRedraw, std::uint64_t maximum, StopWatch & timer);

/** Steps between two redraws of a line: the integer hundredth of the maximum. */
std::int64_t
RedrawInterval(std::uint64_t maximum);

/** Stops the timer and gives the time taken, in whole seconds, as
 *  "(00h 01m 05s)" followed by blanks that erase a longer earlier text. */
std::string
ElapsedTimeText(StopWatch & timer);

/** Brings the timer's total up to now (it keeps running) and gives the time
 *  left at `percent` (> 0) as "(Estimated left: 00h 01m 05s)". */
std::string
RemainingTimeText(StopWatch & timer, int percent);

/** "%02dh %02dm %02ds" of the hours, minutes and seconds of a duration. */
std::string
FormatHoursMinutesSeconds(double seconds);

/** Integer part of 100 * count / maximum (0 for a maximum of 0), saturated
 *  to the range of int. */
int
WholePercent(std::uint64_t count, std::uint64_t maximum);

/** Where progress lines go decides how they are written: on a terminal each
 *  line is redrawn in place with cursor sequences; into a file or a pipe a
 *  plain line is written at each tenth of the task and at its end, without
 *  cursor sequences. */
enum class ProgressOutput
{
  Detect,   // a terminal when standard output is one
  Terminal, // redrawn in place
  Plain     // plain lines
};

/** Whether progress lines are redrawn in place: standard output is a
 *  terminal (looked at once), unless a test has chosen. */
bool
DrawsInPlace();

/** Chooses the kind of output for tests, whose standard output is captured;
 *  `ProgressOutput::Detect` looks at standard output again. */
void
SetProgressOutputForTesting(ProgressOutput output);

/** Whether a plain line is due at `percent`: the first draw at or past each
 *  tenth of the task, and the draw of its end. `lastTenth` is the tenth of the
 *  line written last (-1 for none); a line that starts again from a lower
 *  tenth starts afresh. */
bool
PlainLineDue(int percent, int & lastTenth);

/** The text of a redrawn line as a plain line: without the blanks that erase
 *  a longer earlier text, ended by a line break. */
std::string
PlainLine(const std::string & text);

/** printf-style formatting of a short text. */
std::string
Format(const char * format, ...) __attribute__((format(printf, 1, 2)));

} // namespace detail
} // namespace qel

#endif
