// The mean-field sweeps against the neighbourhood product written out factor
// by factor, and against closed forms for images of one probability pair.

#include "qelMeanFieldMRF.h"

#include <gtest/gtest.h>

#include <itkImageRegionIteratorWithIndex.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using ImageType = qel::ClassProbabilityImage4D;

// The values fill the buffer with x fastest and the class slowest, so the whole volume of class 0
// comes first, then class 1. The copy checks no length: `values` must not hold more entries than
// the region has pixels.
ImageType::Pointer
MakeProbabilities(const ImageType::SizeType & size, const std::vector<double> & values,
                  const ImageType::IndexType & index = { { 0, 0, 0, 0 } })
{
  auto image = ImageType::New();
  image->SetRegions(ImageType::RegionType(index, size));
  image->Allocate();
  std::copy(values.begin(), values.end(), image->GetBufferPointer());
  return image;
}

/** Every voxel holds the pair (a, 1 - a). */
ImageType::Pointer
UniformPair(std::size_t x, std::size_t y, std::size_t z, double a)
{
  const std::size_t   voxels = x * y * z;
  // The first half of the buffer is class 0 and the second half class 1. For 3 x 3 x 3 voxels,
  // entries 0 to 26 hold a and entries 27 to 53 hold 1 - a.
  std::vector<double> values(2 * voxels, a);
  std::fill(values.begin() + voxels, values.end(), 1.0 - a);
  return MakeProbabilities({ { x, y, z, 2 } }, values);
}

// Runs one sweep from the image into a separate buffer, so the input values stay available for
// comparison. The number of classes is the image's fourth dimension, and whatever the sweep
// reports lands in `report`.
std::vector<double>
Sweep(const ImageType * image, double beta, std::ostream & report)
{
  const auto          region = image->GetLargestPossibleRegion();
  const auto          w = qel::MeanFieldInteractionMatrix(static_cast<unsigned int>(region.GetSize(3)));
  std::vector<double> next(region.GetNumberOfPixels());
  qel::MeanFieldSweep(region, w, beta).Run(image->GetBufferPointer(), next.data(), report);
  return next;
}

struct MatrixCase
{
  unsigned int classes;
  double       offDiagonal;
};

TEST(MeanFieldInteractionMatrix, DiagonalAndOffDiagonal)
{
  for (const MatrixCase & c : { MatrixCase{ 2, 0.05 }, MatrixCase{ 3, 0.025 }, MatrixCase{ 5, 0.0125 } })
  {
    const std::vector<double> w = qel::MeanFieldInteractionMatrix(c.classes);
    // Fatal on a mismatch, because the loops below index classes * classes entries and would read
    // past a shorter vector.
    ASSERT_EQ(w.size(), c.classes * c.classes);
    for (unsigned int i = 0; i < c.classes; ++i)
    {
      for (unsigned int j = 0; j < c.classes; ++j)
      {
        EXPECT_DOUBLE_EQ(w[i * c.classes + j], i == j ? 0.95 : c.offDiagonal) << c.classes << ": " << i << "," << j;
      }
    }
  }
}

