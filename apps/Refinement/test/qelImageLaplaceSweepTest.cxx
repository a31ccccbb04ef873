// The solvers give, bit for bit, what sweeps over the whole grid in raster
// order give. The whole-grid sweeps are kept here for that comparison, in
// their plain form: every voxel of the grid visited in raster order, its
// label deciding whether it is solved, its new value computed from its
// neighbours in the image and stored in place.

#include "qelImageLaplaceTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

using namespace laplacetest;

/** Laplace's equation, the tangents and the Yezzi-Prince lengths by sweeps
 *  over every voxel of the grid in raster order (first axis fastest). */
template<unsigned int D, class T>
struct WholeGridSweeps
{
  // Voxels per axis, first axis fastest. The product of the sizes has to equal labels.size(),
  // because run() takes its voxel count from the labels and its neighbour offsets from these
  // sizes.
  std::array<std::size_t, D> size{};
  std::array<double, D>      spacing{};
  std::vector<T>             labels;
  // When set, sulcal and temporary voxels are no longer solved but held at potential 0, like the
  // outside.
  bool                       excludeSulci = false;
  // Both iterations go on while the largest relative change of a sweep exceeds this.
  double                     tolerance = 0.001;
  int                        maximumSweeps = 500;

  // Results, rebuilt by each run(). Voxels that are not solved keep their fixed potential here and
  // zeros in the arrays below.
  std::vector<T>                    u;
  std::vector<std::array<float, D>> tangents;
  std::vector<T>                    l0;
  std::vector<T>                    l1;
  std::vector<T>                    thickness;
  int                               laplaceSweeps = 0;
  int                               lengthSweeps = 0;

  // The label constant is converted to T before comparing, so it is rounded in the same way as the
  // stored labels.
  bool
  is(T label, double value) const
  {
    return label == static_cast<T>(value);
  }

  // Decides which voxels the sweeps update. All other voxels act as fixed boundary values for
  // their neighbours.
  bool
  solved(std::size_t o) const
  {
    const T l = labels[o];
    return is(l, kNew) || is(l, kChecked) || (!excludeSulci && (is(l, kTemporary) || is(l, kSulcal)));
  }

  // Offset between neighbours along an axis: the product of the sizes of the faster axes. A 9 x 8
  // x 7 grid has strides 1, 9 and 72.
  std::size_t
  stride(unsigned int axis) const
  {
    std::size_t s = 1;
    for (unsigned int i = 0; i < axis; ++i)
    {
      s *= size[i];
    }
    return s;
  }

  // In a 9 x 8 x 7 grid, offset 100 gives 100 % 9 = 1, (100 / 9) % 8 = 3 and (100 / 72) % 7 = 1,
  // and indeed 1 + 3 * 9 + 1 * 72 = 100.
  std::size_t
  coordinate(std::size_t o, unsigned int axis) const
  {
    return (o / stride(axis)) % size[axis];
  }

  // Has to be asked before subtracting a stride: on the border, o - stride would land in another
  // row or wrap below zero.
  bool
  hasPrevious(std::size_t o, unsigned int axis) const
  {
    return coordinate(o, axis) > 0;
  }

  bool
  hasNext(std::size_t o, unsigned int axis) const
  {
    return coordinate(o, axis) + 1 < size[axis];
  }

