/*
 * Checks a class that reduces a weighted list of diffusion tensors to a chosen smaller number of
 * tensors and weights. The tests climb from static helpers (anisotropy weight, floored logarithm,
 * distance, quaternion conversions) over the two weighted means to complete reductions. A complete
 * run constructs the object from tensors, weights and output count, may then choose the
 * initialisation and set constraints, calls Compute, and afterwards reads GetOutput and
 * GetClusters. Labels start at 1 and the order of the clusters is not fixed, so outputs are
 * matched to inputs through a label or a tensor component. Expected values are closed forms or
 * stored numpy results.
 */
#include "qelMFMWeightedCombinations.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <vnl/vnl_det.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <type_traits>

namespace
{

using Combinations = qel::MFMWeightedCombinations<double>;
using Tensor = Combinations::TensorType;
using Tensors = Combinations::TensorVectorType;
using Quaternion = Combinations::QuaternionType;
using Rotation = Combinations::RotationMatrixType;

// Compared with EXPECT_EQ further down, so the literal has to be the very double the class
// returns, not a rounded one.
constexpr double kLogFloor = -36.841361487904734; // ln(1e-16)

// The six components are the upper triangle row by row. Later checks index into this order
// directly: component 0 is xx, 1 is xy, 3 is yy and 5 is zz.
Tensor
tensor(double xx, double xy, double xz, double yy, double yz, double zz)
{
  return qel::testing::MakeTensor<Tensor>(xx, xy, xz, yy, yz, zz);
}

// Converts the double fixtures to the precision under test, so the float and double reductions
// start from the same numbers.
template<class T = double>
itk::DiffusionTensor3D<T>
typedTensor(const Tensor & t)
{
  itk::DiffusionTensor3D<T> r;
  for (unsigned int c = 0; c < 6; ++c)
  {
    r[c] = static_cast<T>(t[c]);
  }
  return r;
}

// A cylindrical tensor: perpendicular * I + (parallel - perpendicular) d d^T.
Tensor
cylinder(double perpendicular, double parallel, double dx, double dy, double dz)
{
  // The direction may have any length but must not be zero: n would be 0 and every component NaN.
  const double n = std::sqrt(dx * dx + dy * dy + dz * dz);
  const double d[3] = { dx / n, dy / n, dz / n };
  const double a = parallel - perpendicular;
  // With (0.3, 1.7, 1, 0, 0), a is 1.4, so xx = 0.3 + 1.4 = 1.7, yy = zz = 0.3 and the
  // off-diagonals are 0. Reversing the direction changes nothing, since each term holds a product
  // of two direction components.
  return tensor(perpendicular + a * d[0] * d[0], a * d[0] * d[1], a * d[0] * d[2], perpendicular + a * d[1] * d[1],
                a * d[1] * d[2], perpendicular + a * d[2] * d[2]);
}

// Accepts float or double tensors against a double expectation. The tolerance is absolute and
// applies to each component; 0 demands equality, and a NaN component fails.
template<class TTensor>
void
expectTensorNear(const TTensor & actual, const Tensor & expected, double tolerance, const char * what = "")
{
  for (unsigned int c = 0; c < 6; ++c)
  {
    EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " component " << c;
  }
}

// Two populations of six fascicles each: principal directions within about
// 8 degrees of x, and of an axis 70 degrees away from x. Made with numpy.
const Tensor kPopulationX[6] = {
  tensor(1.660627044, 0.03096177808, -0.03187976422, 0.3657482169, -0.0007618400095, 0.2074553029),
  tensor(1.469034518, 0.1177885169, -0.04911409755, 0.3777201055, -0.005240661603, 0.2159627303),
  tensor(1.631082007, -0.09088886626, -0.003280098204, 0.4064839715, 0.0002421202907, 0.2166125323),
  tensor(1.363713369, -0.1196106842, -0.2009360141, 0.3951798374, 0.02444759118, 0.2397227375),
  tensor(1.503537653, -0.01657224581, -0.2537268689, 0.3817060727, 0.003747360041, 0.2779679146),
  tensor(1.498536605, -0.04958357626, -0.1139549063, 0.3621897719, 0.004962899141, 0.2309258159),
};
const Tensor kPopulation70[6] = {
  tensor(0.5037084418, 0.3276683977, 0.09510652128, 1.372818537, 0.2840995566, 0.2784548513),
  tensor(0.4355638539, 0.2309146333, 0.1190651498, 1.288433183, 0.4699274249, 0.4081366931),
  tensor(0.4335305039, 0.2461430892, 0.09431801551, 1.313846846, 0.3619036753, 0.3206926936),
  tensor(0.4862607873, 0.3261650541, 0.1094649643, 1.375963093, 0.3344252887, 0.3281550168),
  tensor(0.5040647837, 0.3566132742, 0.140582857, 1.257017141, 0.35283917, 0.3348551669),
  tensor(0.5405075072, 0.4356139538, 0.08890024003, 1.446354972, 0.2206789944, 0.2605345878),
};
// These weights do not add up to 1, within a population or over both. Output weights are therefore
// expected as plain sums of the input weights, without rescaling.
const double kWeightsX[6] = { 0.116221, 0.0631616, 0.134507, 0.144495, 0.140392, 0.106972 };
const double kWeights70[6] = { 0.064546, 0.0692463, 0.142791, 0.105233, 0.0680552, 0.138406 };

// Weighted cylindrical log-eigenvalue means worked out with numpy (eigh of
// each tensor, floored logs, anisotropy and direction weights).
const Tensor kMeanX =
  tensor(1.53064959416, -0.0433354577743, -0.119060843009, 0.286239266736, 0.00414116957139, 0.296109519988);
const Tensor kMean70 =
  tensor(0.398077554207, 0.353573603136, 0.10381269422, 1.35623905767, 0.315485903836, 0.374361624494);
// The mean of all twelve fascicles in one cluster, expected when a single output is asked for.
const Tensor kMeanAll =
  tensor(1.22204659708, 0.549118323089, 0.0972652125217, 0.604591986168, 0.0568990189352, 0.293442660065);
// Sums of kWeightsX and of kWeights70. Changing a weight above means changing its sum here and the
// numpy means too.
constexpr double kWeightX = 0.7057486;
constexpr double kWeight70 = 0.5882775;

// The twelve fascicles voxel by voxel: voxel v holds fascicle v of each population.
template<class T>
void
interleavedPopulations(std::vector<itk::DiffusionTensor3D<T>> & tensors, std::vector<T> & weights)
{
  // Input 2v comes from the x population and input 2v + 1 from the other one. Both
  // sameVoxelApart(12, 2) and the label checks rely on this alternation.
  for (unsigned int v = 0; v < 6; ++v)
  {
    tensors.push_back(typedTensor<T>(kPopulationX[v]));
    weights.push_back(static_cast<T>(kWeightsX[v]));
    tensors.push_back(typedTensor<T>(kPopulation70[v]));
    weights.push_back(static_cast<T>(kWeights70[v]));
  }
}

// -1 between the contributions of one voxel (consecutive runs of `perVoxel`).
vnl_matrix<int>
sameVoxelApart(unsigned int n, unsigned int perVoxel)
{
  vnl_matrix<int> c(n, n, 0);
  for (unsigned int a = 0; a < n; ++a)
  {
    for (unsigned int b = 0; b < n; ++b)
    {
      // Integer division gives the voxel number. With perVoxel = 2, inputs 2 and 3 both give 1 and
      // get -1, while inputs 1 and 2 give 0 and 1 and stay unconstrained. The diagonal stays 0, as
      // an input cannot be kept apart from itself.
      if (a != b && a / perVoxel == b / perVoxel)
      {
        c[a][b] = -1;
      }
    }
  }
  return c;
}

// ---------------------------------------------------------------------------
// Kernels

TEST(MFMCombinationsKernels, AnisotropyWeightClosedForms)
{
  struct Case
  {
    double a, b, expected;
  };
  // The expected weight is x^4 / (x^4 + 1) with x = 0.6 times the smaller magnitude of the two
  // arguments. For 2 and 5, x = 1.2 and x^4 = 2.0736, which gives about 0.675. The weight is 0 as
  // soon as one argument is 0 and approaches 1 for large ones.
  const double x4 = std::pow(1.2, 4); // 0.6 * 2
  const Case   cases[] = {
      { 2.0, 0.0, 0.0 },              // the smaller argument is what counts
      { 0.0, 3.0, 0.0 },              //
      { 1.0 / 0.6, 5.0, 0.5 },        // x = 1
      { 5.0, 1.0 / 0.6, 0.5 },        //
      { -2.0, 5.0, x4 / (x4 + 1.0) }, // a negative value weighs like its magnitude
      { 2.0, 5.0, x4 / (x4 + 1.0) },  //
      { 40.0, 50.0, std::pow(24.0, 4) / (std::pow(24.0, 4) + 1.0) },
  };
  for (const Case & c : cases)
  {
    EXPECT_NEAR(Combinations::Calck(c.a, c.b), c.expected, 1e-15) << c.a << ", " << c.b;
  }
}

TEST(MFMCombinationsKernels, FlooredLogarithm)
{
  // Zero, negative values and the threshold itself all give the same finite floor, so a degenerate
  // eigenvalue brings neither an infinity nor a NaN into the averages. Just above the threshold,
  // at 2e-16, the ordinary logarithm applies again.
  EXPECT_EQ(Combinations::FlooredLog(0.0), kLogFloor);
  EXPECT_EQ(Combinations::FlooredLog(-3.0), kLogFloor);
  EXPECT_EQ(Combinations::FlooredLog(1e-16), kLogFloor);
  EXPECT_NEAR(Combinations::FlooredLog(2e-16), std::log(2e-16), 1e-12);
  EXPECT_NEAR(Combinations::FlooredLog(std::exp(1.0)), 1.0, 1e-15);
  // In single precision the floor is the float nearest to ln(1e-16), hence a literal of its own
  // rather than kLogFloor.
  EXPECT_EQ(qel::MFMWeightedCombinations<float>::FlooredLog(0.0f), -36.84136199951172f);
}

// The mean and distance of a reduction's own inputs.
class MFMCombinationsMeans : public ::testing::Test
{
protected:
  // Unit weights keep every input, because a reduction drops inputs of weight zero; the stored
  // eigensystems thus keep the order of the list. The mean tests hand their own weights to the
  // mean and never call Compute.
  static Combinations
  make(const Tensors & tensors)
  {
    return Combinations(tensors, std::vector<double>(tensors.size(), 1.0), 1, 2);
  }
};

TEST_F(MFMCombinationsMeans, SingleInputGivesItsCylindricalTensor)
{
  // Eigenvalues 0.2, 0.8, 2.0 along the axes of a frame rotated about z by 30
  // degrees: principal direction (cos 30, sin 30, 0).
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  const double l0 = 0.2, l1 = 0.8, l2 = 2.0;
  // The in-plane block mixes 2.0 and 0.8 by the rotation, for example xx = 2 * 0.75 + 0.8 * 0.25 =
  // 1.7, while 0.2 stays alone on z.
  const Tensor input = tensor(l2 * c * c + l1 * s * s, (l2 - l1) * c * s, 0, l2 * s * s + l1 * c * c, 0, l0);
  Combinations combinations = make({ input });

  Tensor                         mean;
  Combinations::EigenValuesType  values;
  Combinations::EigenVectorsType vectors;
  // A single weight of 3 must cancel out: the mean divides by the sum of the weights.
  combinations.CSQ_Mean(mean, Combinations::VectorType(1, 3.0), values, vectors);
  // The two smaller eigenvalues are replaced by their geometric mean, sqrt(0.2 * 0.8) = 0.4, and
  // the largest is kept. The expected xx is then 0.4 + 1.6 * 0.75 = 1.6, not the input's 1.7.
  const double perpendicular = std::sqrt(l0 * l1);
  EXPECT_NEAR(values[0], perpendicular, 1e-14);
  EXPECT_NEAR(values[1], perpendicular, 1e-14);
  EXPECT_NEAR(values[2], l2, 1e-14);
  expectTensorNear(mean, cylinder(perpendicular, l2, c, s, 0), 1e-14);
  // Eigenvectors are the rows of the matrix, with the principal one in row 2 next to the largest
  // value in values[2]. Its sign is arbitrary, hence the absolute value.
  EXPECT_NEAR(std::abs(vectors(2, 0) * c + vectors(2, 1) * s), 1.0, 1e-14);
  // The frame is orthonormal.
  EXPECT_NEAR(std::abs(vnl_det(vectors.GetVnlMatrix())), 1.0, 1e-14);
}

TEST_F(MFMCombinationsMeans, OppositeSignsAverageToOneAxis)
{
  // Axes 11.4 degrees apart on either side of x, whose eigenvectors may come
  // back pointing either way: flipped into one half-space they average to x
  // (summed as returned they could average to y).
  const Tensor a = cylinder(0.3, 1.7, 1, 0.1, 0);
  // The tensor is the same as for (1, -0.1, 0). Without a common half-space, (1, 0.1) + (-1, 0.1)
  // would give (0, 0.2), the y axis, whereas the flipped sum (2, 0) gives x.
  const Tensor b = cylinder(0.3, 1.7, -1, 0.1, 0);
  Combinations combinations = make({ a, b });

  Tensor                         mean;
  Combinations::EigenValuesType  values;
  Combinations::EigenVectorsType vectors;
  combinations.CSQ_Mean(mean, Combinations::VectorType(2, 0.5), values, vectors);
  expectTensorNear(mean, cylinder(0.3, 1.7, 1, 0, 0), 1e-14);
}

TEST_F(MFMCombinationsMeans, IsotropicInputsGiveTheGeometricMean)
{
  Combinations                   combinations = make({ tensor(1, 0, 0, 1, 0, 1), tensor(4, 0, 0, 4, 0, 4) });
  Tensor                         mean;
  Combinations::EigenValuesType  values;
  Combinations::EigenVectorsType vectors;
  Combinations::VectorType       weights(2);
  weights[0] = 0.75;
  weights[1] = 0.25;
  combinations.CSQ_Mean(mean, weights, values, vectors);
  // Averaging is done on logarithms: 0.75 ln 1 + 0.25 ln 4 = ln(4^0.25), so the result is about
  // 1.414 where an arithmetic mean would give 1.75. The direction has no effect, as all three
  // eigenvalues are equal.
  const double expected = std::pow(4.0, 0.25);
  expectTensorNear(mean, tensor(expected, 0, 0, expected, 0, expected), 1e-14);
}

TEST_F(MFMCombinationsMeans, PrincipalDirectionAlongZ)
{
  // The mean direction is (0, 0, 1): the auxiliary axis is x.
  Combinations                   combinations = make({ cylinder(0.5, 2.0, 0, 0, 1) });
  Tensor                         mean;
  Combinations::EigenValuesType  values;
  Combinations::EigenVectorsType vectors;
  combinations.CSQ_Mean(mean, Combinations::VectorType(1, 1.0), values, vectors);
  expectTensorNear(mean, tensor(0.5, 0, 0, 0.5, 0, 2.0), 1e-14);
  // The tensor check cannot see how the frame is turned about z, because the two perpendicular
  // eigenvalues are equal. Row 1 has to be examined by itself.
  EXPECT_NEAR(std::abs(vectors(1, 0)), 1.0, 1e-14);
}

TEST_F(MFMCombinationsMeans, AllWeightsZeroGiveNotANumber)
{
  Combinations                   combinations = make({ cylinder(0.5, 2.0, 1, 0, 0) });
  Tensor                         mean;
  Combinations::EigenValuesType  values;
  Combinations::EigenVectorsType vectors;
  combinations.CSQ_Mean(mean, Combinations::VectorType(1, 0.0), values, vectors);
  // Weights that sum to zero leave the averages undefined. This shows as NaN on the diagonal and
  // in the eigenvalues, not as an exception, while the xy component stays exactly 0. A complete
  // reduction with all weights zero returns zeros instead.
  EXPECT_TRUE(std::isnan(mean[0]) && std::isnan(mean[5]) && std::isnan(values[2]));
  EXPECT_EQ(mean[1], 0.0);
}

TEST_F(MFMCombinationsMeans, WeightedMeanMatchesNumpy)
{
  // Three fascicles within 35 degrees of z, one of them cylindrical; numpy.
  Combinations combinations =
    make({ tensor(0.3174664385090322, -0.05646424733950356, 0.0, 0.48253356149096793, 0.0, 1.8),
           tensor(0.3137349839948129, 0.03876956583951817, -0.3416659514608762, 0.38654896130100674,
                  0.05686749199740655, 1.3997160547041805),
           tensor(0.26874801392431485, -0.01874801392431482, 0.13079616651831372, 0.26874801392431485,
                  -0.13079616651831372, 1.1625039721513708) });
  Combinations::VectorType weights(3);
  weights[0] = 0.5;
  weights[1] = 0.3;
  weights[2] = 0.2;
  Tensor                         mean;
  Combinations::EigenValuesType  values;
  Combinations::EigenVectorsType vectors;
  combinations.CSQ_Mean(mean, weights, values, vectors);
  expectTensorNear(mean,
                   tensor(0.32682828773215417, 0.0011199304128412836, -0.06987250132437678, 0.3232243259839712,
                          -0.019943881960917186, 1.5672042203858552),
                   1e-12);
  EXPECT_NEAR(values[0], 0.32290466145880337, 1e-12);
  EXPECT_NEAR(values[2], 1.5714475111843738, 1e-12);
  // The mean axis lies about 3.3 degrees from z; the absolute value again removes the free sign.
  EXPECT_NEAR(std::abs(vectors(2, 2)), 0.9982992565112516, 1e-12);
}

TEST_F(MFMCombinationsMeans, DistanceClosedForms)
{
  const double       perpendicular = 0.25, parallel = 1.0;
  // Inputs 0 and 1 are anisotropic along x and y, 2 and 3 are isotropic, and 4 is the zero tensor.
  // Isotropic tensors have no defined principal axis; their anisotropy weight of 0 keeps an
  // arbitrary eigenvector out of the distance.
  const Combinations combinations =
    make({ cylinder(perpendicular, parallel, 1, 0, 0), cylinder(perpendicular, parallel, 0, 1, 0),
           tensor(1, 0, 0, 1, 0, 1), tensor(2, 0, 0, 2, 0, 2), tensor(0, 0, 0, 0, 0, 0) });
  const auto & e = combinations.GetEigenVectors();
  const auto & l = combinations.GetEigenValues();
  auto distance = [&](unsigned int a, unsigned int b) { return Combinations::CSQ_Distance(e[a], e[b], l[a], l[b]); };

  EXPECT_NEAR(distance(0, 0), 0.0, 1e-15);
  // Isotropic pair: the log-eigenvalue distance alone.
  EXPECT_NEAR(distance(2, 3), std::sqrt(3.0) * std::log(2.0), 1e-14);
  // Perpendicular, equally anisotropic: t * sqrt(pi / 2).
  const double x4 = std::pow(0.6 * std::log(parallel / perpendicular), 4);
  // Equal eigenvalues leave only the direction term. Here x = 0.6 ln 4 = 0.832 and x^4 = 0.479, so
  // the weight is about 0.324 and the distance about 0.406.
  EXPECT_NEAR(distance(0, 1), x4 / (x4 + 1.0) * std::sqrt(M_PI / 2), 1e-14);
  // A zero tensor has three floored log-eigenvalues.
  EXPECT_NEAR(distance(2, 4), std::sqrt(3.0) * -kLogFloor, 1e-12);
  for (unsigned int k = 0; k < 3; ++k)
  {
    EXPECT_EQ(Combinations::FlooredLog(l[4][k]), kLogFloor);
  }
}

// SQ_Mean keeps three separate eigenvalues, unlike CSQ_Mean, which merges the two smaller ones. A
// single non-cylindrical input therefore has to come back unchanged.
TEST_F(MFMCombinationsMeans, QuaternionMeanOfOneInputIsTheInput)
{
  const Tensor input(tensor(0.3137349839948129, 0.03876956583951817, -0.3416659514608762, 0.38654896130100674,
                            0.05686749199740655, 1.3997160547041805));
  Combinations combinations = make({ input });
  Tensor       mean;
  combinations.SQ_Mean(mean, Combinations::VectorType(1, 1.0));
  expectTensorNear(mean, input, 1e-12);
}

TEST_F(MFMCombinationsMeans, QuaternionMeanOfSignFlippedFrames)
{
  // Two inputs with the same fascicle axes: the eigenvector frames may differ
  // by axis signs, the realigned mean does not. Eigenvalues: geometric means.
  const Tensor a = tensor(2.0, 0, 0, 0.5, 0, 0.25);
  const Tensor b = tensor(8.0, 0, 0, 1.0, 0, 0.5);
  Combinations combinations = make({ a, b });
  Tensor       mean;
  combinations.SQ_Mean(mean, Combinations::VectorType(2, 0.5));
  // Per axis: sqrt(2 * 8) = 4, sqrt(0.5 * 1) and sqrt(0.25 * 0.5). Both inputs rank their axes in
  // the same order, so each eigenvalue is averaged with its counterpart on the same axis.
  expectTensorNear(mean, tensor(4.0, 0, 0, std::sqrt(0.5), 0, std::sqrt(0.125)), 1e-12);
}

// ---------------------------------------------------------------------------
// Quaternions

Rotation
rotation(double ax, double ay, double az, double angle)
{
  // The axis may have any length except zero, even for an angle of 0; the identity case therefore
  // still passes an axis.
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  const double u[3] = { ax / n, ay / n, az / n };
  const double k[3][3] = { { 0, -u[2], u[1] }, { u[2], 0, -u[0] }, { -u[1], u[0], 0 } };
  Rotation     r;
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      double k2 = 0;
      for (unsigned int l = 0; l < 3; ++l)
      {
        k2 += k[i][l] * k[l][j];
      }
      // Rodrigues' formula, I + sin(angle) K + (1 - cos(angle)) K^2, where K is the cross-product
      // matrix of the unit axis and (i == j) supplies the identity. About z by 0.5 this gives
      // r[0][1] = -sin(0.5). It is independent of the quaternion code it serves to check.
      r[i][j] = (i == j) + std::sin(angle) * k[i][j] + (1 - std::cos(angle)) * k2;
    }
  }
  return r;
}

