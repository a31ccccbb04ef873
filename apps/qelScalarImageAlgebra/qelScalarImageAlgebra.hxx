#ifndef qelScalarImageAlgebra_hxx
#define qelScalarImageAlgebra_hxx

#include "qelClampCast.h"
#include "qelHugePages.h"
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
  if (const int refused = TestScript())
  {
    return refused;
  }
  ReadInputs();

  typename OutputImageType::Pointer output;
  T *                               voxels = nullptr;
  if (!m_OutputFileName.empty())
  {
    const GridType * first = GetFirstInput();
    output = OutputImageType::New();
    output->SetRegions(first->GetLargestPossibleRegion());
    output->SetOrigin(first->GetOrigin());
    output->SetSpacing(first->GetSpacing());
    output->SetDirection(first->GetDirection());
    // Left unset: the threads' first writes fault its pages in.
    AllocateWithHugePages(output.GetPointer());
    voxels = output->GetBufferPointer();
  }
  const double sum = ComputeVoxels(
    [voxels](std::size_t first, const double * results, std::size_t count)
    {
      if (!voxels)
      {
        return;
      }
      T * out = voxels + first;
      for (std::size_t i = 0; i < count; ++i)
      {
        // Integers: truncated toward zero and clamped, NaN as 0; float: the
        // nearest float; double: the value.
        if constexpr (std::is_integral<T>::value)
        {
          out[i] = ClampCast<T>(results[i]);
        }
        else
        {
          out[i] = static_cast<T>(results[i]);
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
