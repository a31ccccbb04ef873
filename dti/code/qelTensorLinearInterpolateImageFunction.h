#ifndef qelTensorLinearInterpolateImageFunction_h
#define qelTensorLinearInterpolateImageFunction_h

#include "qelTensorInterpolateImageFunction.h"

#include <cmath>

namespace qel
{

/** \brief Trilinear interpolation of the six components of a tensor image.
 *
 *  On each axis the neighbours are b = the continuous index rounded to the
 *  nearest integer (halves to even) and b + 1, with the fraction
 *  f = index - b + 1/2: the result is the ordinary trilinear interpolation at
 *  index + (1/2, 1/2, 1/2). Neighbours outside the buffer add nothing, and
 *  their share of the weight is not redistributed. */
template<class TInputImage, class TCoordRep = float>
class TensorLinearInterpolateImageFunction : public TensorInterpolateImageFunction<TInputImage, TCoordRep>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(TensorLinearInterpolateImageFunction);

  using Self = TensorLinearInterpolateImageFunction;
  using Superclass = TensorInterpolateImageFunction<TInputImage, TCoordRep>;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(TensorLinearInterpolateImageFunction, TensorInterpolateImageFunction);

  using typename Superclass::ContinuousIndexType;
  using typename Superclass::IndexType;
  using typename Superclass::OutputType;
  using ComponentType = typename OutputType::ValueType;

  OutputType
  EvaluateAtContinuousIndex(const ContinuousIndexType & index) const override
  {
    static_assert(TInputImage::ImageDimension == 3, "tensor images are three-dimensional");
    IndexType base;
    double    f[3];
    for (unsigned int d = 0; d < 3; ++d)
    {
      const double b = std::nearbyint(static_cast<double>(index[d]));
      base[d] = static_cast<itk::IndexValueType>(b);
      f[d] = static_cast<double>(index[d]) - b + 0.5;
    }
    const TInputImage * image = this->GetInputImage();
    OutputType          result(ComponentType(0));
    double              total = 0.0;
    for (unsigned int n = 0; n < 8; ++n)
    {
      IndexType neighbour = base;
      double    overlap = 1.0;
      for (unsigned int d = 0; d < 3; ++d)
      {
        if (n & (1u << d))
        {
          ++neighbour[d];
          overlap *= f[d];
        }
        else
        {
          overlap *= 1.0 - f[d];
        }
      }
      if (overlap == 0.0)
      {
        continue;
      }
      if (this->IsInsideBuffer(neighbour))
      {
        const OutputType & tensor = image->GetPixel(neighbour);
        for (unsigned int i = 0; i < 6; ++i)
        {
          result[i] = static_cast<ComponentType>(result[i] + tensor[i] * overlap);
        }
      }
      total += overlap;
      if (total == 1.0)
      {
        break;
      }
    }
    return result;
  }

protected:
  TensorLinearInterpolateImageFunction() = default;
  ~TensorLinearInterpolateImageFunction() override = default;
};

} // namespace qel

#endif