struct RotationCase
{
  double ax, ay, az, angle;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case readably when it
// fails.
void
PrintTo(const RotationCase & c, std::ostream * os)
{
  *os << "axis (" << c.ax << ", " << c.ay << ", " << c.az << ") angle " << c.angle;
}

class MFMCombinationsQuaternion : public ::testing::TestWithParam<RotationCase>
{
};

TEST_P(MFMCombinationsQuaternion, MatchesAxisAngleAndConvertsBack)
{
  const RotationCase & c = GetParam();
  Rotation             r = rotation(c.ax, c.ay, c.az, c.angle);
  // Kept because the conversion takes its matrix by reference and may negate it, so the round trip
  // must be compared with a copy.
  const Rotation       original = r;
  Quaternion           q;
  Combinations::RotMatrix2Quaternion(q, r);

  // q = +-(cos(angle/2), n sin(angle/2)).
  const double n = std::sqrt(c.ax * c.ax + c.ay * c.ay + c.az * c.az);
  const double expected[4] = { std::cos(c.angle / 2), c.ax / n * std::sin(c.angle / 2),
                               c.ay / n * std::sin(c.angle / 2), c.az / n * std::sin(c.angle / 2) };
  double       dot = 0;
  for (unsigned int d = 0; d < 4; ++d)
  {
    dot += expected[d] * q[d];
  }
  // q and -q describe the same rotation, so a dot product of either 1 or -1 is a match.
  EXPECT_NEAR(std::abs(dot), 1.0, 1e-9);
  EXPECT_NEAR(q.magnitude(), 1.0, 1e-12);

  vnl_matrix<double> back;
  Combinations::Quaternion2RotMatrix(back, q);
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      EXPECT_NEAR(back[i][j], original[i][j], 1e-9) << i << "," << j;
    }
  }
}

