/*
 * Checks a cost function of one parameter x for ITK's optimisers: a norm of d = x - sample, summed
 * over the samples, and its derivative. A table of cases worked by hand covers the three norms, an
 * unknown one and an empty sample list. Further tests cover the estimate of the scale T from the
 * samples, the case where that scale is 0, and the defaults and modification time of the object.
 */
#include "qelRobustMeanCostFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{

using Cost = qel::RobustMeanCostFunction;

struct CostCase
{
  const char *        name;
  // Kept as an int, so that a value outside the enumeration can be tried as well: 3 selects no
  // norm.
  int                 norm;
  std::vector<double> samples;
  double              x;
  double              cost;
  double              derivative;
};

void
PrintTo(const CostCase & c, std::ostream * os)
{
  *os << c.name;
}

class RobustMeanCost : public ::testing::TestWithParam<CostCase>
{
};

TEST_P(RobustMeanCost, ValueAndDerivative)
{
  const CostCase & c = GetParam();
  auto             f = Cost::New();
  f->SetNormType(static_cast<Cost::RobustNormType>(c.norm));
  f->m_SampleValues = c.samples;
  Cost::ParametersType p(1);
  p[0] = c.x;
  // The tolerance is relative and becomes 0 for an expected cost of 0, so the unknown norm and the
  // empty sample list must give exactly 0.
  EXPECT_NEAR(f->GetValue(p), c.cost, 1e-12 * std::abs(c.cost));
  // The array comes back with one element whatever its size before.
  for (unsigned int size : { 0u, 5u })
  {
    Cost::DerivativeType d(size);
    f->GetDerivative(p, d);
    ASSERT_EQ(d.GetSize(), 1u);
    EXPECT_NEAR(d[0], c.derivative, 1e-12 * std::abs(c.derivative));
  }
}

// Samples 1, 2, 3, 100 at x = 2, so d = 1, 0, -1, -98; T = 20 (the default).
INSTANTIATE_TEST_SUITE_P(Cases, RobustMeanCost,
                         ::testing::Values(
                           // |d| summed; the sign of d, with d = 0 counting -1.
                           CostCase{ "l1", 0, { 1, 2, 3, 100 }, 2, 100, 1 - 1 - 1 - 1 },
                           CostCase{ "l2", 1, { 1, 2, 3, 100 }, 2, 1 + 1 + 9604, 2 * (1 - 1 - 98) },
                           // ln(1 + d^2/800) summed; 2d / (800 + d^2) summed.
                           CostCase{ "log",
                                     2,
                                     { 1, 2, 3, 100 },
                                     2,
                                     2 * std::log(1 + 1 / 800.0) + std::log(1 + 9604 / 800.0),
                                     2.0 / 801 - 2.0 / 801 - 196.0 / 10404 },
                           CostCase{ "unknown_norm", 3, { 1, 2, 3, 100 }, 2, 0, 0 },
                           CostCase{ "no_samples", 2, {}, 2, 0, 0 }),
                         [](const auto & info) { return std::string(info.param.name); });

struct EstimateCase
{
  std::vector<double> samples;
  double              t;
};

// T is 1.48 times the median distance of the samples from their mean. For an even count the upper
// of the two middle distances is taken, so { 0, 1, 2, 7 } gives 1.48 * 2.5 = 3.7.
TEST(RobustMeanCost, EstimateT)
{
  const EstimateCase cases[] = {
    // mean 26.5; deviations 25.5 24.5 23.5 73.5; median (index 2 of 4) 25.5
    { { 1, 2, 3, 100 }, 1.48 * 25.5 },
    // mean 2.5; deviations sorted 0.5 1.5 2.5 4.5: the upper middle value
    { { 0, 1, 2, 7 }, 1.48 * 2.5 },
    // mean 6; deviations 2 0 4 -> median 2
    { { 4, 6, 8 }, 1.48 * 2 },
    { { 4, 4, 4 }, 0 },
    { { 7 }, 0 },
    { {}, 0 },
  };
  for (const auto & c : cases)
  {
    auto f = Cost::New();
    f->m_SampleValues = c.samples;
    // Taken after the samples are set, so the later comparison sees the effect of EstimateT alone.
    const auto before = f->GetMTime();
    f->EstimateT();
    EXPECT_NEAR(f->GetParamT(), c.t, 1e-12) << ::testing::PrintToString(c.samples);
    // EstimateT stores T without marking the object as modified, unlike SetParamT. Code that
    // relies on the modification time does not notice the new T.
    EXPECT_EQ(f->GetMTime(), before);
  }
}

TEST(RobustMeanCost, ZeroSpreadIsNotFinite)
{
  // Equal samples give T = 0, and at x = 4 also d = 0. The quotient d^2 / (2 T^2) is then 0 / 0,
  // as is 2d / (2 T^2 + d^2). Callers have to deal with such samples themselves.
  auto f = Cost::New();
  f->m_SampleValues = { 4, 4, 4 };
  f->EstimateT();
  Cost::ParametersType p(1);
  p[0] = 4;
  Cost::DerivativeType d;
  f->GetDerivative(p, d);
  EXPECT_FALSE(std::isfinite(f->GetValue(p)));
  EXPECT_FALSE(std::isfinite(d[0]));
}

TEST(RobustMeanCost, ObjectBasics)
{
  auto f = Cost::New();
  EXPECT_EQ(f->GetNormType(), Cost::LOG);
  EXPECT_EQ(f->GetParamT(), 20.0);
  EXPECT_EQ(f->GetNumberOfParameters(), 1u);
  EXPECT_STREQ(f->GetNameOfClass(), "RobustMeanCostFunction");

  const auto t0 = f->GetMTime();
  // Setting the value that is already there must not count as a change; otherwise filters that
  // depend on this object would run again for nothing.
  f->SetParamT(20.0);
  f->SetNormType(Cost::LOG);
  EXPECT_EQ(f->GetMTime(), t0);
  f->SetParamT(3.0);
  EXPECT_GT(f->GetMTime(), t0);

  std::ostringstream os;
  f->Print(os);
  EXPECT_NE(os.str().find("TO DO  \n"), std::string::npos);
  EXPECT_EQ(os.str().find("Modified Time"), std::string::npos);
}

} // namespace
