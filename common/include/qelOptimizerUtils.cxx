/*
 * Creates optimisers by identifier, translates identifiers to and from names, and passes one
 * common set of stopping limits to whichever class is in use. An identifier is a single bit whose
 * position is also the index of its name in the shared table, so a set of optimisers fits in a
 * mask. A caller creates an optimiser, sets its cost function and then its parameters, an order
 * that L-BFGS and conjugate gradient depend on. The iteration or evaluation limit can later be
 * changed alone.
 */
#include "qelOptimizerUtils.h"

#include "itkNLOPTOptimizers.h"

#include <itkAmoebaOptimizer.h>
#include <itkConjugateGradientOptimizer.h>
#include <itkFRPROptimizer.h>
#include <itkLBFGSOptimizer.h>
#include <itkPowellOptimizer.h>

#include <sstream>

namespace qel
{

namespace
{

constexpr const char * SourceFile = "common/include/qelOptimizerUtils";
// Bounds the loops that index the name table without a range check, so it has to equal the number
// of names; a new optimiser also needs a case in CreateOptimizer.
constexpr unsigned int NumberOfOptimizers = 12;

// Takes the line from the caller so that the exception points at the failed check. Being noreturn,
// it can stand as the last statement of functions that return a value.
[[noreturn]] void
raise(int line, const std::string & description, const char * location)
{
  throw itk::ExceptionObject(SourceFile, line, description, location);
}

// The L-BFGS and conjugate-gradient optimisers keep their settings on an
// internal vnl minimiser, which exists once the cost function is set.
template<class TOptimizer>
auto *
internalMinimizer(TOptimizer * optimizer)
{
  auto * vnl = optimizer->GetOptimizer();
  if (vnl == nullptr)
  {
    raise(__LINE__,
          "Error in OptimizerUtils::SetOptimizerParameters (vnlOptimizer==NULL). The cost function should be set "
          "before calling SetOptimizerParameters ",
          "");
  }
  return vnl;
}

// The step length reaches the minimiser as its epsilon function, and iterations becomes a limit on
// function evaluations.
template<class TMinimizer>
void
setVnlTolerances(TMinimizer * vnl, double stepLength, double stepTolerance, double valueTolerance,
                 double gradientTolerance, int iterations)
{
  vnl->set_max_function_evals(iterations);
  vnl->set_f_tolerance(valueTolerance);
  vnl->set_g_tolerance(gradientTolerance);
  vnl->set_x_tolerance(stepTolerance);
  vnl->set_epsilon_function(stepLength);
}

} // namespace

// The position is the bit number: frpr stands at 3 and so has the identifier 1 << 3 = 8.
// Reordering the names would tie them to other optimisers.
const std::vector<std::string> OptimizerUtils::OptimizerStringId = { "powell",  "newuoa",   "bobyqa",    "frpr",
                                                                     "lbfgs",   "conjgrad", "amoeba",    "cobyla",
                                                                     "directl", "praxis",   "nmsimplex", "subplex" };

OptimizerUtils::OptimizerIdType
OptimizerUtils::GetOptimizerIdFromString(const std::string & name)
{
  for (unsigned int bit = 0; bit < NumberOfOptimizers; ++bit)
  {
    if (OptimizerStringId[bit] == name)
    {
      return static_cast<OptimizerIdType>(1u << bit);
    }
  }
  raise(__LINE__, "Invalid optimizer name: <" + name + ">\n", "GetOptimizerIdFromString");
}

std::string
OptimizerUtils::GetOptimizerStringFromId(OptimizerIdType id)
{
  for (unsigned int bit = 0; bit < NumberOfOptimizers; ++bit)
  {
    // Equality, not a bit test: zero or a combination such as 9 matches no name and raises.
    if (static_cast<std::uint32_t>(id) == (1u << bit))
    {
      return OptimizerStringId[bit];
    }
  }
  std::ostringstream description;
  description << "Invalid optimizer internal identifier: <" << static_cast<std::uint32_t>(id) << ">\n";
  raise(__LINE__, description.str(), "GetOptimizerStringFromId");
}

std::vector<std::string>
OptimizerUtils::GetOptimizerSetStringVector(std::uint32_t mask)
{
  std::vector<std::string> names;
  for (unsigned int bit = 0; bit < NumberOfOptimizers; ++bit)
  {
    // A mask of 9 has bits 0 and 3 and gives powell, frpr, in table order; bits from 12 up are
    // ignored and a zero mask gives an empty vector.
    if (mask & (1u << bit))
    {
      names.push_back(OptimizerStringId[bit]);
    }
  }
  return names;
}

OptimizerUtils::OptimizerPointer
OptimizerUtils::CreateOptimizer(OptimizerIdType id, int, bool maximize)
{
  // The stated return type converts the pointer inside the lambda, so that both helpers hand back
  // the same type whatever class they are given.
  auto nlopt = [maximize](itk::NLOPTOptimizers::nlopt_algorithm algorithm) -> OptimizerPointer
  {
    auto optimizer = itk::NLOPTOptimizers::New();
    optimizer->SetAlgorithm(algorithm);
    optimizer->SetMaximize(maximize);
    return optimizer.GetPointer();
  };
  auto vnlBased = [maximize](auto optimizer) -> OptimizerPointer
  {
    optimizer->SetMaximize(maximize);
    return optimizer.GetPointer();
  };
  switch (id)
  {
    case POWELL:
      return vnlBased(itk::PowellOptimizer::New());
    case FRPR:
      return vnlBased(itk::FRPROptimizer::New());
    case LBFGS:
      return vnlBased(itk::LBFGSOptimizer::New());
    case CONJGRAD:
      return vnlBased(itk::ConjugateGradientOptimizer::New());
    case AMOEBA:
      return vnlBased(itk::AmoebaOptimizer::New());
    case NEWUOA:
      return nlopt(itk::NLOPTOptimizers::LN_NEWUOA);
    case BOBYQA:
      return nlopt(itk::NLOPTOptimizers::LN_BOBYQA);
    case COBYLA:
      return nlopt(itk::NLOPTOptimizers::LN_COBYLA);
    // The one global method among the NLopt cases (GN in NLopt's naming, where LN marks the local
    // ones; neither uses derivatives). NLopt's global methods need finite bounds on the
    // parameters.
    case DIRECTL:
      return nlopt(itk::NLOPTOptimizers::GN_DIRECT_L_RAND);
    case PRAXIS:
      return nlopt(itk::NLOPTOptimizers::LN_PRAXIS);
    case NMSIMPLEX:
      return nlopt(itk::NLOPTOptimizers::LN_NELDERMEAD);
    case SUBPLEX:
      return nlopt(itk::NLOPTOptimizers::LN_SBPLX);
  }
  // The switch has no default; a value outside the cases, such as two bits combined, arrives here.
  std::ostringstream description;
  description << "Error. Unkown optimizer internal identifier: <" << static_cast<std::uint32_t>(id) << ">\n";
  raise(__LINE__, description.str(), "CreateOptimizer");
}

void
OptimizerUtils::SetOptimizerParameters(itk::SingleValuedNonLinearOptimizer * optimizer, double stepLength,
                                       double stepTolerance, double valueTolerance, double gradientTolerance,
                                       int iterations, bool maximize)
{
  // Tested in this order; the FRPR optimiser is a kind of Powell optimiser.
  if (auto * powell = dynamic_cast<itk::PowellOptimizer *>(optimizer))
  {
    powell->SetStepLength(stepLength);
    powell->SetStepTolerance(stepTolerance);
    powell->SetValueTolerance(valueTolerance);
    powell->SetMaximumIteration(iterations);
    powell->SetMaximize(maximize);
  }
  else if (auto * nlopt = dynamic_cast<itk::NLOPTOptimizers *>(optimizer))
  {
    // NLopt gets absolute tolerances and a limit on evaluations; the step length and gradient
    // tolerance are not passed on.
    nlopt->SetXTolAbs(stepTolerance);
    nlopt->SetFTolAbs(valueTolerance);
    nlopt->SetMaxEval(iterations);
    nlopt->SetMaximize(maximize);
  }
  else if (auto * lbfgs = dynamic_cast<itk::LBFGSOptimizer *>(optimizer))
  {
    // The minimiser is fetched before anything is set, so a missing cost function raises with the
    // settings unchanged.
    setVnlTolerances(internalMinimizer(lbfgs), stepLength, stepTolerance, valueTolerance, gradientTolerance,
                     iterations);
    lbfgs->SetDefaultStepLength(stepLength);
    lbfgs->SetGradientConvergenceTolerance(gradientTolerance);
    lbfgs->SetMaximize(maximize);
  }
  else if (auto * conjugate = dynamic_cast<itk::ConjugateGradientOptimizer *>(optimizer))
  {
    setVnlTolerances(internalMinimizer(conjugate), stepLength, stepTolerance, valueTolerance, gradientTolerance,
                     iterations);
    conjugate->SetMaximize(maximize);
  }
  else if (auto * amoeba = dynamic_cast<itk::AmoebaOptimizer *>(optimizer))
  {
    amoeba->SetParametersConvergenceTolerance(stepTolerance);
    amoeba->SetFunctionConvergenceTolerance(valueTolerance);
    // The Amoeba optimiser always minimises after this call.
    amoeba->SetMaximize(false);
  }
  else
  {
    raise(__LINE__, std::string("Error. Unkown optimizer class: <") + optimizer->GetNameOfClass() + ">\n",
          "SetOptimizerParameters");
  }
}

// The limit counts iterations for Powell and FRPR but function evaluations for NLopt, L-BFGS and
// conjugate gradient. The last two need their cost function set before this call as well.
void
OptimizerUtils::SetOptimizerMaxNbIter(itk::SingleValuedNonLinearOptimizer * optimizer, int iterations)
{
  if (auto * powell = dynamic_cast<itk::PowellOptimizer *>(optimizer))
  {
    powell->SetMaximumIteration(iterations);
  }
  else if (auto * nlopt = dynamic_cast<itk::NLOPTOptimizers *>(optimizer))
  {
    nlopt->SetMaxEval(iterations);
  }
  else if (auto * lbfgs = dynamic_cast<itk::LBFGSOptimizer *>(optimizer))
  {
    internalMinimizer(lbfgs)->set_max_function_evals(iterations);
  }
  else if (auto * conjugate = dynamic_cast<itk::ConjugateGradientOptimizer *>(optimizer))
  {
    internalMinimizer(conjugate)->set_max_function_evals(iterations);
  }
  else if (auto * amoeba = dynamic_cast<itk::AmoebaOptimizer *>(optimizer))
  {
    amoeba->SetMaximumNumberOfIterations(iterations);
  }
  else
  {
    raise(__LINE__, std::string("Error. Unkown optimizer class: <") + optimizer->GetNameOfClass() + ">\n",
          "SetOptimizerMaxNbIter");
  }
}

} // namespace qel