// At a half turn the scalar part cos(pi / 2) vanishes, and the quaternion has to be recovered from
// the axis components alone. The last two axes add a zero component and mixed signs, where the
// relative signs of the components matter.
INSTANTIATE_TEST_SUITE_P(Rotations, MFMCombinationsQuaternion,
                         ::testing::Values(RotationCase{ 1, 0, 0, 0 }, RotationCase{ 0, 0, 1, 0.5 },
                                           RotationCase{ 1, 2, 3, 1.2 }, RotationCase{ -1, 0.5, 0.2, 2.9 },
                                           RotationCase{ 1, 0, 0, M_PI },      // half turns
                                           RotationCase{ 0, 1, 0, M_PI },      //
                                           RotationCase{ 0, 1, 1, M_PI },      //
                                           RotationCase{ 1, -2, 0.5, M_PI })); //

TEST(MFMCombinationsQuaternionHelpers, ReflectionIsNegatedInPlace)
{
  Rotation m;
  m.set_identity();
  // diag(1, 1, -1) has determinant -1 and is no rotation, so it has no quaternion. Its negative,
  // diag(-1, -1, 1), has one, and the checks below pin down that the caller's matrix is changed to
  // it.
  m[2][2] = -1;
  Quaternion q;
  Combinations::RotMatrix2Quaternion(q, m);
  // -m is a half turn about z.
  EXPECT_NEAR(std::abs(q[3]), 1.0, 1e-12);
  EXPECT_EQ(m[0][0], -1.0);
  EXPECT_EQ(m[2][2], 1.0);
}

