#ifndef itkTensorScalarImageFilters_h
#define itkTensorScalarImageFilters_h

// Scalar measures of diffusion tensors: pixel functors and the unary functor
// filters that apply them to a tensor image, one float value per voxel.

#include "qelTensorMatrix.h"

#include <itkDiffusionTensor3D.h>
#include <itkFixedArray.h>
#include <itkMatrix.h>
#include <itkSymmetricEigenAnalysis.h>
#include <itkUnaryFunctorImageFilter.h>

#include <cmath>
#include <limits>

namespace itk
{
namespace Functor
{

/** Eigenvalues of a tensor in ascending order, in single precision. A tensor
 *  with a NaN or infinite component has three NaN eigenvalues (what the
 *  iterative analysis ends with on it), given without decomposing. */
template<class TInput>
FixedArray<float, 3>
TensorEigenValuesAscending(const TInput & t)
{
  using MatrixType = Matrix<float, 3, 3>;
  using ValuesType = FixedArray<float, 3>;
  const MatrixType m = qel::SymmetricMatrixOf<MatrixType>(t);
  if (!(std::isfinite(m(0, 0)) && std::isfinite(m(0, 1)) && std::isfinite(m(0, 2)) && std::isfinite(m(1, 1)) &&
        std::isfinite(m(1, 2)) && std::isfinite(m(2, 2))))
  {
    ValuesType values;
    values.Fill(std::numeric_limits<float>::quiet_NaN());
    return values;
  }

  SymmetricEigenAnalysisFixedDimension<3, MatrixType, ValuesType, MatrixType> analysis;
  analysis.SetOrderEigenValues(true);
  ValuesType values;
  MatrixType vectors;
  analysis.ComputeEigenValuesAndVectors(m, values, vectors);
  return values;
}

/** The ascending eigenvalues of a tensor as a pixel functor. */
template<class TInput>
class TensorEigenValues
{
public:
  bool
  operator==(const TensorEigenValues &) const
  {
    return true;
  }
  bool
  operator!=(const TensorEigenValues &) const
  {
    return false;
  }
  FixedArray<float, 3>
  operator()(const TInput & t) const
  {
    return TensorEigenValuesAscending(t);
  }
};

/** A measure applied to eigenvalues decomposed beforehand: the same value as
 *  the measure's own functor on the tensor, for programs that want several
 *  measures of one tensor image and decompose each tensor once. */
template<class TMeasure>
class EigenValueMeasure
{
public:
  bool
  operator==(const EigenValueMeasure &) const
  {
    return true;
  }
  bool
  operator!=(const EigenValueMeasure &) const
  {
    return false;
  }
  float
  operator()(const FixedArray<float, 3> & l) const
  {
    return TMeasure::Measure(l);
  }
};

/** Sum of the ascending eigenvalues, in single precision: the trace. */
inline float
TensorTrace(const FixedArray<float, 3> & l)
{
  return (l[0] + l[1]) + l[2];
}

/** Base of the eleven stateless measures: decomposes the tensor and hands the
 *  ascending eigenvalues to TMeasure::Measure. */
template<class TInput, class TOutput, class TMeasure>
class TensorEigenValueMeasure
{
public:
  bool
  operator==(const TensorEigenValueMeasure &) const
  {
    return true;
  }
  bool
  operator!=(const TensorEigenValueMeasure &) const
  {
    return false;
  }
  TOutput
  operator()(const TInput & t) const
  {
    return static_cast<TOutput>(TMeasure::Measure(TensorEigenValuesAscending(t)));
  }
};

#define QEL_TENSOR_MEASURE(Name)                                                                                       \
  template<class TInput, class TOutput>                                                                                \
  class Name : public TensorEigenValueMeasure<TInput, TOutput, Name<TInput, TOutput>>                                  \
  {                                                                                                                    \
  public:                                                                                                              \
    static float                                                                                                       \
    Measure(const FixedArray<float, 3> & l);                                                                           \
  };                                                                                                                   \
  template<class TInput, class TOutput>                                                                                \
  float Name<TInput, TOutput>::Measure(const FixedArray<float, 3> & l)

QEL_TENSOR_MEASURE(TensorFractionalAnisotropy)
{
  const double m = double(TensorTrace(l)) / 3.0;
  const double d0 = double(l[0]) - m;
  const double d1 = double(l[1]) - m;
  const double d2 = double(l[2]) - m;
  const double n = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
  const float  q = (l[0] * l[0] + l[1] * l[1]) + l[2] * l[2];
  // 1.2247... is the square root of 1.5
  return static_cast<float>(1.224744871391589 * n / std::sqrt(double(q)));
}

QEL_TENSOR_MEASURE(TensorMeanDiffusivity)
{
  return TensorTrace(l) / 3.0f;
}

QEL_TENSOR_MEASURE(TensorAxialDiffusivity)
{
  return l[2];
}

QEL_TENSOR_MEASURE(TensorRadialDiffusivity)
{
  return (l[0] + l[1]) * 0.5f;
}

QEL_TENSOR_MEASURE(TensorLargestEigenValue)
{
  return l[2];
}

QEL_TENSOR_MEASURE(TensorMiddleEigenValue)
{
  return l[1];
}

QEL_TENSOR_MEASURE(TensorSmallestEigenValue)
{
  return l[0];
}

QEL_TENSOR_MEASURE(TensorLinearShapeMeasure)
{
  return static_cast<float>(double(l[2] - l[1]) / double(TensorTrace(l)));
}

QEL_TENSOR_MEASURE(TensorPlanarShapeMeasure)
{
  return static_cast<float>(2.0 * double(l[1] - l[0]) / double(TensorTrace(l)));
}

QEL_TENSOR_MEASURE(TensorSphericalShapeMeasure)
{
  return static_cast<float>(3.0 * double(l[0]) / double(TensorTrace(l)));
}

QEL_TENSOR_MEASURE(TensorFrobeniusNorm)
{
  return std::sqrt((l[0] * l[0] + l[1] * l[1]) + l[2] * l[2]);
}

#undef QEL_TENSOR_MEASURE

/** One stored component of a tensor (0 xx, 1 xy, 2 xz, 3 yy, 4 yz, 5 zz). */
template<class TInput, class TOutput>
class TensorComponent
{
public:
  TensorComponent() = default;
  TensorComponent(const TensorComponent &) = default;
  TensorComponent &
  operator=(const TensorComponent &) = default;
  virtual ~TensorComponent() = default;

