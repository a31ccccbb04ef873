#ifndef itkTensorLogImageFilter_h
#define itkTensorLogImageFilter_h

#include "itkTensorLogFunctors.h"

#include <itkUnaryFunctorImageFilter.h>

namespace itk
{

/** \brief The matrix logarithm of every tensor of an image (see
 *  Functor::TensorLog); the output keeps the input's geometry. */
template<class TInputImage, class TOutputImage = TInputImage>
class TensorLogImageFilter
  : public UnaryFunctorImageFilter<
      TInputImage, TOutputImage, Functor::TensorLog<typename TInputImage::PixelType, typename TOutputImage::PixelType>>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(TensorLogImageFilter);

  using Self = TensorLogImageFilter;
  using Superclass =
    UnaryFunctorImageFilter<TInputImage, TOutputImage,
                            Functor::TensorLog<typename TInputImage::PixelType, typename TOutputImage::PixelType>>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(TensorLogImageFilter, UnaryFunctorImageFilter);

protected:
  TensorLogImageFilter() = default;
  ~TensorLogImageFilter() override = default;
};

} // namespace itk

#endif