TEST(MFMCombinationsQuaternionHelpers, RealignPicksTheLastPositiveCompanion)
{
  const Quaternion q(0.5, 0.5, 0.5, 0.5);
  EXPECT_EQ(Combinations::RealignQuaternion(q, q), q);
  // Against (1, 0, 0, 0) the companions c0 to c3 all have the dot product 0.5
  // and c4 to c7 -0.5: the last positive one, c3, is returned.
  const Quaternion c3(q[3], -q[2], q[1], -q[0]);
  EXPECT_EQ(Combinations::RealignQuaternion(Quaternion(1, 0, 0, 0), q), c3);
  // Against a zero reference every dot product is 0 and none is positive, so no companion is
  // chosen and the zero quaternion comes back instead of q.
  EXPECT_EQ(Combinations::RealignQuaternion(Quaternion(0, 0, 0, 0), q), Quaternion(0, 0, 0, 0));
}

// ---------------------------------------------------------------------------
// Reduction

template<class T>
class MFMCombinationsReduction : public ::testing::Test
{
protected:
  // float: a few single-precision ulps of the unit-sized tensors after the
  // eigen-decompositions; double: the 12 digits the numpy values were kept to.
  static constexpr double kTolerance = std::is_same<T, float>::value ? 2e-5 : 1e-9;
  using Reduction = qel::MFMWeightedCombinations<T>;
};
using PixelTypes = ::testing::Types<float, double>;
// Each TYPED_TEST below runs once per listed type, with TypeParam standing for it; members of the
// fixture need the TestFixture prefix.
TYPED_TEST_SUITE(MFMCombinationsReduction, PixelTypes);