  virtual void
  SetComponent(unsigned int component)
  {
    Component = component;
  }

  bool
  operator==(const TensorComponent & other) const
  {
    return Component == other.Component;
  }
  bool
  operator!=(const TensorComponent & other) const
  {
    return !(*this == other);
  }

  TOutput
  operator()(const TInput & t) const
  {
    return static_cast<TOutput>(t[Component]);
  }

  unsigned int Component{ 0 };
};

} // namespace Functor

// ITK ships a filter of its own named TensorFractionalAnisotropyImageFilter.
// Ours lives in an inline namespace: code names it itk::TensorFractionalAnisotropyImageFilter
// as before, while its symbols stay distinct from ITK's.
inline namespace qel_tensor_measures
{
template<class TInputImage, class TOutputImage>
class TensorFractionalAnisotropyImageFilter;
}

// Each filter is the unary functor filter with one functor, and answers
// GetNameOfClass with the base filter's name.
#define QEL_TENSOR_SCALAR_FILTER(FilterName, FunctorName)                                                              \
  template<class TInputImage, class TOutputImage>                                                                      \
  class FilterName                                                                                                     \
    : public UnaryFunctorImageFilter<                                                                                  \
        TInputImage, TOutputImage,                                                                                     \
        Functor::FunctorName<typename TInputImage::PixelType, typename TOutputImage::PixelType>>                       \
  {                                                                                                                    \
  public:                                                                                                              \
    ITK_DISALLOW_COPY_AND_MOVE(FilterName);                                                                            \
    using Self = FilterName;                                                                                           \
    using Superclass = UnaryFunctorImageFilter<                                                                        \
      TInputImage, TOutputImage,                                                                                       \
      Functor::FunctorName<typename TInputImage::PixelType, typename TOutputImage::PixelType>>;                        \
    using Pointer = SmartPointer<Self>;                                                                                \
    using ConstPointer = SmartPointer<const Self>;                                                                     \
    itkNewMacro(Self);                                                                                                 \
                                                                                                                       \
  protected:                                                                                                           \
    FilterName() = default;                                                                                            \
    ~FilterName() override = default;                                                                                  \
  }

inline namespace qel_tensor_measures
{
QEL_TENSOR_SCALAR_FILTER(TensorFractionalAnisotropyImageFilter, TensorFractionalAnisotropy);
}
QEL_TENSOR_SCALAR_FILTER(TensorMeanDiffusivityImageFilter, TensorMeanDiffusivity);
QEL_TENSOR_SCALAR_FILTER(TensorAxialDiffusivityImageFilter, TensorAxialDiffusivity);
QEL_TENSOR_SCALAR_FILTER(TensorRadialDiffusivityImageFilter, TensorRadialDiffusivity);
QEL_TENSOR_SCALAR_FILTER(TensorLargestEigenValueImageFilter, TensorLargestEigenValue);
QEL_TENSOR_SCALAR_FILTER(TensorMiddleEigenValueImageFilter, TensorMiddleEigenValue);
QEL_TENSOR_SCALAR_FILTER(TensorSmallestEigenValueImageFilter, TensorSmallestEigenValue);
QEL_TENSOR_SCALAR_FILTER(TensorLinearShapeImageFilter, TensorLinearShapeMeasure);
QEL_TENSOR_SCALAR_FILTER(TensorPlanarShapeImageFilter, TensorPlanarShapeMeasure);
QEL_TENSOR_SCALAR_FILTER(TensorSphericalShapeImageFilter, TensorSphericalShapeMeasure);
QEL_TENSOR_SCALAR_FILTER(TensorFrobeniusNormImageFilter, TensorFrobeniusNorm);
QEL_TENSOR_SCALAR_FILTER(TensorComponentImageFilter, TensorComponent);

#undef QEL_TENSOR_SCALAR_FILTER

} // namespace itk

#endif
