#ifndef itkTensorLogFunctors_h
#define itkTensorLogFunctors_h

// Matrix logarithm and exponential of a diffusion tensor, for work in the
// log-Euclidean frame. Both are stateless pixel functors, safe to call from
// any number of threads on tensors of float or double components; both
// compute in double precision whatever the component type.

#include "qelFastOps.h"
#include "qelSymmetricEigen3.h"
#include "qelTensorMatrix.h"

#include <itkSymmetricEigenAnalysis.h>
#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector_fixed.h>

#include <cmath>
#include <limits>

namespace itk
{
namespace Functor
{

/** Eigenvalues below this (2^-23, the single-precision machine epsilon) have
 *  the floor below as their logarithm: zero, negative and tiny eigenvalues all
 *  land on the same value. */
constexpr double TensorLogSmallestEigenValue = 1.1920928955078125e-07;
/** ln(2^-23). */
constexpr double TensorLogFloor = -15.942385152878742;

/** Eigenvalues (ascending) and eigenvectors (in the rows) of a tensor by
 *  ITK's iterative symmetric eigen-analysis. */
template<class TInput>
void
IterativeTensorEigenSystem(const TInput & t, vnl_vector_fixed<double, 3> & values,
                           vnl_matrix_fixed<double, 3, 3> & vectors)
{
  using MatrixType = vnl_matrix_fixed<double, 3, 3>;
  using VectorType = vnl_vector_fixed<double, 3>;
  const MatrixType m = qel::SymmetricMatrixOf<MatrixType>(t);
  // The fixed-size analysis allocates nothing.
  SymmetricEigenAnalysisFixedDimension<3, MatrixType, VectorType, MatrixType> analysis;
  analysis.SetOrderEigenValues(true);
  analysis.ComputeEigenValuesAndVectors(m, values, vectors);
}

/** How MapTensorEigenValues decomposes a tensor: the closed form where it is
 *  accurate, else the iterative analysis (the default); or always the
 *  iterative analysis (for comparisons). */
enum class TensorEigenSolver
{
  ClosedFormWherePossible,
  Iterative
};

/** Applies f to the eigenvalues of a symmetric tensor and rebuilds it from its
 *  eigenvectors: the steps shared by the logarithm and the exponential.
 *
 *  A tensor with a NaN or infinite component has NaN eigenvalues, and every
 *  component of the result is NaN: it is recognised before any
 *  decomposition. */
template<class TOutput, class TInput, class F>
TOutput
MapTensorEigenValues(const TInput & t, F f, TensorEigenSolver solver = TensorEigenSolver::ClosedFormWherePossible)
{
  using MatrixType = vnl_matrix_fixed<double, 3, 3>;
  using VectorType = vnl_vector_fixed<double, 3>;
  using ComponentType = typename TOutput::ValueType;

  const double a[6] = { static_cast<double>(t[0]), static_cast<double>(t[1]), static_cast<double>(t[2]),
                        static_cast<double>(t[3]), static_cast<double>(t[4]), static_cast<double>(t[5]) };
  TOutput      out;
  if (!(std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]) && std::isfinite(a[3]) &&
        std::isfinite(a[4]) && std::isfinite(a[5])))
  {
    for (unsigned int i = 0; i < 6; ++i)
    {
      out[i] = std::numeric_limits<ComponentType>::quiet_NaN();
    }
    return out;
  }

  // Ascending eigenvalues; eigenvector k in row k of the vector matrix.
  VectorType values;
  MatrixType vectors;
  double     closedValues[3];
  double     closedVectors[3][3];
  if (solver == TensorEigenSolver::ClosedFormWherePossible &&
      qel::SymmetricEigen3ClosedForm(a, closedValues, closedVectors))
  {
    values.copy_in(closedValues);
    vectors.copy_in(&closedVectors[0][0]);
  }
  else
  {
    IterativeTensorEigenSystem(t, values, vectors);
  }

  double * lambda = values.data_block();
  lambda[0] = f(lambda[0]);
  lambda[1] = f(lambda[1]);
  lambda[2] = f(lambda[2]);
  MatrixType rebuilt;
  qel::FastOps::AtBA_Bdiag_3x3(rebuilt, vectors, values);

  out[0] = static_cast<ComponentType>(rebuilt(0, 0));
  out[1] = static_cast<ComponentType>(rebuilt(0, 1));
  out[2] = static_cast<ComponentType>(rebuilt(0, 2));
  out[3] = static_cast<ComponentType>(rebuilt(1, 1));
  out[4] = static_cast<ComponentType>(rebuilt(1, 2));
  out[5] = static_cast<ComponentType>(rebuilt(2, 2));
  return out;
}

/** ln of an eigenvalue with the floor: ln(2^-23) below 2^-23. */
inline double
TensorLogOfEigenValue(double lambda)
{
  return lambda < TensorLogSmallestEigenValue ? TensorLogFloor : std::log(lambda);
}

/** \brief Matrix logarithm of a symmetric tensor, with eigenvalues below
 *  2^-23 taken as 2^-23. */
template<class TInput, class TOutput = TInput>
class TensorLog
{
public:
  bool
  operator==(const TensorLog &) const
  {
    return true;
  }
  bool
  operator!=(const TensorLog &) const
  {
    return false;
  }
  TOutput
  operator()(const TInput & t) const
  {
    return MapTensorEigenValues<TOutput>(t, TensorLogOfEigenValue);
  }
};

/** \brief Matrix exponential of a symmetric tensor. */
template<class TInput, class TOutput = TInput>
class TensorExp
{
public:
  bool
  operator==(const TensorExp &) const
  {
    return true;
  }
  bool
  operator!=(const TensorExp &) const
  {
    return false;
  }
  TOutput
  operator()(const TInput & t) const
  {
    return MapTensorEigenValues<TOutput>(t, [](double lambda) { return std::exp(lambda); });
  }
};

} // namespace Functor
} // namespace itk

#endif
