#ifndef qelMFMTractGeneratorMixture_hxx
#define qelMFMTractGeneratorMixture_hxx

#include "qelMFMTractGenerator.h"

namespace qel
{

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::InterpolateMFM(const ContinuousIndexType &,
                                                          std::vector<TensorType> & tensors,
                                                          vnl_vector<TComponent> &  weights) const
{
  if (m_TensorInterpolationMode == 0)
  {
    return;
  }
  // No mixture reduction yet: one zero tensor and zero weight per fascicle.
  tensors.assign(TensorImages.size(), TensorType(TComponent(0)));
  weights.set_size(static_cast<unsigned int>(TensorImages.size()));
  weights.fill(TComponent(0));
}

} // namespace qel

#endif