// The product of the update, factor by factor: for class c, P(v, c) times
// w[c][k] ^ (beta P(n, k)) over the classes k and the neighbours n of v
// inside the image, v itself among them; then divided by the voxel's sum.
std::vector<double>
NeighbourhoodProduct(const ImageType * image, double beta)
{
  const auto                size = image->GetLargestPossibleRegion().GetSize();
  // Signed sizes are needed: a neighbour coordinate can be -1, and compared with an unsigned size
  // it would turn into a huge number.
  const long                X = size[0], Y = size[1], Z = size[2], K = size[3];
  const std::vector<double> w = qel::MeanFieldInteractionMatrix(static_cast<unsigned int>(K));
  const double *            p = image->GetBufferPointer();
  // Flat offset with x fastest and the class slowest. In a 4 x 3 x 3 x 3 image, (1, 2, 0) of class
  // 1 is ((1 * 3 + 0) * 3 + 2) * 4 + 1 = 45.
  auto                      at = [&](long x, long y, long z, long c) { return p[((c * Z + z) * Y + y) * X + x]; };
  std::vector<double>       out(image->GetLargestPossibleRegion().GetNumberOfPixels());
  for (long z = 0; z < Z; ++z)
    for (long y = 0; y < Y; ++y)
      for (long x = 0; x < X; ++x)
      {
        std::vector<double> u(K);
        double              sum = 0.0;
        for (long c = 0; c < K; ++c)
        {
          u[c] = at(x, y, z, c);
          for (long k = 0; k < K; ++k)
            for (long dz = -1; dz <= 1; ++dz)
              for (long dy = -1; dy <= 1; ++dy)
                for (long dx = -1; dx <= 1; ++dx)
                {
                  const long nx = x + dx, ny = y + dy, nz = z + dz;
                  // Neighbours beyond the border are left out, not clamped or mirrored, so they
                  // contribute a factor of 1.
                  if (nx >= 0 && nx < X && ny >= 0 && ny < Y && nz >= 0 && nz < Z)
                  {
                    // The exponent reads the old probabilities, never `out`, so the order in which
                    // voxels are visited has no influence on the result.
                    u[c] *= std::pow(w[c * K + k], beta * at(nx, ny, nz, k));
                  }
                }
          sum += u[c];
        }
        for (long c = 0; c < K; ++c)
        {
          // A voxel whose products are all 0 keeps them, since dividing by the sum would give NaN.
          out[((c * Z + z) * Y + y) * X + x] = sum > 0.0 ? u[c] / sum : u[c];
        }
      }
  return out;
}

struct ProductCase
{
  const char *        what;
  ImageType::SizeType size;
  double              beta;
};

TEST(MeanFieldSweep, EqualsTheNeighbourhoodProduct)
{
  // The extents differ along the axes in these cases, so a mixed-up stride or axis changes the
  // result. An extent of 1 leaves a voxel without neighbours on either side of that axis.
  const ProductCase cases[] = {
    { "three classes", { { 4, 3, 3, 3 } }, 0.7 }, { "one voxel wide along x", { { 1, 4, 3, 3 } }, 0.9 },
    { "one plane", { { 3, 4, 1, 2 } }, 1.3 },     { "a negative strength", { { 3, 3, 4, 2 } }, -0.8 },
    { "four classes", { { 2, 3, 5, 4 } }, 2.0 },
  };
  std::mt19937                           engine(5);
  // The lower bound keeps the values positive, so no voxel sums to 0 and the report has to stay
  // empty. The pairs or triples of a voxel are not normalised beforehand, and the fixed seed makes
  // the values repeatable.
  std::uniform_real_distribution<double> value(0.01, 1.0);
  for (const ProductCase & c : cases)
  {
    std::vector<double> values(ImageType::RegionType(c.size).GetNumberOfPixels());
    for (double & v : values)
    {
      v = value(engine);
    }
    const auto          image = MakeProbabilities(c.size, values);
    std::ostringstream  report;
    std::vector<double> got = Sweep(image, c.beta, report);
    std::vector<double> expected = NeighbourhoodProduct(image, c.beta);
    for (std::size_t i = 0; i < got.size(); ++i)
    {
      // One exponential of a sum of up to 27 K terms against 27 K factors.
      EXPECT_NEAR(got[i], expected[i], 1e-12 * std::fabs(expected[i])) << c.what << ", value " << i;
    }
    EXPECT_EQ(report.str(), "") << c.what;
  }
}

// (a, 1 - a) everywhere: a voxel with n neighbours (itself included) gets
// the ratio of its classes multiplied by (0.95 / 0.05) ^ (beta n (2a - 1)).
TEST(MeanFieldSweep, NeighbourCountsInsideTheImage)
{
  // With a = 0.75 the exponent is half the neighbour count. A corner with 8 neighbours gets the
  // ratio 3 * 19^4 = 390963, which leaves class 1 about 2.6e-6.
  const double a = 0.75;
  const auto   image = UniformPair(3, 3, 3, a);
  struct Position
  {
    const char * what;
    long         x, y, z;
    double       neighbours;
  };
  // An axis offers 2 positions at the border and 3 inside: 2 * 2 * 2 = 8 at a corner, 3 * 2 * 2 =
  // 12 on an edge, 3 * 3 * 2 = 18 on a face.
  const Position positions[] = {
    { "corner", 0, 0, 0, 8 }, { "edge", 1, 0, 2, 12 }, { "face", 1, 1, 0, 18 }, { "centre", 1, 1, 1, 27 }
  };
  std::ostringstream        report;
  const std::vector<double> got = Sweep(image, 1.0, report);
  for (const Position & p : positions)
  {
    const double ratio = a / (1.0 - a) * std::pow(19.0, p.neighbours * (2.0 * a - 1.0));
    // Offset within one class volume; class 1 lies 27 voxels further on. The centre is (1 * 3 + 1)
    // * 3 + 1 = 13, so its second value is at 40.
    const long   v = (p.z * 3 + p.y) * 3 + p.x;
    EXPECT_NEAR(got[v], ratio / (1.0 + ratio), 1e-14) << p.what;
    EXPECT_NEAR(got[27 + v], 1.0 / (1.0 + ratio), 1e-14) << p.what;
  }
}

