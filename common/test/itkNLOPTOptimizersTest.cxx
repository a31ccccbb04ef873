/*
 * Drives the ITK optimizer that wraps NLopt over a weighted quadratic whose optimum, cost and
 * gradient are known in closed form. A shared helper builds a working optimizer around the cost
 * function; a test then changes the setting it is about, calls StartOptimization and reads
 * position, cost and error code back from the same object. The cost function logs the points it is
 * asked for, so the route can be checked as well as the result, and it can be told to throw. Two
 * parameterised suites repeat one body over algorithms and over broken configurations.
 */
#include "itkNLOPTOptimizers.h"
#include "qelTestUtils.h"

#include <itkCommand.h>
#include <itkSingleValuedCostFunction.h>

#include <gtest/gtest.h>

#include <sstream>

namespace
{

using Optimizer = itk::NLOPTOptimizers;
using Parameters = Optimizer::ParametersType;

// sign * sum_i w_i (p_i - c_i)^2 with w = 1, 2, 3, ...: minimum (or maximum
// for sign -1) at c, with an exact gradient.
class Quadratic : public itk::SingleValuedCostFunction
{
public:
  using Self = Quadratic;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  // Its length is also the number of parameters, so the vectors of length 3 in the tests depend on
  // it.
  std::vector<double> Centre{ 1.5, -2.0, 40.0 };
  double              Sign{ 1.0 };
  // Read at each evaluation, so it can be set after the optimizer has been given the function.
  bool                Throw{ false };
  // Every point evaluated, in order.
  mutable std::vector<ParametersType> Evaluated;

