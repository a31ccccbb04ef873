#include "itkTensorLogFunctors.h"
#include "qelSymmetricEigen3.h"

#include <itkDiffusionTensor3D.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

using TensorD = itk::DiffusionTensor3D<double>;
using TensorF = itk::DiffusionTensor3D<float>;

// A random rotation (unit quaternion with normal components) as rows.
void
randomRotation(std::mt19937_64 & random, double r[3][3])
{
  std::normal_distribution<double> normal;
  double                           q[4];
  double                           n = 0.0;
  for (double & x : q)
  {
    x = normal(random);
    n += x * x;
  }
  n = std::sqrt(n);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  const double m[3][3] = { { 1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w) },
                           { 2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w) },
                           { 2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y) } };
  std::copy(&m[0][0], &m[0][0] + 9, &r[0][0]);
}

// sum_k l[k] v_k v_k^T with v_k row k of r.
TensorD
tensorOf(const double r[3][3], const double l[3])
{
  double m[3][3] = {};
  for (int k = 0; k < 3; ++k)
  {
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        m[i][j] += l[k] * r[k][i] * r[k][j];
      }
    }
  }
  TensorD t;
  t[0] = m[0][0];
  t[1] = m[0][1];
  t[2] = m[0][2];
  t[3] = m[1][1];
  t[4] = m[1][2];
  t[5] = m[2][2];
  return t;
}

// Frobenius norm of a symmetric tensor (off-diagonal components twice).
double
norm(const TensorD & t)
{
  return std::sqrt(t[0] * t[0] + t[3] * t[3] + t[5] * t[5] + 2 * (t[1] * t[1] + t[2] * t[2] + t[4] * t[4]));
}

// |closed-form result - iterative result| / |iterative result| of the
// logarithm and of the exponential.
double
relativeDifference(const TensorD & t, bool exponential)
{
  using itk::Functor::MapTensorEigenValues;
  using itk::Functor::TensorEigenSolver;
  double (*f)(double) = exponential ? +[](double l) { return std::exp(l); } : &itk::Functor::TensorLogOfEigenValue;
  const auto closed = MapTensorEigenValues<TensorD>(t, f, TensorEigenSolver::ClosedFormWherePossible);
  const auto iterative = MapTensorEigenValues<TensorD>(t, f, TensorEigenSolver::Iterative);
  TensorD    d;
  for (unsigned int i = 0; i < 6; ++i)
  {
    d[i] = closed[i] - iterative[i];
  }
  const double scale = norm(iterative);
  return scale > 0.0 ? norm(d) / scale : norm(d);
}

bool
closedFormAccepts(const TensorD & t)
{
  const double a[6] = { t[0], t[1], t[2], t[3], t[4], t[5] };
  double       values[3], vectors[3][3];
  return qel::SymmetricEigen3ClosedForm(a, values, vectors);
}

struct Sweep
{
  double largestAccepted = 0.0; // largest relative difference where the closed form was used
  int    accepted = 0;
  int    total = 0;
};

void
check(Sweep & sweep, const TensorD & t)
{
  for (bool exponential : { false, true })
  {
    if (exponential && norm(t) > 500.0)
    {
      continue; // the exponential overflows in both
    }
    const double d = relativeDifference(t, exponential);
    // Where the closed form declines, the iterative solver gives the result:
    // the difference is then exactly zero.
    if (closedFormAccepts(t))
    {
      sweep.largestAccepted = std::max(sweep.largestAccepted, d);
      sweep.accepted += exponential ? 0 : 1;
    }
    else
    {
      EXPECT_EQ(d, 0.0);
    }
    sweep.total += exponential ? 0 : 1;
  }
}

// Eigenvalues of real diffusion tensors (mm^2/s) and their scaled and shifted
// kin: every accepted tensor agrees with the iterative solver within 1e-9, a
// margin of 1000 below the goal of 1e-6, and the closed form takes nearly all
// of them.
TEST(SymmetricEigen3, AgreesWithTheIterativeSolverOnTypicalTensors)
{
  std::mt19937_64                        random(11);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Sweep                                  sweep;
  for (int n = 0; n < 200000; ++n)
  {
    double r[3][3];
    randomRotation(random, r);
    // Diffusivities from 1e-5 to 3e-3 mm^2/s; now and then a negative one, as
    // noisy fits give.
    double l[3];
    for (double & x : l)
    {
      x = std::pow(10.0, -5.0 + 2.5 * uniform(random));
      if (uniform(random) < 0.02)
      {
        x = -x;
      }
    }
    const double scale = std::pow(10.0, -6.0 + 12.0 * uniform(random));
    for (double & x : l)
    {
      x *= (n % 2 == 0) ? 1.0 : scale;
    }
    check(sweep, tensorOf(r, l));
  }
  std::cout << "typical tensors: closed form on " << sweep.accepted << " of " << sweep.total
            << ", largest relative difference " << sweep.largestAccepted << std::endl;
  EXPECT_LT(sweep.largestAccepted, 1e-9);
  EXPECT_GT(sweep.accepted, 0.99 * sweep.total);
}