TYPED_TEST(MFMCombinationsReduction, OneOutputIsTheWeightedMean)
{
  std::vector<itk::DiffusionTensor3D<TypeParam>> tensors;
  std::vector<TypeParam>                         weights;
  interleavedPopulations(tensors, weights);
  typename TestFixture::Reduction reduction(tensors, weights, 1, 2);
  // Constraints do not matter with one output.
  reduction.SetConstraints(sameVoxelApart(12, 2), false);
  reduction.Compute();
  vnl_vector<TypeParam>                          outWeights;
  std::vector<itk::DiffusionTensor3D<TypeParam>> outTensors;
  reduction.GetOutput(outWeights, outTensors);
  ASSERT_EQ(outTensors.size(), 1u);
  expectTensorNear(outTensors[0], kMeanAll, TestFixture::kTolerance);
  // The output weight is the sum of its cluster's input weights, here about 1.294.
  EXPECT_NEAR(outWeights[0], kWeightX + kWeight70, TestFixture::kTolerance);
  for (unsigned int label : reduction.GetClusters())
  {
    EXPECT_EQ(label, 1u);
  }
}

TYPED_TEST(MFMCombinationsReduction, SeparatedPopulationsReduceToTheirMeans)
{
  std::vector<itk::DiffusionTensor3D<TypeParam>> tensors;
  std::vector<TypeParam>                         weights;
  interleavedPopulations(tensors, weights);
  // Every combination of initialisation and constraints, several times: the
  // first seed is random.
  for (unsigned int run = 0; run < 40; ++run)
  {
    // The two lowest bits of run select the setup: 0 is spectral and constrained, 1 simple and
    // constrained, 2 spectral alone, 3 simple alone. Forty runs give each setup ten random starts.
    const bool                      spectral = run % 2 == 0;
    const bool                      constrained = (run / 2) % 2 == 0;
    typename TestFixture::Reduction reduction(tensors, weights, 2, 2);
    reduction.SetUseSpectralClusteringInitialization(spectral);
    if (constrained)
    {
      reduction.SetConstraints(sameVoxelApart(12, 2), false);
    }
    reduction.Compute();
    vnl_vector<TypeParam>                          outWeights;
    std::vector<itk::DiffusionTensor3D<TypeParam>> outTensors;
    reduction.GetOutput(outWeights, outTensors);
    ASSERT_EQ(outTensors.size(), 2u);
    // The cluster along x is whichever has the larger xx.
    const unsigned int x = outTensors[0][0] > outTensors[1][0] ? 0 : 1;
    SCOPED_TRACE(::testing::Message() << "run " << run << (spectral ? " spectral" : " simple")
                                      << (constrained ? " constrained" : ""));
    expectTensorNear(outTensors[x], kMeanX, TestFixture::kTolerance, "x");
    expectTensorNear(outTensors[1 - x], kMean70, TestFixture::kTolerance, "70");
    EXPECT_NEAR(outWeights[x], kWeightX, TestFixture::kTolerance);
    EXPECT_NEAR(outWeights[1 - x], kWeight70, TestFixture::kTolerance);
    const auto labels = reduction.GetClusters();
    // Labels are output indices plus one. If the x cluster is output 0, x inputs carry label 1 and
    // the others 2; if it is output 1, they carry 2 and 1, which is x + 1 and 2 - x.
    for (unsigned int v = 0; v < 6; ++v)
    {
      EXPECT_EQ(labels[2 * v], x + 1);
      EXPECT_EQ(labels[2 * v + 1], 2 - x);
    }
  }
}

