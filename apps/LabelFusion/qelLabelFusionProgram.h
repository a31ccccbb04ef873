#ifndef qelLabelFusionProgram_h
#define qelLabelFusionProgram_h

/** \file
 *  What the label-fusion programs share around their run. */

#include <itkMacro.h>

#include <iostream>
#include <new>

namespace qel
{

/** Returns run()'s status; a toolkit error ends the program with "Error: "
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

} // namespace qel

#endif
