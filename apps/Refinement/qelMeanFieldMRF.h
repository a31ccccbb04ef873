#ifndef qelMeanFieldMRF_h
#define qelMeanFieldMRF_h

/** \file
 *  Mean-field Markov random field smoothing of class probabilities.
 *
 *  The probabilities are a four-dimensional image of doubles: three spatial
 *  axes and the class axis, the value at (x, y, z, c) being the probability
 *  of class c at voxel (x, y, z). Every sweep multiplies the probability of
 *  each class c at a voxel by the product, over the classes k and the voxels
 *  of its 3 x 3 x 3 neighbourhood inside the image (itself included), of
 *  w[c][k] ^ (beta * P(neighbour, k)), and renormalises the voxel's
 *  probabilities to sum 1. The product is computed as one exponential per
 *  class of beta * sum_k ln(w[c][k]) * (sum of P(., k) over the
 *  neighbourhood). */

#include <itkImage.h>

#include <cstddef>
#include <iosfwd>
#include <vector>

namespace qel
{

/** The class probability image: x, y, z, class. */
using ClassProbabilityImage4D = itk::Image<double, 4>;

/** The automatic class interaction matrix of `numberOfClasses` classes, row
 *  by row: 0.95 on the diagonal, 0.05 / (K - 1) elsewhere. Row i is the
 *  class being updated, column j the class of a neighbour. */
std::vector<double>
MeanFieldInteractionMatrix(unsigned int numberOfClasses);

/** \brief One mean-field sweep over a class probability image held as K
 *  volumes of X x Y x Z doubles (x fastest), read from one buffer and written
 *  into another.
 *
 *  A voxel whose unnormalised values sum to 0 or less is reported on the
 *  report stream as "Found a sum of <s> at [x, y, z, c0]" (its index, c0
 *  the first class index of the region) and stored unnormalised. */
class MeanFieldSweep
{
public:
  /** Over the image region `region` (the class axis last), with the K x K
   *  interaction matrix `w` (row by row) and the strength `beta`. */
  MeanFieldSweep(const ClassProbabilityImage4D::RegionType & region, const std::vector<double> & w, double beta);

  /** One sweep from `current` into `next`, both buffers of the region's
   *  voxels; the sums that are not positive reported on `report`. */
  void
  Run(const double * current, double * next, std::ostream & report);

private:
  double *
  PlaneSums(std::size_t z, std::size_t k);

  void
  ComputePlaneSums(const double * current, std::size_t z);

  ClassProbabilityImage4D::RegionType m_Region;
  std::size_t                         m_X;
  std::size_t                         m_Y;
  std::size_t                         m_Z;
  std::size_t                         m_K;
  std::size_t                         m_Plane;
  std::size_t                         m_Volume;
  std::vector<double>                 m_BetaLogW;
  std::vector<double>                 m_PlaneSums;
  std::vector<double>                 m_AlongX;
};

/** Smooths `probabilities` by `count` + 1 sweeps (one for a negative count)
 *  with the interaction matrix `w` and the strength `beta`; the sums that
 *  are not positive reported on `report`. Returns the smoothed image, on the
 *  input's grid; the input's buffer serves as work space and is overwritten. */
ClassProbabilityImage4D::Pointer
MeanFieldSmooth(ClassProbabilityImage4D * probabilities, const std::vector<double> & w, double beta, int count,
                std::ostream & report);

} // namespace qel

#endif