TYPED_TEST(MFMCombinationsReduction, KTensorsComeBack)
{
  // Three cylindrical fascicles 60 degrees apart, already a mixture of three.
  const Tensor    input[3] = { cylinder(0.3, 1.7, 1, 0, 0), cylinder(0.2, 1.1, 0.5, std::sqrt(0.75), 0),
                               cylinder(0.4, 1.4, 0.5, -std::sqrt(0.75), 0.1) };
  const TypeParam w[3] = { 0.5, 0.2, 0.3 };
  std::vector<itk::DiffusionTensor3D<TypeParam>> tensors;
  for (const Tensor & t : input)
  {
    tensors.push_back(typedTensor<TypeParam>(t));
  }
  for (unsigned int run = 0; run < 10; ++run)
  {
    typename TestFixture::Reduction reduction(tensors, std::vector<TypeParam>(w, w + 3), 3, 2);
    // Odd runs also force all three inputs apart, which must not change a result that already has
    // one input per cluster.
    if (run % 2)
    {
      reduction.SetConstraints(sameVoxelApart(3, 3), false);
    }
    reduction.Compute();
    vnl_vector<TypeParam>                          outWeights;
    std::vector<itk::DiffusionTensor3D<TypeParam>> outTensors;
    reduction.GetOutput(outWeights, outTensors);
    const auto             labels = reduction.GetClusters();
    std::set<unsigned int> distinct(labels.begin(), labels.end());
    ASSERT_EQ(distinct.size(), 3u);
    for (unsigned int i = 0; i < 3; ++i)
    {
      // A cluster with a single cylindrical member has that tensor as its mean. The label leads
      // from the input to its output slot, whatever order the clusters took.
      expectTensorNear(outTensors[labels[i] - 1], input[i], TestFixture::kTolerance);
      EXPECT_NEAR(outWeights[labels[i] - 1], w[i], TestFixture::kTolerance);
    }
  }
}

