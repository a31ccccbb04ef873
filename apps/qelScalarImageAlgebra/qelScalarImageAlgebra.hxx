#ifndef qelScalarImageAlgebra_hxx
#define qelScalarImageAlgebra_hxx

#include "qelClampCast.h"
#include "qelScalarImageAlgebra.h"
#include "qelScalarImageIO.h"

#include <type_traits>

namespace qel
{

template<class T, unsigned int VDimension>
int
qelScalarImageAlgebra<T, VDimension>::Execute()
{
  // Nothing is read or written before the script passes its test.
  if (!TestScript())
  {
    return 1;
  }
  ReadInputs();

  typename OutputImageType::Pointer output;
  T *                               voxels = nullptr;
  if (!m_OutputFileName.empty())
  {
    const InputImageType * first = GetFirstInput();
    output = OutputImageType::New();
    output->SetRegions(first->GetLargestPossibleRegion());
    output->SetOrigin(first->GetOrigin());
    output->SetSpacing(first->GetSpacing());
    output->SetDirection(first->GetDirection());
    output->Allocate();
    voxels = output->GetBufferPointer();
  }
  const double sum = ComputeVoxels(
    [voxels](std::size_t n, double value)
    {
      if (voxels)
      {
        // Integers: truncated toward zero and clamped, NaN as 0; float: the
        // nearest float; double: the value.
        if constexpr (std::is_integral<T>::value)
        {
          voxels[n] = ClampCast<T>(value);
        }
        else
        {
          voxels[n] = static_cast<T>(value);
        }
      }
    });

  if (output)
  {
    ReportWrite();
    qel::WriteImage(output.GetPointer(), m_OutputFileName, !m_NoCompression);
  }
  ReportSum(sum);
  return 0;
}

} // namespace qel

#endif
