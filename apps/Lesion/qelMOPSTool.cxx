/*
 * Maps the pixel type and dimension found at run time to one of four compiled workers.
 */
#include "qelMOPSTool.h"

namespace qel
{

MOPSBase::Pointer
CreateMOPSWorker(bool scalar, bool isFloat, bool isDouble, unsigned int dimension, std::size_t modalities)
{
  if (!scalar || modalities < 1 || modalities > 6)
  {
    return nullptr;
  }
  if (isFloat && dimension == 2)
  {
    // The returned smart pointer takes its own reference before the temporary from New() is
    // released, so the worker stays alive.
    return MOPS<float, 2>::New().GetPointer();
  }
  if (isFloat && dimension == 3)
  {
    return MOPS<float, 3>::New().GetPointer();
  }
  if (isDouble && dimension == 2)
  {
    return MOPS<double, 2>::New().GetPointer();
  }
  if (isDouble && dimension == 3)
  {
    return MOPS<double, 3>::New().GetPointer();
  }
  return nullptr;
}

} // namespace qel