TEST(MFMCombinationsConstraints, SameVoxelFasciclesNeverShareACluster)
{
  // Three voxels of three fascicles; in each voxel two fascicles are nearly
  // parallel, which alone would put them together.
  Tensors tensors;
  for (unsigned int v = 0; v < 3; ++v)
  {
    // The tilts are 0, 0.05 and 0.1, so the first two fascicles of a voxel are under 6 degrees
    // apart. The second one of voxel 0 even points the same way as the first one of voxel 2, which
    // makes distance alone a poor guide.
    const double tilt = 0.05 * v;
    tensors.push_back(cylinder(0.3, 1.5, 1, tilt, 0));
    tensors.push_back(cylinder(0.3, 1.5, 1, tilt + 0.1, 0));
    tensors.push_back(cylinder(0.3, 1.5, 0, 1, tilt));
  }
  const vnl_matrix<int> apart = sameVoxelApart(9, 3);
  for (unsigned int run = 0; run < 20; ++run)
  {
    Combinations reduction(tensors, std::vector<double>(9, 1.0 / 9), 3, 2);
    reduction.SetUseSpectralClusteringInitialization(run % 2 == 0);
    reduction.SetConstraints(apart, false);
    reduction.Compute();
    const auto labels = reduction.GetClusters();
    for (unsigned int a = 0; a < 9; ++a)
    {
      // Labels are 1 to 3, so no input may be left unassigned. With three clusters and three
      // mutually exclusive fascicles, each voxel has to use all three labels.
      ASSERT_GE(labels[a], 1u);
      ASSERT_LE(labels[a], 3u);
      for (unsigned int b = 0; b < 9; ++b)
      {
        if (apart[a][b] == -1)
        {
          EXPECT_NE(labels[a], labels[b]) << "run " << run << ": inputs " << a << " and " << b;
        }
      }
    }
  }
}

TEST(MFMCombinationsConstraints, DroppedInputsLoseTheirRowAndColumn)
{
  // Weights (0.5, 0, 0.5): the middle input goes, and the -1 between inputs 0
  // and 2 must land on the two kept ones, although they are parallel.
  const Tensors tensors = { cylinder(0.3, 1.5, 1, 0, 0), cylinder(0.3, 1.5, 0, 1, 0), cylinder(0.3, 1.5, 1, 0.01, 0) };
  vnl_matrix<int> constraints(3, 3, 0);
  constraints[0][2] = constraints[2][0] = -1;
  // A trap for wrong indexing: if the leading 2 x 2 block were used instead of removing row and
  // column 1, this 1 would tie the two kept inputs together.
  constraints[0][1] = constraints[1][0] = 1;
  for (unsigned int run = 0; run < 10; ++run)
  {
    Combinations reduction(tensors, std::vector<double>{ 0.5, 0.0, 0.5 }, 2, 2);
    EXPECT_EQ(reduction.GetNumberOfInputs(), 2u);
    // The matrix is still sized for the three original inputs although only two remain; the
    // labels, in contrast, cover just the kept ones.
    reduction.SetConstraints(constraints, false);
    reduction.Compute();
    const auto labels = reduction.GetClusters();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_NE(labels[0], labels[1]);
  }
}

