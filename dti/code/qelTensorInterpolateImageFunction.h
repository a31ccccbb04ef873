#ifndef qelTensorInterpolateImageFunction_h
#define qelTensorInterpolateImageFunction_h

#include <itkImageFunction.h>

namespace qel
{

/** \brief Base of the functions that evaluate a diffusion tensor image at
 *  arbitrary positions: maps physical points and voxel indices onto the image
 *  and leaves the interpolation at a continuous index to the subclasses. */
template<class TInputImage, class TCoordRep = float>
class TensorInterpolateImageFunction
  : public itk::ImageFunction<TInputImage, typename TInputImage::PixelType, TCoordRep>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(TensorInterpolateImageFunction);

  using Self = TensorInterpolateImageFunction;
  using Superclass = itk::ImageFunction<TInputImage, typename TInputImage::PixelType, TCoordRep>;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  itkTypeMacro(TensorInterpolateImageFunction, ImageFunction);

  using typename Superclass::ContinuousIndexType;
  using typename Superclass::IndexType;
  using typename Superclass::OutputType;
  using typename Superclass::PointType;
  using TensorType = typename TInputImage::PixelType;

  /** The tensor at a physical point; whether it lies inside is not checked. */
  OutputType
  Evaluate(const PointType & point) const override
  {
    const TInputImage * image = this->GetInputImage();
    auto                m = image->GetInverseDirection();
    for (unsigned int i = 0; i < TInputImage::ImageDimension; ++i)
    {
      for (unsigned int j = 0; j < TInputImage::ImageDimension; ++j)
      {
        m(i, j) /= image->GetSpacing()[i];
      }
    }
    const auto &        origin = image->GetOrigin();
    ContinuousIndexType index;
    for (unsigned int i = 0; i < TInputImage::ImageDimension; ++i)
    {
      double sum = 0.0;
      for (unsigned int j = 0; j < TInputImage::ImageDimension; ++j)
      {
        sum += m(i, j) * (static_cast<double>(point[j]) - origin[j]);
      }
      index[i] = static_cast<TCoordRep>(sum);
    }
    return this->EvaluateAtContinuousIndex(index);
  }

  /** The stored tensor of a voxel, without bounds check. */
  OutputType
  EvaluateAtIndex(const IndexType & index) const override
  {
    return this->GetInputImage()->GetPixel(index);
  }

  OutputType
  EvaluateAtContinuousIndex(const ContinuousIndexType & index) const override = 0;

protected:
  TensorInterpolateImageFunction() = default;
  ~TensorInterpolateImageFunction() override = default;
};

} // namespace qel

#endif
