#ifndef qelSingleThread_h
#define qelSingleThread_h

#include <itkMultiThreaderBase.h>

namespace qel
{

/** Caps ITK at one thread for the rest of the run (its global
 *  maximum), with one thread as its default too and the platform threader:
 *  no pool of worker threads is started and the processor count is never
 *  looked up (ITK reads /proc/cpuinfo for it), which a short run would
 *  otherwise pay for at its first filter. */
inline void
UseOneThread()
{
  itk::MultiThreaderBase::SetGlobalDefaultThreader(itk::MultiThreaderBase::ThreaderEnum::Platform);
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(1);
}

} // namespace qel

#endif
