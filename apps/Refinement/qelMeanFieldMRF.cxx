/*
 * Smooths per-voxel class probabilities by repeated mean-field updates. A sweep multiplies each
 * probability by the exponential of a weighted sum over the 3 x 3 x 3 neighbourhood, then rescales
 * the classes of that voxel to sum to one. The weights are beta times the logarithm of a class
 * interaction matrix, computed once when the sweep object is built. The smoothing loop reuses one
 * such object and alternates two image buffers, so the result of one sweep is the input of the
 * next.
 */
#include "qelMeanFieldMRF.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>

namespace qel
{

// Row-major K x K matrix whose rows sum to one: for K = 3 the diagonal is 0.95 and the other
// entries are 0.025. With K = 1 the division by K - 1 is never reached.
std::vector<double>
MeanFieldInteractionMatrix(unsigned int numberOfClasses)
{
  const unsigned int  K = numberOfClasses;
  std::vector<double> w(static_cast<std::size_t>(K) * K);
  for (unsigned int i = 0; i < K; ++i)
  {
    for (unsigned int j = 0; j < K; ++j)
    {
      w[static_cast<std::size_t>(i) * K + j] = i == j ? 0.95 : 0.05 / static_cast<double>(K - 1);
    }
  }
  return w;
}

// The region's fourth axis is the class, and w must hold K * K entries in row-major order. Members
// initialise in declaration order, so the sizes must be declared before m_Plane, m_Volume and the
// buffers that are computed from them.
MeanFieldSweep::MeanFieldSweep(const ClassProbabilityImage4D::RegionType & region, const std::vector<double> & w,
                               double beta)
  : m_Region(region)
  , m_X(static_cast<std::size_t>(region.GetSize(0)))
  , m_Y(static_cast<std::size_t>(region.GetSize(1)))
  , m_Z(static_cast<std::size_t>(region.GetSize(2)))
  , m_K(static_cast<std::size_t>(region.GetSize(3)))
  , m_Plane(m_X * m_Y)
  , m_Volume(m_Plane * m_Z)
  , m_BetaLogW(w.size())
  , m_PlaneSums(3 * m_K * m_Plane)
  , m_AlongX(m_Plane)
{
  for (std::size_t i = 0; i < w.size(); ++i)
  {
    m_BetaLogW[i] = beta * std::log(w[i]);
  }
}

// Both buffers hold one whole volume per class, one after the other: class c at voxel v is element
// c * m_Volume + v.
void
MeanFieldSweep::Run(const double * current, double * next, std::ostream & report)
{
  if (m_Volume == 0 || m_K == 0)
  {
    return;
  }
  // The in-plane 3 x 3 sums of planes z - 1, z, z + 1 are kept in a ring.
  ComputePlaneSums(current, 0);
  if (m_Z > 1)
  {
    ComputePlaneSums(current, 1);
  }
  std::vector<double> neighbours(m_K * m_X);
  std::vector<double> u(m_K * m_X);
  std::vector<double> sums(m_X);
  for (std::size_t z = 0; z < m_Z; ++z)
  {
    // Planes 0 and 1 are ready before the loop, so z = 0 computes nothing. Later, plane z + 1
    // takes the slot of plane z - 2, which is no longer read: at z = 2, plane 3 replaces plane 0.
    if (z + 1 < m_Z && z > 0)
    {
      ComputePlaneSums(current, z + 1);
    }
    for (std::size_t y = 0; y < m_Y; ++y)
    {
      const std::size_t row = y * m_X;
      // Per class, the sums over the 3 x 3 x 3 neighbourhood of the row's voxels.
      for (std::size_t k = 0; k < m_K; ++k)
      {
        double *       n = neighbours.data() + k * m_X;
        const double * own = PlaneSums(z, k) + row;
        // The sum includes the voxel itself. Neighbours outside the image are skipped, so a corner
        // voxel of a larger volume adds up 8 values instead of 27.
        std::copy(own, own + m_X, n);
        if (z > 0)
        {
          const double * below = PlaneSums(z - 1, k) + row;
          for (std::size_t x = 0; x < m_X; ++x)
          {
            n[x] += below[x];
          }
        }
        if (z + 1 < m_Z)
        {
          const double * above = PlaneSums(z + 1, k) + row;
          for (std::size_t x = 0; x < m_X; ++x)
          {
            n[x] += above[x];
          }
        }
      }
      const std::size_t v = z * m_Plane + row;
      std::fill(sums.begin(), sums.end(), 0.0);
      for (std::size_t c = 0; c < m_K; ++c)
      {
        const double * logW = m_BetaLogW.data() + c * m_K;
        const double * p = current + c * m_Volume + v;
        double *       uc = u.data() + c * m_X;
        std::fill(uc, uc + m_X, 0.0);
        for (std::size_t k = 0; k < m_K; ++k)
        {
          const double * n = neighbours.data() + k * m_X;
          for (std::size_t x = 0; x < m_X; ++x)
          {
            uc[x] += logW[k] * n[x];
          }
        }
        for (std::size_t x = 0; x < m_X; ++x)
        {
          // The old probability is a factor, so a class at exactly zero stays there for any finite
          // exponent.
          uc[x] = p[x] * std::exp(uc[x]);
          sums[x] += uc[x];
        }
      }
      for (std::size_t x = 0; x < m_X; ++x)
      {
        double s = sums[x];
        // Every class can reach zero, for instance when the exponentials underflow. Dividing by 1
        // then writes the zeros unchanged instead of NaN. The reported position includes the
        // region's start index, which the loop counters leave out.
        if (s <= 0.0)
        {
          report << "Found a sum of " << s << " at [" << m_Region.GetIndex(0) + static_cast<long>(x) << ", "
                 << m_Region.GetIndex(1) + static_cast<long>(y) << ", " << m_Region.GetIndex(2) + static_cast<long>(z)
                 << ", " << m_Region.GetIndex(3) << "]" << std::endl;
          s = 1.0;
        }
        for (std::size_t c = 0; c < m_K; ++c)
        {
          next[c * m_Volume + v + x] = u[c * m_X + x] / s;
        }
      }
    }
  }
}

double *
MeanFieldSweep::PlaneSums(std::size_t z, std::size_t k)
{
  // Planes z and z + 3 share a slot, so the pointer is valid only until ComputePlaneSums handles a
  // plane with the same remainder.
  return m_PlaneSums.data() + ((z % 3) * m_K + k) * m_Plane;
}

/** The sums over the 3 x 3 in-plane neighbourhood (inside the image) of every
 *  voxel of plane z, for every class: along x, then of rows y - 1, y, y + 1
 *  of those. */
void
MeanFieldSweep::ComputePlaneSums(const double * current, std::size_t z)
{
  for (std::size_t k = 0; k < m_K; ++k)
  {
    const double * plane = current + k * m_Volume + z * m_Plane;
    for (std::size_t y = 0; y < m_Y; ++y)
    {
      const double * p = plane + y * m_X;
      double *       row = m_AlongX.data() + y * m_X;
      for (std::size_t x = 0; x < m_X; ++x)
      {
        row[x] = p[x];
      }
      // Adding left, then right neighbours in separate loops avoids border tests per voxel: 1, 2,
      // 3 becomes 1, 3, 5 and then 3, 6, 5.
      for (std::size_t x = 1; x < m_X; ++x)
      {
        row[x] += p[x - 1];
      }
      for (std::size_t x = 0; x + 1 < m_X; ++x)
      {
        row[x] += p[x + 1];
      }
    }
    double * out = PlaneSums(z, k);
    for (std::size_t y = 0; y < m_Y; ++y)
    {
      const double * own = m_AlongX.data() + y * m_X;
      double *       row = out + y * m_X;
      std::copy(own, own + m_X, row);
      if (y > 0)
      {
        // Rows are contiguous in m_AlongX, and the pass along x has already finished for the whole
        // plane, so both adjacent rows are complete here.
        const double * previous = own - m_X;
        for (std::size_t x = 0; x < m_X; ++x)
        {
          row[x] += previous[x];
        }
      }
      if (y + 1 < m_Y)
      {
        const double * following = own + m_X;
        for (std::size_t x = 0; x < m_X; ++x)
        {
          row[x] += following[x];
        }
      }
    }
  }
}

// Runs count + 1 sweeps, and a single one when count is zero or negative. From the second sweep
// on, the caller's image serves as an output buffer, so its contents are overwritten; after an
// even number of sweeps it is also the image returned.
ClassProbabilityImage4D::Pointer
MeanFieldSmooth(ClassProbabilityImage4D * probabilities, const std::vector<double> & w, double beta, int count,
                std::ostream & report)
{
  ClassProbabilityImage4D::Pointer current = probabilities;
  auto                             next = ClassProbabilityImage4D::New();
  next->CopyInformation(current);
  next->SetRegions(current->GetLargestPossibleRegion());
  next->Allocate();

  MeanFieldSweep sweep(current->GetLargestPossibleRegion(), w, beta);
  long long      remaining = count;
  do
  {
    sweep.Run(current->GetBufferPointer(), next->GetBufferPointer(), report);
    // Only the pointers are exchanged, no pixels. Afterwards current holds the newest result,
    // which is why it is the one returned.
    std::swap(current, next);
    --remaining;
  } while (remaining >= 0);
  return current;
}

} // namespace qel
