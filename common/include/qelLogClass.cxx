/*
 * Keeps a run's text log and its stopwatches behind one mutex-guarded record. A log needs
 * setOutputBaseFileName before anything else, because header and value writes are dropped while
 * the stream is closed. The header is written in one locked pass, and later values go through the
 * `<<` overloads. The timers work without any file: a start and a stop fill the record, and the
 * laps methods read it back as seconds or, through formatTime, as text.
 */
#include "qelLogClass.h"

#include "qelFileName.h"
#include "qelTaskProgressDetail.h"
#include "qelVersion.h"

#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

namespace qel
{

namespace
{
const char * const kVersion = qel::VersionText;
const std::string  kDoubleRule(49, '=');
const std::string  kSingleRule(49, '-');
} // namespace

// The mutex is mutable because the const laps methods lock it too. It is not recursive, so a
// method holding it must not call another one that locks.
struct LogClass::Record
{
  std::fstream       stream;
  std::clock_t       processorStart{ 0 };
  std::clock_t       processorStop{ 0 };
  std::time_t        wallStart{ 0 };
  std::time_t        wallStop{ 0 };
  detail::StopWatch  timer;
  mutable std::mutex mutex;
};

namespace
{

// Writes one value under the lock when the file is open; the stream is
// returned for values chained after it.
template<class T>
std::ostream &
write(std::fstream & stream, std::mutex & mutex, const T & value)
{
  std::lock_guard<std::mutex> lock(mutex);
  if (stream.is_open())
  {
    stream << value;
  }
  return stream;
}

} // namespace

LogClass::LogClass()
  : m_Record(new Record)
{
}

// Takes no lock, so other threads must have finished with the log before it is destroyed.
LogClass::~LogClass()
{
  if (m_Record->stream.is_open())
  {
    m_Record->stream.close();
  }
}

void
LogClass::setOutputBaseFileName(const std::string & fileName)
{
  // The first successful open wins until close() is called; after that, another name can be
  // opened.
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  const FileName              name(fileName);
  const std::string           logName = name.getPath() + name.getFileName() + ".log";
  if (m_Record->stream.is_open())
  {
    return;
  }
  m_Record->stream.open(logName, std::ios::out | std::ios::trunc);
  if (!m_Record->stream.is_open())
  {
    std::cout << "- WARNING. Cannot open <" << logName << "> for writting." << std::endl;
  }
}

void
LogClass::outputDefaultLogHeader(int argc, const char * const argv[], const std::string & firstText,
                                 const std::string & secondText, const std::string & thirdText)
{
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  // Writes to the stream directly, since the `<<` members would lock the mutex already held here.
  // currentDateTime and cmdLine take no lock and can be called.
  std::fstream &              os = m_Record->stream;
  if (!os.is_open())
  {
    return;
  }
  os << kDoubleRule << "\n";
  os << " " << firstText << "\n";
  if (!thirdText.empty())
  {
    os << " " << thirdText << "\n";
  }
  os << "\n";
  if (!secondText.empty())
  {
    os << " " << secondText << "\n";
  }
  os << " Talvex VERSION: " << kVersion << "\n";
  os << kSingleRule << "\n";
  // The date ends with its own line break, which leaves an empty line.
  os << " STARTED ON " << currentDateTime() << "\n";
  os << kDoubleRule << "\n\n";
  os << "COMMAND LINE\n";
  os << "------------\n";
  os << cmdLine(argc, argv) << "\n\n";
  // Hands the header to the system at once, so it is not left in the buffer if the run ends
  // abruptly.
  os.flush();
}

// A double argument is ambiguous between the float and int overloads, so callers must cast it.
std::ostream &
LogClass::operator<<(float value)
{
  return write(m_Record->stream, m_Record->mutex, value);
}

std::ostream &
LogClass::operator<<(int value)
{
  return write(m_Record->stream, m_Record->mutex, value);
}

std::ostream &
LogClass::operator<<(const std::string & value)
{
  return write(m_Record->stream, m_Record->mutex, value);
}

void
LogClass::flush()
{
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  m_Record->stream.flush();
}

void
LogClass::close()
{
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  m_Record->stream.close();
}

void
LogClass::timerStart()
{
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  Record &                    r = *m_Record;
  // The processor interval restarts on each call, while the wall-clock laps come from the
  // stopwatch's total.
  r.processorStart = std::clock();
  r.processorStop = 0;
  r.wallStart = r.wallStop = std::time(nullptr);
  r.timer.Start();
}

void
LogClass::timerStop()
{
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  Record &                    r = *m_Record;
  r.processorStop = std::clock();
  r.wallStop = std::time(nullptr);
  r.timer.Stop();
}

float
LogClass::timerLaps() const
{
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  return static_cast<float>(m_Record->timer.GetTotal());
}

// Needs a timerStop after the last timerStart, which resets the stop value to 0. std::clock counts
// the whole process, so busy worker threads can push this above the wall-clock time.
float
LogClass::timerRealProcessorLaps() const
{
  std::lock_guard<std::mutex> lock(m_Record->mutex);
  // Ticks of the processor clock are microseconds.
  return static_cast<float>(m_Record->processorStop - m_Record->processorStart) / 1000000;
}

std::string
LogClass::timerFormatLaps() const
{
  return formatTime(timerLaps());
}

std::string
LogClass::timerFormatRealProcessorLaps() const
{
  return formatTime(timerRealProcessorLaps());
}

std::string
LogClass::formatTime(float seconds) const
{
  // Casts truncate, and the added 0.5 rounds the seconds. For 125.7: h = 0, r = 125.7, m = 2, s =
  // int(5.7 + 0.5) = 6, giving "02m06s".
  const int   h = static_cast<int>(seconds / 3600.0f);
  const float r = seconds - 3600.0f * h;
  const int   m = static_cast<int>(r / 60.0f);
  const int   s = static_cast<int>(r - 60.0f * m + 0.5f);
  if (h > 0)
  {
    return detail::Format("%02dh%02dm%02ds", h, m, s);
  }
  if (m > 0)
  {
    return detail::Format("%02dm%02ds", m, s);
  }
  return detail::Format("%02ds", s);
}

std::string
LogClass::currentDateTime() const
{
  const std::time_t now = std::time(nullptr);
  std::tm           local;
  // asctime_r needs room for at least 26 characters. The caller's own buffers keep this usable
  // from several threads, unlike plain asctime.
  char              text[32];
  ::localtime_r(&now, &local);
  return ::asctime_r(&local, text);
}

std::string
LogClass::cmdLine(int argc, const char * const argv[]) const
{
  std::string line;
  for (int i = 0; i < argc; ++i)
  {
    if (i > 0)
    {
      line += " ";
    }
    line += argv[i];
  }
  return line;
}

} // namespace qel
