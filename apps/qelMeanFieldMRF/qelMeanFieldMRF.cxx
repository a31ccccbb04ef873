// Smooths a field of tissue class probabilities with a mean-field Markov
// random field. The input is a four-dimensional image of doubles: three
// spatial axes and the class axis. Every sweep multiplies the probability of
// each class c at a voxel by the product, over the classes k and the voxels of
// its 3 x 3 x 3 neighbourhood inside the image (itself included), of
// w[c][k] ^ (beta * P(neighbour, k)), with w = 0.95 on the diagonal and
// 0.05 / (K - 1) elsewhere, and renormalises the voxel's probabilities to sum
// 1. The product is computed as one exponential per class of
// beta * sum_k ln(w[c][k]) * (sum of P(., k) over the neighbourhood).

#include "qelCommandLine.h"
#include "qelReadImage.h"
#include "qelWriteImage.h"

#include <itkImage.h>

#include <cmath>
#include <cstddef>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace
{

using ImageType = itk::Image<double, 4>;

/** The program's failure status (255 for the shell). */
constexpr int FailureStatus = -1;

int
Usage(const char * program)
{
  std::cerr << "Usage: " << std::endl;
  std::cerr << program << " 4dpdfInputImage classInteractionMatrixFile "
            << " convergenceTolerance mrfStrength maxIterationCount outputImageFile" << std::endl;
  std::cerr << "This is a work in progress." << std::endl;
  return FailureStatus;
}

/** The automatic interaction matrix, K x K, row by row; printed as it is built. */
std::vector<double>
InteractionMatrix(unsigned int K)
{
  std::cout << "Automatic initialiation of the interaction matrix "
            << " with size " << K * K << std::endl;
  std::vector<double> w(static_cast<std::size_t>(K) * K);
  for (unsigned int i = 0; i < K; ++i)
  {
    for (unsigned int j = 0; j < K; ++j)
    {
      w[i * K + j] = i == j ? 0.95 : 0.05 / static_cast<double>(K - 1);
      std::cout << "intmat[" << i << "," << j << "] " << w[i * K + j] << std::endl;
    }
  }
  return w;
}

/** \brief One mean-field sweep over a class probability image held as K
 *  volumes of X x Y x Z doubles (x fastest), from `current` into `next`. */
class MeanFieldSweep
{
public:
  MeanFieldSweep(const ImageType * image, const std::vector<double> & w, double beta)
    : m_Region(image->GetLargestPossibleRegion())
    , m_X(static_cast<std::size_t>(m_Region.GetSize(0)))
    , m_Y(static_cast<std::size_t>(m_Region.GetSize(1)))
    , m_Z(static_cast<std::size_t>(m_Region.GetSize(2)))
    , m_K(static_cast<std::size_t>(m_Region.GetSize(3)))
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

  void
  Run(const double * current, double * next)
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
            uc[x] = p[x] * std::exp(uc[x]);
            sums[x] += uc[x];
          }
        }
        for (std::size_t x = 0; x < m_X; ++x)
        {
          double s = sums[x];
          if (s <= 0.0)
          {
            std::cerr << "Found a sum of " << s << " at [" << m_Region.GetIndex(0) + static_cast<long>(x) << ", "
                      << m_Region.GetIndex(1) + static_cast<long>(y) << ", "
                      << m_Region.GetIndex(2) + static_cast<long>(z) << ", " << m_Region.GetIndex(3) << "]"
                      << std::endl;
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

private:
  double *
  PlaneSums(std::size_t z, std::size_t k)
  {
    return m_PlaneSums.data() + ((z % 3) * m_K + k) * m_Plane;
  }

  /** The sums over the 3 x 3 in-plane neighbourhood (inside the image) of
   *  every voxel of plane z, for every class: along x, then of rows y - 1, y,
   *  y + 1 of those. */
  void
  ComputePlaneSums(const double * current, std::size_t z)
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

  ImageType::RegionType m_Region;
  std::size_t           m_X;
  std::size_t           m_Y;
  std::size_t           m_Z;
  std::size_t           m_K;
  std::size_t           m_Plane;
  std::size_t           m_Volume;
  std::vector<double>   m_BetaLogW;
  std::vector<double>   m_PlaneSums;
  std::vector<double>   m_AlongX;
};

int
Run(const std::string & input, double beta, int count, const std::string & output)
{
  ImageType::Pointer current = qel::ReadImageFile<ImageType>(input);
  auto               next = ImageType::New();
  next->CopyInformation(current);
  next->SetRegions(current->GetLargestPossibleRegion());
  next->Allocate();

  const unsigned int        K = static_cast<unsigned int>(current->GetLargestPossibleRegion().GetSize(3));
  const std::vector<double> w = InteractionMatrix(K);
  MeanFieldSweep            sweep(current, w, beta);
  // maxIterationCount + 1 sweeps, one for a negative count.
  long long remaining = count;
  do
  {
    sweep.Run(current->GetBufferPointer(), next->GetBufferPointer());
    std::swap(current, next);
    --remaining;
  } while (remaining >= 0);

  qel::WriteImage(current.GetPointer(), output, false);
  return 0;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (argc != 7)
  {
    return Usage(argv[0]);
  }
  double beta = 0.0;
  int    count = 0;
  if (!qel::ParseFiniteNumber(argv[4], beta))
  {
    std::cerr << "mrfStrength must be a finite number: '" << qel::PrintableText(argv[4]) << "'" << std::endl;
    return Usage(argv[0]);
  }
  if (!qel::ParseWholeNumber(argv[5], count))
  {
    std::cerr << "maxIterationCount must be a whole number: '" << qel::PrintableText(argv[5]) << "'" << std::endl;
    return Usage(argv[0]);
  }
  try
  {
    return Run(argv[1], beta, count, argv[6]);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ExceptionObject caught !" << std::endl;
    std::cout << e << std::endl;
    return FailureStatus;
  }
  catch (const std::bad_alloc &)
  {
    std::cout << "ExceptionObject caught !" << std::endl;
    std::cout << "not enough memory for the images of this run" << std::endl;
    return FailureStatus;
  }
}
