/*
 * Supports a tract run whose typed part lives in a derived class: it turns label text into
 * numbers, derives a random seed for each thread, and passes reports and events to observers.
 * Worker threads enter through a free function that calls back into the virtual thread body.
 * Report lines go through Notify, so a single mutex orders them along with the other events.
 */
#include "qelMFMTractGeneratorBase.h"

#include <itkMultiThreaderBase.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace qel
{

std::vector<std::uint32_t>
MFMTractGeneratorBase::ParseLabelList(const std::string & text)
{
  std::vector<std::uint32_t> labels;
  const char *               position = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*position)))
  {
    ++position;
  }
  while (*position != '\0')
  {
    char *     end = nullptr;
    const long value = std::strtol(position, &end, 10);
    // With no digits to read, strtol leaves end at position, and stopping here also prevents an
    // endless loop. "3 7x 5" gives 3 and 7: the 7 is read up to the x, where the next pass stops.
    // Empty or blank text gives an empty list.
    if (end == position)
    {
      break;
    }
    labels.push_back(static_cast<std::uint32_t>(value));
    position = end;
    while (std::isspace(static_cast<unsigned char>(*position)))
    {
      ++position;
    }
  }
  return labels;
}

std::uint32_t
MFMTractGeneratorBase::ThreadSeed(std::uint32_t runSeed, unsigned int thread)
{
  // A bijection of 32-bit numbers (the finaliser of MurmurHash3) of the run
  // seed plus the thread's number: distinct threads, distinct seeds, and
  // seeds of neighbouring threads far apart.
  std::uint32_t h = runSeed + static_cast<std::uint32_t>(thread);
  // Xor with a right shift and multiplication by an odd number can both be undone modulo 2^32, so
  // no two sums collide; a sum of 0 stays 0.
  h ^= h >> 16;
  h *= 0x85ebca6bU;
  h ^= h >> 13;
  h *= 0xc2b2ae35U;
  h ^= h >> 16;
  return h;
}

void
MFMTractGeneratorBase::Report(const std::string & text, bool error) const
{
  Notify(ReportEvent(text + '\n', error ? ReportEvent::Stream::Error : ReportEvent::Stream::Output));
}

void
MFMTractGeneratorBase::Notify(const itk::EventObject & event) const
{
  // The lock is held while observers run and is not recursive, so an observer must not call back
  // into Report or Notify on this object.
  std::lock_guard<std::mutex> lock(m_EventMutex);
  InvokeEvent(event);
}

itk::ITK_THREAD_RETURN_TYPE
MFMGen_RunThreads(void * threadInfo)
{
  auto * info = static_cast<itk::MultiThreaderBase::WorkUnitInfo *>(threadInfo);
  // UserData is a void pointer, so the cast is unchecked: whoever starts the threads must store a
  // pointer to this base class there.
  static_cast<MFMTractGeneratorBase *>(info->UserData)->RunThreadedTractGenerator(threadInfo);
  return itk::ITK_THREAD_RETURN_DEFAULT_VALUE;
}

void
MFMTractGeneratorBase::PrintSelf(std::ostream & os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "MinimumFA: " << m_MinimumFA << '\n'
     << indent << "CosMaxAngle: " << CosMaxAngle << '\n'
     << indent << "MaxNumberOfPoints: " << MaxNumberOfPoints << '\n'
     << indent << "StepsPerVoxel: " << m_StepsPerVoxel << '\n'
     << indent << "TractsPerVoxel: " << m_TractsPerVoxel << '\n'
     << indent << "TensorInterpolationMode: " << m_TensorInterpolationMode << '\n'
     << indent << "UseGMMSimplification: " << m_UseGMMSimplification << '\n'
     << indent << "NbThreads: " << m_NbThreads << '\n';
}

} // namespace qel