  // Runs three stages in a fixed order: the tangents are differences of the finished potentials,
  // and the lengths follow the finished tangents.
  void
  run()
  {
    const std::size_t count = labels.size();

    // Laplace's equation.
    u.assign(count, T{});
    for (std::size_t o = 0; o < count; ++o)
    {
      const T l = labels[o];
      double  value = 0.0;
      if (is(l, kInner))
      {
        value = 1000.0;
      }
      else if (is(l, kOuter))
      {
        value = 0.0;
      }
      else if (is(l, kNew) || is(l, kChecked))
      {
        // Solved voxels start halfway between the two fixed potentials. The start value matters
        // for the comparison, since the iteration stops at a tolerance and not at the exact
        // solution.
        value = 500.0;
      }
      else if (excludeSulci)
      {
        // Catches sulcal and temporary voxels together with the remaining labels, so it has to
        // come before the test that would give them 500.
        value = 0.0;
      }
      else if (is(l, kTemporary) || is(l, kSulcal))
      {
        value = 500.0;
      }
      u[o] = static_cast<T>(value);
    }
    double w[D];
    double sum = 0.0;
    for (unsigned int i = 0; i < D; ++i)
    {
      // Spacings 1, 1, 2 give weights 1, 1, 0.25 and a sum of 4.5, so a neighbour along the third
      // axis counts a quarter as much as the others.
      w[i] = 1.0 / (spacing[i] * spacing[i]);
      sum += 2.0 * w[i];
    }
    const double normaliser = 1.0 / sum;
    // Starting at 1 lets the first sweep run for tolerances below 1. With a tolerance of exactly 1
    // the loop is never entered and the start values remain.
    double       change = 1.0;
    laplaceSweeps = 0;
    while (change > tolerance && laplaceSweeps < maximumSweeps)
    {
      change = 0.0;
      for (std::size_t o = 0; o < count; ++o)
      {
        if (!solved(o))
        {
          continue;
        }
        const double old = u[o];
        double       total = 0.0;
        for (unsigned int i = 0; i < D; ++i)
        {
          // A neighbour beyond the border is replaced by the voxel's own value, so no flux crosses
          // the border. Next is added to previous before weighting; another order of the additions
          // could round differently and break the bitwise match.
          const double next = hasNext(o, i) ? static_cast<double>(u[o + stride(i)]) : old;
          const double previous = hasPrevious(o, i) ? static_cast<double>(u[o - stride(i)]) : old;
          total += w[i] * (next + previous);
        }
        const double value = normaliser * total;
        // The change is relative to the new value and taken before rounding to T: from 500 to 400
        // it is 100 / 400 = 0.25. A new value of 0 is skipped to avoid dividing by it.
        if (value != 0.0 && std::abs((value - old) / value) > change)
        {
          change = std::abs((value - old) / value);
        }
        // Stored in place, so voxels later in the same sweep already read the new value. This
        // makes the result depend on the raster order.
        u[o] = static_cast<T>(value);
      }
      ++laplaceSweeps;
    }

    // Tangents.
    tangents.assign(count, std::array<float, D>{});
    for (std::size_t o = 0; o < count; ++o)
    {
      if (!solved(o))
      {
        continue;
      }
      std::array<float, D> g{};
      for (unsigned int i = 0; i < D; ++i)
      {
        const double centre = u[o];
        double       d = 0.0;
        // Central difference inside the grid, one-sided on the border. Along an axis of size one
        // neither neighbour exists and the component stays 0.
        if (hasPrevious(o, i) && hasNext(o, i))
        {
          d = (static_cast<double>(u[o + stride(i)]) - static_cast<double>(u[o - stride(i)])) / (2.0 * spacing[i]);
        }
        else if (hasNext(o, i))
        {
          d = (static_cast<double>(u[o + stride(i)]) - centre) / spacing[i];
        }
        else if (hasPrevious(o, i))
        {
          d = (centre - static_cast<double>(u[o - stride(i)])) / spacing[i];
        }
        // Rounded to float before the norm is taken, also when T is double, so the norm belongs to
        // the rounded components.
        g[i] = static_cast<float>(d);
      }
      double squared = 0.0;
      for (unsigned int i = 0; i < D; ++i)
      {
        squared += static_cast<double>(g[i]) * static_cast<double>(g[i]);
      }
      const double m = std::sqrt(squared);
      // A zero gradient cannot be normalised. It stays the zero vector, from which the length
      // sweeps make lengths of 0.
      if (m != 0.0)
      {
        for (unsigned int i = 0; i < D; ++i)
        {
          g[i] = static_cast<float>(static_cast<double>(g[i]) / m);
        }
      }
      tangents[o] = g;
    }

    // Lengths.
    l0.assign(count, T{});
    l1.assign(count, T{});
    // The Laplace loop leaves its last change here, usually below the tolerance; without the reset
    // no length sweep would run.
    change = 1.0;
    lengthSweeps = 0;
    while (change > tolerance && lengthSweeps < maximumSweeps)
    {
      change = 0.0;
      for (std::size_t o = 0; o < count; ++o)
      {
        if (!solved(o))
        {
          continue;
        }
        // Each length is (1 + sum of ai * upstream length) / (sum of ai). With a tangent along one
        // axis of spacing 2, ai is 0.5; next to a fixed voxel of length 0 this gives 1 / 0.5 = 2,
        // one spacing.
        double s0 = 1.0;
        double s1 = 1.0;
        double a = 0.0;
        for (unsigned int i = 0; i < D; ++i)
        {
          const float  t = tangents[o][i];
          const double ai = std::abs(static_cast<double>(t)) / spacing[i];
          // The tangent points towards higher potential, the inner side. l0 therefore reads the
          // neighbour against the tangent and grows from the low side, while l1 reads the one
          // along it and grows from the inner side.
          if (t >= 0.0f)
          {
            s0 += hasPrevious(o, i) ? ai * static_cast<double>(l0[o - stride(i)]) : 0.0;
            s1 += hasNext(o, i) ? ai * static_cast<double>(l1[o + stride(i)]) : 0.0;
          }
          else
          {
            s0 += hasNext(o, i) ? ai * static_cast<double>(l0[o + stride(i)]) : 0.0;
            s1 += hasPrevious(o, i) ? ai * static_cast<double>(l1[o - stride(i)]) : 0.0;
          }
          // Added even when the neighbour is missing, so a neighbour beyond the border counts as
          // one of length 0.
          a += ai;
        }
        const double new0 = a != 0.0 ? s0 / a : 0.0;
        // Both lengths feed the same change, so the sweeps go on until l0 and l1 have both
        // settled.
        if (new0 != 0.0 && std::abs((new0 - static_cast<double>(l0[o])) / new0) > change)
        {
          change = std::abs((new0 - static_cast<double>(l0[o])) / new0);
        }
        l0[o] = static_cast<T>(new0);
        const double new1 = a != 0.0 ? s1 / a : 0.0;
        if (new1 != 0.0 && std::abs((new1 - static_cast<double>(l1[o])) / new1) > change)
        {
          change = std::abs((new1 - static_cast<double>(l1[o])) / new1);
        }
        l1[o] = static_cast<T>(new1);
      }
      ++lengthSweeps;
    }
    thickness.assign(count, T{});
    for (std::size_t o = 0; o < count; ++o)
    {
      // Summed in double and rounded once to T.
      thickness[o] = static_cast<T>(static_cast<double>(l0[o]) + static_cast<double>(l1[o]));
    }
  }
};