// Two or three eigenvalues a relative gap apart, from 1e-1 down to 1e-16 and
// exact ties, and eigenvalues around the logarithm's floor, zero and negative:
// the closed form declines where it would be inaccurate, and where it accepts
// (gaps down to the discriminant's limit) it stays within 1e-8, a margin of
// 100 below the goal of 1e-6.
TEST(SymmetricEigen3, DeclinesNearlyCoincidentEigenValuesWithAMargin)
{
  std::mt19937_64                        random(5);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Sweep                                  sweep;
  int                                    acceptedBelowLimit = 0;
  for (int step = 0; step <= 320; ++step)
  {
    const double gap = step == 320 ? 0.0 : std::pow(10.0, -1.0 - step / 20.0);
    for (int n = 0; n < 60; ++n)
    {
      double r[3][3];
      randomRotation(random, r);
      const double base = std::pow(10.0, -4.0 + 3.0 * uniform(random));
      const double other = base * (2.0 + 8.0 * uniform(random));
      double       l[3];
      switch (n % 4)
      {
        case 0: // the two smallest nearly equal
          l[0] = base;
          l[1] = base * (1.0 + gap);
          l[2] = other;
          break;
        case 1: // the two largest nearly equal
          l[0] = base;
          l[1] = other;
          l[2] = other * (1.0 + gap);
          break;
        case 2: // all three nearly equal
          l[0] = base;
          l[1] = base * (1.0 + gap);
          l[2] = base * (1.0 + 2.3 * gap);
          break;
        default: // a pair about the floor of the logarithm, or of opposite signs
          l[0] = (n % 8 == 3) ? 1.1920928955078125e-07 * (1.0 - gap) : -base * gap;
          l[1] = (n % 8 == 3) ? 1.1920928955078125e-07 * (1.0 + gap) : base * gap;
          l[2] = other;
          break;
      }
      const TensorD t = tensorOf(r, l);
      check(sweep, t);
      // Gaps below about 1e-3 of the eigenvalues' spread are declined: here a
      // pair closer than 1e-4 of the eigenvalues (spread up to ten times
      // larger), or three eigenvalues within 1e-6 of their mean (spread below
      // 1e-5 of it).
      if (((n % 4 < 2 && gap < 1e-4) || (n % 4 == 2 && gap < 1e-6)) && closedFormAccepts(t))
      {
        ++acceptedBelowLimit;
      }
    }
  }
  std::cout << "near-degenerate tensors: closed form on " << sweep.accepted << " of " << sweep.total
            << ", largest relative difference " << sweep.largestAccepted << std::endl;
  EXPECT_LT(sweep.largestAccepted, 1e-8);
  EXPECT_EQ(acceptedBelowLimit, 0);
}

// The identity, zero, diagonal and rank-one tensors, whatever path they take,
// match the iterative solver.
TEST(SymmetricEigen3, SpecialTensorsMatchTheIterativeSolver)
{
  const double cases[][6] = {
    { 1, 0, 0, 1, 0, 1 },          { 0, 0, 0, 0, 0, 0 },          { 3, 0, 0, 2, 0, 1 },
    { 1, 1, 1, 1, 1, 1 },          { 1e-3, 0, 0, 1e-3, 0, 2e-3 }, { -1, 0, 0, 2, 0, 5 },
    { 1e300, 0, 0, 1, 0, 1e-300 }, { 2, 1e-20, 0, 2, 0, 2 },      { 1.5e-3, 1e-4, -2e-4, 4e-4, 3e-5, 3e-4 },
  };
  for (const auto & c : cases)
  {
    TensorD t;
    std::copy(c, c + 6, t.Begin());
    for (bool exponential : { false, true })
    {
      if (exponential && std::fabs(c[0]) > 100)
      {
        continue; // e^1e300 overflows in both
      }
      EXPECT_LT(relativeDifference(t, exponential), 1e-9) << c[0] << " " << c[1] << " " << c[5];
    }
  }
}

// A tensor with any NaN or infinite component gets NaN in all six components
// of its logarithm and exponential, as the iterative solver gives it: all 4095
// patterns of NaN, +inf and -inf among finite components, float and double.
TEST(SymmetricEigen3, NonFiniteTensorsGiveNaNWithoutDecomposing)
{
  const double    specials[3] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity() };
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> uniform(-1e-3, 1e-3);
  for (int code = 1; code < 4096; ++code)
  {
    TensorD d;
    int     k = code;
    for (unsigned int i = 0; i < 6; ++i, k /= 4)
    {
      d[i] = (k % 4 == 0) ? uniform(random) : specials[k % 4 - 1];
    }
    TensorF f;
    for (unsigned int i = 0; i < 6; ++i)
    {
      f[i] = static_cast<float>(d[i]);
    }
    const TensorD logD = itk::Functor::TensorLog<TensorD>()(d);
    const TensorF logF = itk::Functor::TensorLog<TensorF>()(f);
    const TensorD expD = itk::Functor::TensorExp<TensorD>()(d);
    // The iterative solver gives NaN eigenvalues, which make every component
    // of the rebuilt tensor NaN.
    vnl_vector_fixed<double, 3>    values;
    vnl_matrix_fixed<double, 3, 3> vectors;
    itk::Functor::IterativeTensorEigenSystem(d, values, vectors);
    EXPECT_TRUE(std::isnan(values[0]) && std::isnan(values[1]) && std::isnan(values[2])) << "pattern " << code;
    for (unsigned int i = 0; i < 6; ++i)
    {
      EXPECT_TRUE(std::isnan(logD[i]) && std::isnan(logF[i]) && std::isnan(expD[i]))
        << "pattern " << code << " component " << i;
    }
  }
}

} // namespace
