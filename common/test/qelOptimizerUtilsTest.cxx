/*
 * Checks the helpers that map optimizer names to one-bit identifiers, create an ITK or NLopt
 * optimizer from an identifier, and pass common settings on to the setters of the concrete class.
 * Since identifiers are single bits, a set of optimizers is their sum, and the same number may be
 * valid as a set but not as an identifier. The settings go to different members depending on the
 * class, and the LBFGS optimizer accepts them only once it has a cost function.
 */
#include "qelOptimizerUtils.h"

#include "itkNLOPTOptimizers.h"
#include "qelTestUtils.h"

#include <itkAmoebaOptimizer.h>
#include <itkLBFGSOptimizer.h>
#include <itkPowellOptimizer.h>
#include <itkSingleValuedCostFunction.h>

#include <gtest/gtest.h>

namespace
{

using Utils = qel::OptimizerUtils;

TEST(OptimizerUtils, NamesAndIdentifiersRoundTrip)
{
  // The order is part of the check: the name at index i must have the identifier 1 << i, so bobyqa
  // at index 2 is 4.
  const std::vector<std::string> names = { "powell", "newuoa", "bobyqa",  "frpr",   "lbfgs",     "conjgrad",
                                           "amoeba", "cobyla", "directl", "praxis", "nmsimplex", "subplex" };
  for (unsigned int bit = 0; bit < names.size(); ++bit)
  {
    const auto id = Utils::GetOptimizerIdFromString(names[bit]);
    EXPECT_EQ(static_cast<std::uint32_t>(id), 1u << bit) << names[bit];
    EXPECT_EQ(Utils::GetOptimizerStringFromId(id), names[bit]);
  }
  EXPECT_EQ(Utils::GetOptimizerSetStringVector(4095), names);
  // 7 is 1 + 2 + 4, the first three names; 4095 above has all twelve bits set.
  EXPECT_EQ(Utils::GetOptimizerSetStringVector(7), (std::vector<std::string>{ "powell", "newuoa", "bobyqa" }));
  EXPECT_TRUE(Utils::GetOptimizerSetStringVector(0).empty());
  // Bit 12 lies beyond the last name. As a set it is silently ignored, whereas as an identifier it
  // is an error.
  EXPECT_TRUE(Utils::GetOptimizerSetStringVector(4096).empty());
}

TEST(OptimizerUtils, UnknownNamesAndIdentifiersAreErrors)
{
  // Names must match exactly, including case and blanks.
  for (const char * name : { "Powell", " powell", "" })
  {
    EXPECT_EQ(qel::testing::ExceptionDescription([&] { Utils::GetOptimizerIdFromString(name); }),
              std::string("Invalid optimizer name: <") + name + ">\n");
  }
  // 3 is a set of two optimizers, so it names no single one.
  for (std::uint32_t id : { 0u, 3u, 4096u })
  {
    const std::string expected = "Invalid optimizer internal identifier: <" + std::to_string(id) + ">\n";
    EXPECT_EQ(qel::testing::ExceptionDescription(
                [&] { Utils::GetOptimizerStringFromId(static_cast<Utils::OptimizerIdType>(id)); }),
              expected);
  }
  EXPECT_EQ(qel::testing::ExceptionDescription(
              [] { Utils::CreateOptimizer(static_cast<Utils::OptimizerIdType>(3), 200, false); }),
            "Error. Unkown optimizer internal identifier: <3>\n");
}

TEST(OptimizerUtils, CreatesTheClassOfEachName)
{
  const std::vector<std::pair<std::string, std::string>> classes = {
    { "powell", "PowellOptimizer" }, { "frpr", "FRPROptimizer" },
    { "lbfgs", "LBFGSOptimizer" },   { "conjgrad", "ConjugateGradientOptimizer" },
    { "amoeba", "AmoebaOptimizer" },
  };
  for (const auto & [name, className] : classes)
  {
    auto optimizer = Utils::CreateOptimizer(Utils::GetOptimizerIdFromString(name), 200, false);
    EXPECT_STREQ(optimizer->GetNameOfClass(), className.c_str());
  }
  // These seven names share one class, so the class name cannot tell them apart and the NLopt
  // algorithm number is compared instead.
  const std::vector<std::pair<std::string, int>> algorithms = { { "newuoa", 26 }, { "bobyqa", 34 }, { "cobyla", 25 },
                                                                { "directl", 2 }, { "praxis", 12 }, { "nmsimplex", 28 },
                                                                { "subplex", 29 } };
  for (const auto & [name, algorithm] : algorithms)
  {
    auto   optimizer = Utils::CreateOptimizer(Utils::GetOptimizerIdFromString(name), 200, true);
    auto * nlopt = dynamic_cast<itk::NLOPTOptimizers *>(optimizer.GetPointer());
    ASSERT_NE(nlopt, nullptr) << name;
    EXPECT_EQ(nlopt->GetAlgorithm(), algorithm) << name;
    EXPECT_TRUE(nlopt->GetMaximize());
    // The 200 given at creation does not become an evaluation limit here; the limit stays at -1
    // until the parameters are set.
    EXPECT_EQ(nlopt->GetMaxEval(), -1);
    EXPECT_EQ(nlopt->GetXTolAbs(), -1.0);
  }
  auto powell = Utils::CreateOptimizer(Utils::POWELL, 200, true);
  EXPECT_TRUE(dynamic_cast<itk::PowellOptimizer &>(*powell).GetMaximize());
}

TEST(OptimizerUtils, SetsParametersByClass)
{
  auto powell = itk::PowellOptimizer::New();
  // The arguments are step length, step tolerance, value tolerance, gradient tolerance, iteration
  // limit and maximise. Their values all differ, so a swapped pair would show up in the getters.
  Utils::SetOptimizerParameters(powell, 0.5, 0.01, 0.02, 1e-5, 77, true);
  EXPECT_EQ(powell->GetStepLength(), 0.5);
  EXPECT_EQ(powell->GetStepTolerance(), 0.01);
  EXPECT_EQ(powell->GetValueTolerance(), 0.02);
  EXPECT_EQ(powell->GetMaximumIteration(), 77u);
  EXPECT_TRUE(powell->GetMaximize());

  // Step length and gradient tolerance mean nothing to NLopt; the relative
  // tolerances keep their defaults.
  auto nlopt = itk::NLOPTOptimizers::New();
  Utils::SetOptimizerParameters(nlopt, 0.5, 0.01, 0.02, 1e-5, 77, true);
  EXPECT_EQ(nlopt->GetXTolAbs(), 0.01);
  EXPECT_EQ(nlopt->GetFTolAbs(), 0.02);
  EXPECT_EQ(nlopt->GetMaxEval(), 77);
  EXPECT_TRUE(nlopt->GetMaximize());
  EXPECT_EQ(nlopt->GetXTolRel(), -1.0);
  EXPECT_EQ(nlopt->GetFTolRel(), -1.0);

  // The Amoeba optimiser is left minimising whatever is asked.
  auto amoeba = itk::AmoebaOptimizer::New();
  // Switched on beforehand, so that the false below must come from the call and not from a
  // default.
  amoeba->SetMaximize(true);
  Utils::SetOptimizerParameters(amoeba, 0.5, 0.01, 0.02, 1e-5, 77, true);
  EXPECT_FALSE(amoeba->GetMaximize());
  EXPECT_EQ(amoeba->GetParametersConvergenceTolerance(), 0.01);
  EXPECT_EQ(amoeba->GetFunctionConvergenceTolerance(), 0.02);

  Utils::SetOptimizerMaxNbIter(amoeba, 12);
  EXPECT_EQ(amoeba->GetMaximumNumberOfIterations(), 12u);
  // Replaces the 77 set earlier. For NLopt the iteration limit is a limit on function evaluations.
  Utils::SetOptimizerMaxNbIter(nlopt, 12);
  EXPECT_EQ(nlopt->GetMaxEval(), 12);
}

// The function x^2 + y^2, with its minimum 0 at the origin. It gives the LBFGS optimizer something
// to attach to; no optimization is started here, so its values play no part in the checks.
class Paraboloid : public itk::SingleValuedCostFunction
{
public:
  using Self = Paraboloid;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  unsigned int
  GetNumberOfParameters() const override
  {
    return 2;
  }
  MeasureType
  GetValue(const ParametersType & p) const override
  {
    return p[0] * p[0] + p[1] * p[1];
  }
  void
  GetDerivative(const ParametersType & p, DerivativeType & d) const override
  {
    // The array may arrive with another length, so it is sized before its elements are written.
    d.SetSize(2);
    d[0] = 2 * p[0];
    d[1] = 2 * p[1];
  }
};

TEST(OptimizerUtils, LBFGSNeedsItsCostFunctionFirst)
{
  auto         lbfgs = itk::LBFGSOptimizer::New();
  // Remembered so that the refused call can be shown to leave the optimizer unchanged: the missing
  // cost function has to be noticed before the step length or the direction is set.
  const double step = lbfgs->GetDefaultStepLength();
  EXPECT_EQ(
    qel::testing::ExceptionDescription([&] { Utils::SetOptimizerParameters(lbfgs, 0.5, 0.01, 0.02, 1e-5, 77, true); }),
    "Error in OptimizerUtils::SetOptimizerParameters (vnlOptimizer==NULL). The cost function should be set "
    "before calling SetOptimizerParameters ");
  EXPECT_EQ(lbfgs->GetDefaultStepLength(), step);
  EXPECT_FALSE(lbfgs->GetMaximize());

  // Setting the cost function creates the inner vnl optimizer, which holds the evaluation limit
  // and the x tolerance. Before this, GetOptimizer has nothing to return.
  lbfgs->SetCostFunction(Paraboloid::New());
  Utils::SetOptimizerParameters(lbfgs, 0.5, 0.01, 0.02, 1e-5, 77, false);
  EXPECT_EQ(lbfgs->GetOptimizer()->get_max_function_evals(), 77);
  EXPECT_EQ(lbfgs->GetOptimizer()->get_x_tolerance(), 0.01);
  EXPECT_EQ(lbfgs->GetDefaultStepLength(), 0.5);
  EXPECT_EQ(lbfgs->GetGradientConvergenceTolerance(), 1e-5);
}

} // namespace