// A small reproducible generator (no library generator: its sequence may
// differ between standard libraries).
class Lcg
{
public:
  explicit Lcg(std::uint64_t seed)
    : m_State(seed)
  {
  }
  double
  uniform()
  {
    // Unsigned arithmetic wraps modulo 2^64, which the language defines, so the sequence is the
    // same on every platform.
    m_State = m_State * 6364136223846793005ull + 1442695040888963407ull;
    // The shift leaves 53 bits, which a double holds exactly. The result lies in [0, 1) and never
    // reaches 1, as the table lookup in phantomLabels needs.
    return static_cast<double>(m_State >> 11) / 9007199254740992.0;
  }

private:
  std::uint64_t m_State;
};

enum class Phantom
{
  Random, // labels at random, many solved voxels on the image border
  Shell,  // a spherical shell with sulcal, temporary and rejected patches
};

// Size and spacing need one entry per axis, two or three of them, first axis fastest.
struct SweepCase
{
  // Also becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char *             name;
  Phantom                  phantom;
  std::vector<std::size_t> size;
  std::vector<double>      spacing;
  bool                     excludeSulci;
  double                   tolerance;
  int                      maximumSweeps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SweepCase.
void
PrintTo(const SweepCase & c, std::ostream * os)
{
  *os << c.name;
}

std::vector<double>
phantomLabels(const SweepCase & c)
{
  std::size_t count = 1;
  for (std::size_t s : c.size)
  {
    count *= s;
  }
  std::vector<double> labels(count, kOuter);
  // The seed depends on the voxel count alone, so cases of equal size draw the same numbers:
  // "random" and "random_sulci_excluded" solve identical labels.
  Lcg                 random(12345 + count);
  const std::size_t   d = c.size.size();
  for (std::size_t o = 0; o < count; ++o)
  {
    double      squared = 0.0;
    std::size_t rest = o;
    for (std::size_t i = 0; i < d; ++i)
    {
      // Distance from the grid's centre in physical units: with spacing 1, the first voxel lies at
      // -7 for size 15 and at -6.5 for size 14.
      const double x =
        (static_cast<double>(rest % c.size[i]) - 0.5 * static_cast<double>(c.size[i] - 1)) * c.spacing[i];
      rest /= c.size[i];
      squared += x * x;
    }
    const double r = std::sqrt(squared);
    // Drawn for every voxel, also where the shell does not use it, so the number a voxel gets
    // depends only on its offset.
    const double p = random.uniform();
    switch (c.phantom)
    {
      case Phantom::Random:
      {
        const double pick[] = { kOuter,   kInner,   kRegion, kNew,       kChecked,
                                kChecked, kChecked, kSulcal, kTemporary, kRejected };
        // p = 0.37 picks entry 3, kNew. Repeated entries raise a label's share: kChecked gets
        // three in ten.
        labels[o] = pick[static_cast<int>(p * 10)];
        break;
      }
      case Phantom::Shell:
        if (r < 2.5)
        {
          labels[o] = kInner;
        }
        else if (r < 6.0)
        {
          // The bounds are cumulative: 75 % checked, 10 % new, 7 % sulcal, 5 % temporary and 3 %
          // rejected.
          labels[o] = p < 0.75 ? kChecked : p < 0.85 ? kNew : p < 0.92 ? kSulcal : p < 0.97 ? kTemporary : kRejected;
        }
        else if (r < 6.8)
        {
          labels[o] = kRegion;
        }
        break;
    }
  }
  return labels;
}

template<unsigned int D, class T>
void
compareWithWholeGrid(const SweepCase & c)
{
  std::array<std::size_t, D> size{};
  std::array<double, D>      spacing{};
  for (unsigned int i = 0; i < D; ++i)
  {
    size[i] = c.size[i];
    spacing[i] = c.spacing[i];
  }
  const std::vector<double> labels = phantomLabels(c);

  WholeGridSweeps<D, T> grid;
  grid.size = size;
  grid.spacing = spacing;
  // Converts the labels from double to T.
  grid.labels.assign(labels.begin(), labels.end());
  grid.excludeSulci = c.excludeSulci;
  grid.tolerance = c.tolerance;
  grid.maximumSweeps = c.maximumSweeps;
  grid.run();

  auto worker = makeWorker<D, T>(size, spacing, labels);
  worker->m_ExcludeSulci = c.excludeSulci;
  worker->m_ConvergenceTolerance = c.tolerance;
  worker->m_MaximumNumberOfSweeps = c.maximumSweeps;
  {
    Quiet quiet;
    // Same order as in WholeGridSweeps::run(), each stage using the results of the one before.
    worker->SolveLaplace();
    worker->ComputeGradient();
    worker->SolveYezziPrince();
  }

  EXPECT_EQ(worker->GetLaplaceSweeps(), grid.laplaceSweeps);
  EXPECT_EQ(worker->GetYezziPrinceSweeps(), grid.lengthSweeps);
  // Compares bytes, not values, so 0.0 and -0.0 count as different. Differences are counted first,
  // giving one failure per array instead of one per voxel.
  auto sameBits = [](const T * actual, const std::vector<T> & expected, const char * what)
  {
    std::size_t differing = 0;
    for (std::size_t o = 0; o < expected.size(); ++o)
    {
      differing += std::memcmp(&actual[o], &expected[o], sizeof(T)) != 0;
    }
    EXPECT_EQ(differing, 0u) << what;
  };
  sameBits(worker->GetLaplaceSolution()->GetBufferPointer(), grid.u, "potentials");
  sameBits(worker->GetL0Image()->GetBufferPointer(), grid.l0, "L0");
  sameBits(worker->GetL1Image()->GetBufferPointer(), grid.l1, "L1");
  sameBits(worker->GetThicknessImage()->GetBufferPointer(), grid.thickness, "thickness");
  // Tangent components are compared as float for both choices of T.
  const auto * tangents = worker->GetTangentField()->GetBufferPointer();
  std::size_t  differing = 0;
  for (std::size_t o = 0; o < labels.size(); ++o)
  {
    differing += std::memcmp(tangents[o].GetDataPointer(), grid.tangents[o].data(), D * sizeof(float)) != 0;
  }
  EXPECT_EQ(differing, 0u) << "tangents";
}

class SweepsMatchTheWholeGrid : public ::testing::TestWithParam<SweepCase>
{
};

// The dimension is a template argument but the case holds it at run time, so both versions are
// compiled and chosen here. Any size without three entries is taken as a plane.
template<class T>
void
compareInEitherDimension(const SweepCase & c)
{
  if (c.size.size() == 3)
  {
    compareWithWholeGrid<3, T>(c);
  }
  else
  {
    compareWithWholeGrid<2, T>(c);
  }
}

TEST_P(SweepsMatchTheWholeGrid, Float)
{
  compareInEitherDimension<float>(GetParam());
}

TEST_P(SweepsMatchTheWholeGrid, Double)
{
  compareInEitherDimension<double>(GetParam());
}

// No case repeats a size among its axes, so a mixed-up stride would show in the comparison.
INSTANTIATE_TEST_SUITE_P(
  Cases, SweepsMatchTheWholeGrid,
  ::testing::Values(
    SweepCase{ "random", Phantom::Random, { 9, 8, 7 }, { 1, 1, 1 }, false, 0.001, 500 },
    SweepCase{ "random_sulci_excluded", Phantom::Random, { 9, 8, 7 }, { 1, 1, 1 }, true, 0.001, 500 },
    SweepCase{ "random_anisotropic", Phantom::Random, { 9, 8, 7 }, { 1, 1, 2 }, false, 0.001, 500 },
    SweepCase{ "random_odd_spacing", Phantom::Random, { 7, 9, 8 }, { 0.9, 1.1, 1.3 }, true, 0.001, 500 },
    SweepCase{ "random_tight_tolerance", Phantom::Random, { 9, 8, 7 }, { 1, 1, 1 }, false, 1e-9, 500 },
    SweepCase{ "random_plane", Phantom::Random, { 15, 13 }, { 1, 1 }, false, 0.001, 500 },
    SweepCase{ "random_plane_anisotropic", Phantom::Random, { 15, 13 }, { 0.7, 1.5 }, true, 1e-6, 500 },
    SweepCase{ "shell", Phantom::Shell, { 15, 14, 13 }, { 1, 1, 1 }, false, 0.001, 500 },
    SweepCase{ "shell_sulci_excluded", Phantom::Shell, { 15, 14, 13 }, { 1, 1, 1 }, true, 0.001, 500 },
    SweepCase{ "shell_anisotropic", Phantom::Shell, { 15, 14, 9 }, { 1, 1, 2 }, true, 0.001, 500 },
    SweepCase{ "shell_tight_tolerance", Phantom::Shell, { 15, 14, 13 }, { 0.9, 0.9, 0.9 }, false, 1e-8, 500 },
    SweepCase{ "plane_shell", Phantom::Shell, { 17, 16 }, { 1, 1 }, false, 0.001, 500 },
    // the limits: no sweep at all, or a few
    SweepCase{ "tolerance_one", Phantom::Shell, { 15, 14, 13 }, { 1, 1, 1 }, false, 1.0, 500 },
    SweepCase{ "no_sweep_allowed", Phantom::Shell, { 15, 14, 13 }, { 1, 1, 1 }, false, 0.001, 0 },
    SweepCase{ "three_sweeps", Phantom::Shell, { 15, 14, 13 }, { 1, 1, 1 }, false, 0.001, 3 }),
  [](const ::testing::TestParamInfo<SweepCase> & info) { return std::string(info.param.name); });

} // namespace