  unsigned int
  GetNumberOfParameters() const override
  {
    return static_cast<unsigned int>(Centre.size());
  }
  MeasureType
  GetValue(const ParametersType & p) const override
  {
    if (Throw)
    {
      itkExceptionMacro("cost function failure");
    }
    // Logged after the throw check, so a throwing call leaves no entry. Direct calls from a test
    // are logged as well.
    Evaluated.push_back(p);
    double v = 0.0;
    for (unsigned int i = 0; i < Centre.size(); ++i)
    {
      // At the zero start this adds up to 1 * 1.5^2 + 2 * 2^2 + 3 * 40^2 = 4810.25.
      v += (i + 1) * (p[i] - Centre[i]) * (p[i] - Centre[i]);
    }
    return Sign * v;
  }
  void
  GetDerivative(const ParametersType & p, DerivativeType & d) const override
  {
    // The caller's array may come with another length, so it is sized before it is indexed.
    d.SetSize(Centre.size());
    for (unsigned int i = 0; i < Centre.size(); ++i)
    {
      // At the zero start the gradient is (-3, 8, -240).
      d[i] = Sign * 2.0 * (i + 1) * (p[i] - Centre[i]);
    }
  }
};

// An ITK array (scales, bounds) from a list of values.
template<class TArray>
TArray
values(std::initializer_list<double> list)
{
  TArray a(static_cast<unsigned int>(list.size()));
  std::copy(list.begin(), list.end(), a.begin());
  return a;
}

// Records the names of the events it observes.
class EventRecorder : public itk::Command
{
public:
  using Self = EventRecorder;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  std::vector<std::string> Events;
  void
  Execute(itk::Object *, const itk::EventObject & e) override
  {
    // Command requires both overloads: which one runs depends on whether the object raising the
    // event is const, so both record.
    Events.push_back(e.GetEventName());
  }
  void
  Execute(const itk::Object *, const itk::EventObject & e) override
  {
    Events.push_back(e.GetEventName());
  }
};

// The common starting point: start at zero, a tight absolute tolerance on the variables and a cap
// of 5000 evaluations. The length of the start comes from the cost function, so its Centre must be
// final before this call. Callers override settings afterwards.
Optimizer::Pointer
makeOptimizer(Optimizer::nlopt_algorithm algorithm, Quadratic * cost, const Optimizer::ScalesType & scales)
{
  auto optimizer = Optimizer::New();
  optimizer->SetAlgorithm(algorithm);
  optimizer->SetCostFunction(cost);
  optimizer->SetInitialPosition(Parameters(cost->GetNumberOfParameters(), 0.0));
  optimizer->SetScales(scales);
  optimizer->SetXTolAbs(1e-9);
  optimizer->SetMaxEval(5000);
  return optimizer;
}

// Name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct AlgorithmCase
{
  Optimizer::nlopt_algorithm Algorithm;
  const char *               Name;
};

class NLOPTOptimizersAlgorithm : public ::testing::TestWithParam<AlgorithmCase>
{
};

// Scales far from 1 show that NLopt's scaled variables are unscaled for the
// cost function and the result; the gradient-based algorithm shows that the
// gradient is scaled like the parameters (a gradient copied unscaled points
// the wrong way as soon as the scales differ).
TEST_P(NLOPTOptimizersAlgorithm, FindsTheMinimumUnderUnequalScales)
{
  auto cost = Quadratic::New();
  // With NLopt's variable being the parameter times its scale, the optimum it looks for lies at
  // (1.5, -100, 0.8).
  auto optimizer = makeOptimizer(GetParam().Algorithm, cost, values<Optimizer::ScalesType>({ 1.0, 50.0, 0.02 }));
  optimizer->StartOptimization();

  // Reaching MaxEval counts as success too, so it is the position checks below that prove
  // convergence.
  EXPECT_TRUE(optimizer->isSuccessful()) << optimizer->GetErrorCodeDescription();
  const Parameters & p = optimizer->GetCurrentPosition();
  EXPECT_NEAR(p[0], 1.5, 1e-3);
  EXPECT_NEAR(p[1], -2.0, 1e-3);
  EXPECT_NEAR(p[2], 40.0, 2e-2); // scale 0.02: NLopt's tolerance is 50 times coarser here
  EXPECT_NEAR(optimizer->GetCurrentCost(), 0.0, 1e-3);
  EXPECT_GT(optimizer->GetTimeForOptimization(), 0.0);
}

// The LN_ algorithms use no derivatives; only the two LD_ ones call GetDerivative. The empty first
// argument leaves the suite without a name prefix.
INSTANTIATE_TEST_SUITE_P(, NLOPTOptimizersAlgorithm,
                         ::testing::Values(AlgorithmCase{ Optimizer::LN_BOBYQA, "bobyqa" },
                                           AlgorithmCase{ Optimizer::LN_NEWUOA, "newuoa" },
                                           AlgorithmCase{ Optimizer::LN_SBPLX, "subplex" },
                                           AlgorithmCase{ Optimizer::LN_PRAXIS, "praxis" },
                                           AlgorithmCase{ Optimizer::LD_LBFGS, "lbfgs_gradient" },
                                           AlgorithmCase{ Optimizer::LD_MMA, "mma_gradient" }),
                         [](const auto & info) { return std::string(info.param.Name); });

// With Sign -1 the function has no minimum, so only a run that really maximizes can settle at the
// centre.
TEST(NLOPTOptimizers, MaximizesWhenAsked)
{
  auto cost = Quadratic::New();
  cost->Sign = -1.0;
  auto optimizer = makeOptimizer(Optimizer::LN_BOBYQA, cost, Optimizer::ScalesType(3, 1.0));
  optimizer->SetMaximize(true);
  optimizer->StartOptimization();
  EXPECT_NEAR(optimizer->GetCurrentPosition()[2], 40.0, 1e-3);
  EXPECT_NEAR(optimizer->GetCurrentCost(), 0.0, 1e-6);
}

// Bounds are given unscaled: with a scale of 10 on the bounded parameter the
// optimum still sits on the bound as given.
TEST(NLOPTOptimizers, StopsAtUnscaledBounds)
{
  auto cost = Quadratic::New();
  auto optimizer = makeOptimizer(Optimizer::LN_BOBYQA, cost, values<Optimizer::ScalesType>({ 10.0, 1.0, 1.0 }));
  // The quadratic has no mixed terms, so the bounded optimum is the centre clipped axis by axis:
  // (1.5, -2, 40) becomes (1, -1, 30). Were the first bound passed on without its scale, p[0]
  // would stop at 1 / 10 = 0.1.
  optimizer->SetLowerBoundParameters(values<Optimizer::BoundParametersType>({ -5.0, -1.0, -50.0 }));
  optimizer->SetUpperBoundParameters(values<Optimizer::BoundParametersType>({ 1.0, 5.0, 30.0 }));
  optimizer->StartOptimization();
  const Parameters & p = optimizer->GetCurrentPosition();
  EXPECT_NEAR(p[0], 1.0, 1e-6);
  EXPECT_NEAR(p[1], -1.0, 1e-6);
  EXPECT_NEAR(p[2], 30.0, 1e-6);
  // 1 * 0.5^2 + 2 * 1^2 + 3 * 10^2
  EXPECT_NEAR(optimizer->GetCurrentCost(), 302.25, 1e-4);
}

// BOBYQA's first points are the start plus and minus the initial step along
// each axis: steps are given unscaled, like the parameters.
TEST(NLOPTOptimizers, StartsWithTheUnscaledInitialSteps)
{
  auto cost = Quadratic::New();
  auto optimizer = makeOptimizer(Optimizer::LN_BOBYQA, cost, values<Optimizer::ScalesType>({ 1.0, 50.0, 0.02 }));
  optimizer->SetInitialStepParameters(values<Optimizer::BoundParametersType>({ 0.5, 0.01, 20.0 }));
  // Seven evaluations are the start and two points for each of the three axes.
  optimizer->SetMaxEval(7);
  optimizer->StartOptimization();
  // Fatal on failure, as the loop below indexes the first seven entries.
  ASSERT_GE(cost->Evaluated.size(), 7u);
  const double steps[3] = { 0.5, 0.01, 20.0 };
  for (unsigned int i = 0; i < 3; ++i)
  {
    double largest = 0.0;
    for (unsigned int e = 0; e < 7; ++e)
    {
      // The start is zero, so the absolute coordinate is the distance moved along that axis.
      largest = std::max(largest, std::abs(cost->Evaluated[e][i]));
    }
    EXPECT_NEAR(largest, steps[i], 1e-9 * steps[i]) << i;
  }
}

TEST(NLOPTOptimizers, MaxEvalIsASuccessWithPositionAndEvents)
{
  auto cost = Quadratic::New();
  auto optimizer = makeOptimizer(Optimizer::LN_NEWUOA, cost, Optimizer::ScalesType(3, 1.0));
  optimizer->SetMaxEval(10);
  auto recorder = EventRecorder::New();
  optimizer->AddObserver(itk::StartEvent(), recorder);
  optimizer->AddObserver(itk::IterationEvent(), recorder);
  optimizer->AddObserver(itk::EndEvent(), recorder);
  optimizer->StartOptimization();

  EXPECT_EQ(optimizer->GetErrorCode(), Optimizer::MAXEVAL_REACHED);
  EXPECT_TRUE(optimizer->isSuccessful());
  EXPECT_EQ(optimizer->GetErrorCodeDescription(), "Optimization stopped because 'MaxEval' was reached.");
  // Cost and position must belong together: the cost is worked out again at the reported position.
  EXPECT_DOUBLE_EQ(optimizer->GetCurrentCost(), cost->GetValue(optimizer->GetCurrentPosition()));
  // Iteration events are observed as well, so one raised during the run would show up here and
  // fail the comparison.
  EXPECT_EQ(recorder->Events, (std::vector<std::string>{ "StartEvent", "EndEvent" }));
}

// Configure is a plain function pointer, so the lambdas in the table cannot capture anything. It
// runs on an optimizer that is already complete and spoils one aspect of it.
struct FailureCase
{
  const char * Name;
  void (*Configure)(Optimizer *, Quadratic *);
  const char * Description;
};

class NLOPTOptimizersFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(NLOPTOptimizersFailure, RaisesBeforeOrInsteadOfAResult)
{
  auto cost = Quadratic::New();
  auto optimizer = makeOptimizer(Optimizer::LN_BOBYQA, cost, Optimizer::ScalesType(3, 1.0));
  GetParam().Configure(optimizer, cost);
  const std::string description = qel::testing::ExceptionDescription([&] { optimizer->StartOptimization(); });
  // A substring search, because ITK's exception macro puts the class name and object address in
  // front of the message.
  EXPECT_NE(description.find(GetParam().Description), std::string::npos) << description;
  // The time stays exactly 0 even when the failure comes from within the run, as with the throwing
  // cost function.
  EXPECT_EQ(optimizer->GetTimeForOptimization(), 0.0);
}

// The problem has three parameters. The length cases set one vector of 2 or 4 values and leave the
// rest valid, so the message must name that vector; a lower bound is checked even with no upper
// bound set.
INSTANTIATE_TEST_SUITE_P(
  , NLOPTOptimizersFailure,
  ::testing::Values(
    FailureCase{ "no_cost_function", [](Optimizer * o, Quadratic *) { o->SetCostFunction(nullptr); },
                 "Error. The cost function has not been set" },
    FailureCase{ "short_initial_position",
                 [](Optimizer * o, Quadratic *) { o->SetInitialPosition(Parameters(2, 0.0)); },
                 "Invalid initial position parameter. Its size should be equal to the number of parameters" },
    FailureCase{ "short_lower_bounds_alone",
                 [](Optimizer * o, Quadratic *) { o->SetLowerBoundParameters(Parameters(2, -1.0)); },
                 "Invalid lower bound parameter. Its size should be equal to the number of parameters" },
    FailureCase{ "short_initial_steps",
                 [](Optimizer * o, Quadratic *) { o->SetInitialStepParameters(Parameters(2, 1.0)); },
                 "Invalid initial step parameter. Its size should be equal to the number of parameters" },
    FailureCase{ "long_upper_bounds",
                 [](Optimizer * o, Quadratic *) { o->SetUpperBoundParameters(Parameters(4, 1.0)); },
                 "Invalid upper bound parameter. Its size should be equal to the number of parameters" },
    // Lower bounds above the upper ones: NLopt refuses them.
    FailureCase{ "crossed_bounds",
                 [](Optimizer * o, Quadratic *)
                 {
                   // Both vectors have the right length, so they get past the size checks.
                   o->SetLowerBoundParameters(Parameters(3, 1.0));
                   o->SetUpperBoundParameters(Parameters(3, -1.0));
                 },
                 "NLOPT Fatal error: Invalid arguments" },
    // An exception of the cost function reaches the caller unchanged.
    FailureCase{ "cost_function_exception", [](Optimizer *, Quadratic * c) { c->Throw = true; },
                 "cost function failure" }),
  [](const auto & info) { return std::string(info.param.Name); });

TEST(NLOPTOptimizers, PrintsItsDefaults)
{
  std::ostringstream os;
  // Printing needs no cost function or start position. The line ends in the expected texts pin
  // whole values: "MaxEval: -1" alone would also match -10.
  Optimizer::New()->Print(os);
  const std::string text = os.str();
  for (const char * line : { "NLOPT v2.", "Maximize On/Off   0\n", "StopVal: 0\n", "FTolRel: -1\n", "FTolAbs: -1\n",
                             "XTolRel: -1\n", "MaxEval: -1\n", "MaxTime: -1\n" })
  {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_NE(text.find("Algorithm: BOBYQA"), std::string::npos);
}

} // namespace