TEST(MFMCombinationsConstraints, EnforcedTogetherPairsShareACluster)
{
  // Two x fascicles and two y fascicles; the pair (x, y) of inputs 0 and 2 is
  // tied together when enforced, and only grouped when not.
  const Tensors   tensors = { cylinder(0.3, 1.5, 1, 0, 0), cylinder(0.3, 1.5, 1, 0.05, 0), cylinder(0.3, 1.5, 0, 1, 0),
                              cylinder(0.3, 1.5, 0.05, 1, 0) };
  vnl_matrix<int> together(4, 4, 0);
  together[0][2] = together[2][0] = 1;
  for (unsigned int run = 0; run < 10; ++run)
  {
    Combinations enforced(tensors, std::vector<double>(4, 0.25), 2, 2);
    // With false as second argument the 1 entries bind, so an x and a y fascicle must share a
    // cluster against their distance. With true, as below, the same pair may be split, and the
    // directions decide.
    enforced.SetConstraints(together, false);
    enforced.Compute();
    EXPECT_EQ(enforced.GetClusters()[0], enforced.GetClusters()[2]);

    Combinations grouped(tensors, std::vector<double>(4, 0.25), 2, 2);
    grouped.SetConstraints(together, true);
    grouped.Compute();
    EXPECT_NE(grouped.GetClusters()[0], grouped.GetClusters()[2]);
  }
}

TEST(MFMCombinationsConstraints, UnplaceableGroupRaises)
{
  // Three inputs that must be pairwise apart do not fit in two clusters.
  const Tensors tensors = { cylinder(0.3, 1.5, 1, 0, 0), cylinder(0.3, 1.5, 0, 1, 0), cylinder(0.3, 1.5, 0, 0, 1) };
  Combinations  reduction(tensors, std::vector<double>(3, 1.0), 2, 2);
  // Every off-diagonal entry is -1. Setting such a matrix succeeds; the conflict with two clusters
  // is raised by Compute.
  reduction.SetConstraints(sameVoxelApart(3, 3), false);
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { reduction.Compute(); }),
            "Error. The constraints could not be matched. Please double check your constraint matrix and try again.\n"
            "A common cause of this error is if N input tensors are mutually exclusive but the number of output "
            "tensors is less than N.");
}

TEST(MFMCombinationsErrors, CallerMistakesRaise)
{
  const Tensors tensors = { cylinder(0.3, 1.5, 1, 0, 0), cylinder(0.3, 1.5, 0, 1, 0) };
  // The constructor itself rejects a weight list of another length than the tensor list, and a
  // request for zero outputs.
  EXPECT_THROW(Combinations(tensors, std::vector<double>{ 1.0 }, 1, 2), itk::ExceptionObject);
  EXPECT_THROW(Combinations(tensors, std::vector<double>{ 1.0, 1.0 }, 0, 2), itk::ExceptionObject);
  Combinations reduction(tensors, std::vector<double>{ 1.0, 1.0 }, 2, 2);
  EXPECT_THROW(reduction.SetConstraints(vnl_matrix<int>(1, 2, 0), false), itk::ExceptionObject);
  EXPECT_THROW(reduction.SetWeights({ 1.0, 1.0 }), itk::ExceptionObject);
  // Three outputs from two inputs are accepted at construction and raise only in Compute.
  Combinations tooMany(tensors, std::vector<double>{ 1.0, 1.0 }, 3, 2);
  EXPECT_THROW(tooMany.Compute(), itk::ExceptionObject);
}

TEST(MFMCombinationsNull, NothingToReduceGivesZeros)
{
  const Tensors zeros(3, tensor(0, 0, 0, 0, 0, 0));
  const Tensors some = { cylinder(0.3, 1.5, 1, 0, 0), cylinder(0.3, 1.5, 0, 1, 0), cylinder(0.3, 1.5, 0, 0, 1) };
  struct Case
  {
    const Tensors *     tensors;
    std::vector<double> weights;
  };
  // Two ways to have nothing to reduce: real tensors whose weights are all zero, and zero tensors
  // with real weights.
  const Case cases[] = { { &some, { 0, 0, 0 } }, { &zeros, { 0.2, 0.3, 0.5 } } };
  for (const Case & c : cases)
  {
    Combinations reduction(*c.tensors, c.weights, 2, 2);
    EXPECT_TRUE(reduction.isNull());
    // Compute has to return normally here, and the output still has the two requested entries,
    // filled with exact zeros, so callers can index it without a special case.
    reduction.Compute();
    Combinations::VectorType weights;
    Tensors                  out;
    reduction.GetOutput(weights, out);
    ASSERT_EQ(out.size(), 2u);
    for (unsigned int k = 0; k < 2; ++k)
    {
      EXPECT_EQ(weights[k], 0.0);
      expectTensorNear(out[k], tensor(0, 0, 0, 0, 0, 0), 0.0);
    }
  }
}

} // namespace
