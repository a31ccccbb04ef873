#ifndef qelLogClass_h
#define qelLogClass_h

#include <memory>
#include <ostream>
#include <string>

namespace qel
{

/** \brief A plain-text log file of a program run: a framed header with the
 *  run's identification, start time and command line, then whatever the
 *  program streams into it, with wall-clock and processor timers and a
 *  formatter for durations.
 *
 *  Operations on the file and on the timers hold the object's mutex, so worker
 *  threads may share one log; values chained after the first `<<` of an
 *  expression go to the file stream directly, without the lock. Writes to a
 *  log whose file could not be opened are dropped. */
class LogClass
{
public:
  LogClass();
  ~LogClass();
  LogClass(const LogClass &) = delete;
  LogClass &
  operator=(const LogClass &) = delete;

  /** Opens <directory><base name>.log of `fileName` (its extension dropped),
   *  replacing an existing file; prints a warning on standard output when it
   *  cannot be opened. A log already open keeps its file. */
  void
  setOutputBaseFileName(const std::string & fileName);

  /** Writes the framed header: the first text (the run's identification), the
   *  optional third and second texts, the version, the start time and the
   *  command line. */
  void
  outputDefaultLogHeader(int argc, const char * const argv[], const std::string & firstText,
                         const std::string & secondText, const std::string & thirdText);

  std::ostream &
  operator<<(float value);
  std::ostream &
  operator<<(int value);
  std::ostream &
  operator<<(const std::string & value);

  void
  flush();
  void
  close();

  void
  timerStart();
  void
  timerStop();
  /** Wall-clock seconds accumulated between starts and stops. */
  float
  timerLaps() const;
  /** Processor seconds between the last start and the last stop. */
  float
  timerRealProcessorLaps() const;
  std::string
  timerFormatLaps() const;
  std::string
  timerFormatRealProcessorLaps() const;

  /** "01h02m05s", "02m05s" or "07s": hours and minutes only when not zero,
   *  seconds rounded. */
  std::string
  formatTime(float seconds) const;
  /** The local time as "Wed Jun 30 21:49:08 1993\n". */
  std::string
  currentDateTime() const;
  /** The arguments, program name first, joined by blanks. */
  std::string
  cmdLine(int argc, const char * const argv[]) const;

private:
  struct Record;
  std::unique_ptr<Record> m_Record;
};

} // namespace qel

#endif