// At strength 0 each factor is a power with exponent 0, thus 1, and only the division by the sum
// is left. The first voxel holds 0.2 and 0.6, giving 0.2 / 0.8 = 0.25; the second holds 3 and 1,
// giving 3 / 4 = 0.75.
TEST(MeanFieldSweep, StrengthZeroOnlyRenormalises)
{
  const auto                image = MakeProbabilities({ { 2, 1, 1, 2 } }, { 0.2, 3.0, 0.6, 1.0 });
  std::ostringstream        report;
  const std::vector<double> got = Sweep(image, 0.0, report);
  const std::vector<double> expected{ 0.25, 0.75, 0.75, 0.25 };
  for (std::size_t i = 0; i < got.size(); ++i)
  {
    EXPECT_NEAR(got[i], expected[i], 1e-15) << i;
  }
}

// The voxel's index in the message counts from the region's first index.
TEST(MeanFieldSweep, ZeroSumReportedAndLeftAsItIs)
{
  std::vector<double> values(2 * 3 * 2 * 2, 0.5);
  // Both classes must be 0 here: the voxel's own probability multiplies its product, so the sum is
  // 0 whatever the neighbours hold. The offset is 11, the last of the 12 voxels.
  values[(1 * 2 + 1) * 3 + 2] = 0.0;      // class 0 at (2, 1, 1)
  values[12 + (1 * 2 + 1) * 3 + 2] = 0.0; // class 1 there
  const auto                image = MakeProbabilities({ { 3, 2, 2, 2 } }, values, { { 10, 20, 30, 0 } });
  std::ostringstream        report;
  const std::vector<double> got = Sweep(image, 1.0, report);
  // Offset (2, 1, 1) from the first index (10, 20, 30) gives 12, 21, 31. The voxel is reported
  // once, not once per class.
  EXPECT_EQ(report.str(), "Found a sum of 0 at [12, 21, 31, 0]\n");
  EXPECT_EQ(got[(1 * 2 + 1) * 3 + 2], 0.0);
  EXPECT_EQ(got[12 + (1 * 2 + 1) * 3 + 2], 0.0);
  EXPECT_NEAR(got[0], 0.5, 1e-15);
}

// One voxel of (p, 1 - p): each sweep multiplies the ratio of its classes by
// 19 ^ (beta (2p - 1)); maxIterationCount + 1 sweeps, one when negative.
TEST(MeanFieldSmooth, RunsOneSweepMoreThanTheCount)
{
  const double beta = 0.4;
  for (const int count : { 0, 2, -3 })
  {
    const auto image = UniformPair(1, 1, 1, 0.6);
    double     p = 0.6;
    // Counts 0, 2 and -3 give 1, 3 and 1 sweeps. Each step has to start from the p of the step
    // before, because the exponent depends on it.
    for (int sweep = 0; sweep < std::max(count, 0) + 1; ++sweep)
    {
      // The voxel is its own only neighbour. The first sweep turns 0.6 into the ratio 1.5 *
      // 19^0.08, about 1.898, and p into about 0.655.
      const double ratio = p / (1.0 - p) * std::pow(19.0, beta * (2.0 * p - 1.0));
      p = ratio / (1.0 + ratio);
    }
    std::ostringstream report;
    const auto         result = qel::MeanFieldSmooth(image, qel::MeanFieldInteractionMatrix(2), beta, count, report);
    EXPECT_NEAR(result->GetBufferPointer()[0], p, 1e-14) << count;
    EXPECT_NEAR(result->GetBufferPointer()[1], 1.0 - p, 1e-14) << count;
    EXPECT_EQ(result->GetLargestPossibleRegion(), image->GetLargestPossibleRegion());
  }
}

} // namespace
