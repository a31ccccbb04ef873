#ifndef qelLabelFusionProgram_h
#define qelLabelFusionProgram_h

/** \file
 *  What the label-fusion programs share around their run. */

#include "qelFilterEvents.h"

#include <itkEventObject.h>
#include <itkMacro.h>

#include <iostream>
#include <new>

namespace qel
{

/** Returns run()'s status; an ITK error ends the program with "Error: "
 *  and its description, a failed allocation with a message of its own, both
 *  on the error stream and with status 1. */
template<class TRun>
int
RunReportingErrors(TRun && run)
{
  try
  {
    return run();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error: " << e.GetDescription() << std::endl;
    return 1;
  }
  catch (const std::bad_alloc &)
  {
    std::cerr << "Error: not enough memory for the images of this run" << std::endl;
    return 1;
  }
}

/** The line printed when a filter builds its default computation mask of 1
 *  on the whole grid. */
constexpr const char * WholeImageMaskLine = "No computation mask specified... Using the whole image...";

/** Prints `line` on standard output whenever `filter` invokes a `TEvent`. */
template<class TEvent>
void
PrintLineOnEvent(const itk::Object * filter, const char * line)
{
  OnEvent<TEvent>(filter, [line](const TEvent &) { std::cout << line << std::endl; });
}

/** Prints the size of a masked filter's computation region on standard
 *  output, on a line of its own, whenever the filter takes a region. */
template<class TFilter>
void
PrintRegionSizeLines(const TFilter * filter)
{
  OnEvent<ComputationRegionEvent>(filter, [filter](const ComputationRegionEvent &)
                                  { std::cout << filter->GetComputationRegion().GetSize() << std::endl; });
}

/** Prints "Iteration N..." on standard output as each iteration of an
 *  iterated filter starts. */
template<class TFilter>
void
PrintIterationLines(const TFilter * filter)
{
  OnEvent<itk::IterationEvent>(filter,
                               [filter](const itk::IterationEvent &) {
                                 std::cout << "Iteration " << filter->GetElapsedIterations() + 1 << "..." << std::endl;
                               });
}

} // namespace qel

#endif
