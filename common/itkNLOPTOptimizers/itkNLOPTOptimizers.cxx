/*
 * Runs an NLopt optimisation for an ITK cost function. StartOptimization checks sizes, multiplies
 * start, bounds and steps by the scales, hands everything to a new NLopt object and lets it call
 * NloptFunctionWrapper, which divides the scales out again before it asks the cost function. The
 * m_Run members carry the state between the two, so the wrapper depends on StartOptimization
 * having filled them. An exception from the cost function is parked in m_RunException, NLopt is
 * told to stop, and the exception is raised again after the library returns. Results are divided
 * by the scales before they are stored.
 */
#include "itkNLOPTOptimizers.h"

#include <nlopt.h>

#include <chrono>
#include <memory>
#include <sstream>

namespace itk
{

// The codes reach NLopt and come back through plain casts, so a library with another numbering
// would silently run a different algorithm. These checks turn that into a compile error for the
// codes listed.
static_assert(NLOPTOptimizers::LN_PRAXIS == static_cast<int>(NLOPT_LN_PRAXIS) &&
                NLOPTOptimizers::LN_COBYLA == static_cast<int>(NLOPT_LN_COBYLA) &&
                NLOPTOptimizers::LN_NEWUOA == static_cast<int>(NLOPT_LN_NEWUOA) &&
                NLOPTOptimizers::LN_NELDERMEAD == static_cast<int>(NLOPT_LN_NELDERMEAD) &&
                NLOPTOptimizers::LN_SBPLX == static_cast<int>(NLOPT_LN_SBPLX) &&
                NLOPTOptimizers::LN_BOBYQA == static_cast<int>(NLOPT_LN_BOBYQA) &&
                NLOPTOptimizers::GN_DIRECT_L_RAND == static_cast<int>(NLOPT_GN_DIRECT_L_RAND) &&
                NLOPTOptimizers::GN_ESCH == static_cast<int>(NLOPT_GN_ESCH),
              "the algorithm codes are NLopt's own");
static_assert(NLOPTOptimizers::FORCED_STOP == static_cast<int>(NLOPT_FORCED_STOP) &&
                NLOPTOptimizers::MAXTIME_REACHED == static_cast<int>(NLOPT_MAXTIME_REACHED),
              "the result codes are NLopt's own");

namespace
{

// Lets a unique_ptr own the NLopt object, so that it is also freed when StartOptimization leaves
// by an exception.
struct NloptDeleter
{
  void
  operator()(nlopt_opt opt) const
  {
    nlopt_destroy(opt);
  }
};
using NloptHandle = std::unique_ptr<std::remove_pointer_t<nlopt_opt>, NloptDeleter>;

void
printValues(std::ostream & os, const char * label, const std::vector<double> & values)
{
  os << label;
  for (double v : values)
  {
    os << ' ' << v;
  }
  os << '\n';
}

} // namespace

void
NLOPTOptimizers::SetLowerBoundParameters(const BoundParametersType & bounds)
{
  m_LowerBoundParameters.SetSize(bounds.GetSize());
  m_LowerBoundParameters = bounds;
}

void
NLOPTOptimizers::SetUpperBoundParameters(const BoundParametersType & bounds)
{
  m_UpperBoundParameters.SetSize(bounds.GetSize());
  m_UpperBoundParameters = bounds;
}

void
NLOPTOptimizers::AddInequalityConstraint(ConstraintFunctionType function, double tolerance)
{
  // Constraints accumulate and stay for later runs until they are cleared; adding the same
  // function twice gives two entries.
  m_InequalityConstraints.push_back(ConstraintType{ function, tolerance });
}

void
NLOPTOptimizers::AddEqualityConstraint(ConstraintFunctionType function, double tolerance)
{
  m_EqualityConstraints.push_back(ConstraintType{ function, tolerance });
}

void
NLOPTOptimizers::ClearInequalityConstraints()
{
  m_InequalityConstraints.clear();
}

void
NLOPTOptimizers::ClearEqualityConstraints()
{
  m_EqualityConstraints.clear();
}

bool
NLOPTOptimizers::isSuccessful() const
{
  // Of the named codes, FAILURE, INVALID_ARGS and OUT_OF_MEMORY give false. The member starts as
  // FAILURE, so the answer is also false before the first run.
  return m_ErrorCode >= 0 || m_ErrorCode == ROUNDOFF_LIMITED || m_ErrorCode == FORCED_STOP;
}

std::string
NLOPTOptimizers::GetErrorCodeDescription() const
{
  switch (m_ErrorCode)
  {
    case SUCCESS:
      return "Success";
    case STOPVAL_REACHED:
      return "Optimization stopped because 'StopVal' was reached.";
    case FTOL_REACHED:
      return "Optimization stopped because 'FTolRel' or 'FTolAbs' was reached.";
    case XTOL_REACHED:
      return "Optimization stopped because 'XTolRel' or 'XTolAbs' was reached.";
    case MAXEVAL_REACHED:
      return "Optimization stopped because 'MaxEval' was reached.";
    case MAXTIME_REACHED:
      return "Optimization stopped because 'MaxTime' was reached.";
    case FAILURE:
      return "Generic failure code.";
    case INVALID_ARGS:
      return "Invalid arguments (e.g. lower bounds are bigger than upper bounds, an unknown algorithm was specified, "
             "etcetera).";
    case OUT_OF_MEMORY:
      return "Out of memory.";
    case ROUNDOFF_LIMITED:
      return "Halted because roundoff errors limited progress.";
    case FORCED_STOP:
      return "Halted because of a forced termination.";
  }
  // Reached for a value that is none of the named codes, such as 0.
  return "Unkown error code";
}

// Gives a plain copy that stays fixed for the whole run. Parameters are later divided by these
// values, so each must be non-zero.
std::vector<double>
NLOPTOptimizers::RunScales(unsigned int n) const
{
  const ScalesType & scales = this->GetScales();
  if (scales.GetSize() == 0)
  {
    return std::vector<double>(n, 1.0);
  }
  if (scales.GetSize() != n)
  {
    itkExceptionMacro("Invalid scales parameter. Its size should be equal to the number of parameters");
  }
  return std::vector<double>(scales.begin(), scales.end());
}

// Fills m_RunParameters in place, without resizing it, so StartOptimization must have sized it
// first. With a scale of 10, an x of 20 reaches the cost function as 2.
double
NLOPTOptimizers::NloptFunctionWrapper(unsigned int n, const double * x, double * gradient, void * data)
{
  auto * self = static_cast<NLOPTOptimizers *>(data);
  try
  {
    ParametersType & p = self->m_RunParameters;
    for (unsigned int i = 0; i < n; ++i)
    {
      p[i] = x[i] / self->m_RunScales[i];
    }
    const CostFunctionType * cost = self->GetCostFunction();
    // NLopt passes a null gradient when it needs the value alone, as its derivative-free
    // algorithms do; the derivative is then not computed.
    if (gradient == nullptr)
    {
      return cost->GetValue(p);
    }
    double                           value = 0.0;
    CostFunctionType::DerivativeType derivative;
    cost->GetValueAndDerivative(p, value, derivative);
    // NLopt's variables are the scaled parameters x = p * scale, so
    // d(value)/dx = d(value)/dp / scale.
    for (unsigned int i = 0; i < n; ++i)
    {
      // With a scale of 10, a derivative of 5 per parameter unit becomes 0.5 per unit of x.
      gradient[i] = derivative[i] / self->m_RunScales[i];
    }
    return value;
  }
  catch (...)
  {
    // NLopt is C: an exception must not unwind through it.
    self->m_RunException = std::current_exception();
    // Makes nlopt_optimize return FORCED_STOP. The 0.0 below only satisfies the signature, since
    // StartOptimization raises the stored exception before it uses any result.
    nlopt_force_stop(self->m_RunNlopt);
    return 0.0;
  }
}

void
NLOPTOptimizers::StartOptimization()
{
  this->SetTimeForOptimization(0.0);
  CostFunctionType * cost = this->GetModifiableCostFunction();
  if (cost == nullptr)
  {
    itkExceptionMacro("Error. The cost function has not been set");
  }
  const unsigned int n = cost->GetNumberOfParameters();
  if (this->GetInitialPosition().GetSize() != n)
  {
    itkExceptionMacro("Invalid initial position parameter. Its size should be equal to the number of parameters");
  }
  // If the run fails, the current position remains this starting point, because the result is
  // stored only at the end.
  this->SetCurrentPosition(this->GetInitialPosition());
  m_RunScales = this->RunScales(n);

  std::vector<double> x(n);
  for (unsigned int i = 0; i < n; ++i)
  {
    x[i] = this->GetInitialPosition()[i] * m_RunScales[i];
  }
  // Bounds and steps per parameter, scaled like the parameters; empty when
  // not given.
  auto scaled = [&](const BoundParametersType & values, const char * what)
  {
    std::vector<double> result;
    if (values.GetSize() == 0)
    {
      return result;
    }
    if (values.GetSize() != n)
    {
      itkExceptionMacro("Invalid " << what << " parameter. Its size should be equal to the number of parameters");
    }
    for (unsigned int i = 0; i < n; ++i)
    {
      result.push_back(values[i] * m_RunScales[i]);
    }
    return result;
  };
  const std::vector<double> lower = scaled(m_LowerBoundParameters, "lower bound");
  const std::vector<double> upper = scaled(m_UpperBoundParameters, "upper bound");
  const std::vector<double> steps = scaled(m_InitialStepParameters, "initial step");

  // NLopt returns null for an algorithm code it does not know or when memory runs out.
  NloptHandle opt(nlopt_create(static_cast<::nlopt_algorithm>(m_Algorithm), n));
  if (!opt)
  {
    itkExceptionMacro("NLOPT Fatal error: cannot create the optimizer for the algorithm " << m_Algorithm);
  }
  if (!lower.empty())
  {
    nlopt_set_lower_bounds(opt.get(), lower.data());
  }
  if (!upper.empty())
  {
    nlopt_set_upper_bounds(opt.get(), upper.data());
  }
  // NLopt handles the direction itself, so the wrapper returns the cost unchanged and the optimum
  // has the cost function's own sign in both cases.
  if (m_Maximize)
  {
    nlopt_set_max_objective(opt.get(), &NloptFunctionWrapper, this);
  }
  else
  {
    nlopt_set_min_objective(opt.get(), &NloptFunctionWrapper, this);
  }
  if (!steps.empty())
  {
    nlopt_set_initial_step(opt.get(), steps.data());
  }
  if (m_UseStopVal)
  {
    nlopt_set_stopval(opt.get(), m_StopVal);
  }
  // The defaults of -1 leave the matching criterion switched off. The x tolerances apply to scaled
  // parameters: with a scale of 10, an absolute tolerance of 0.1 is 0.01 in the parameter itself.
  nlopt_set_ftol_rel(opt.get(), m_FTolRel);
  nlopt_set_ftol_abs(opt.get(), m_FTolAbs);
  nlopt_set_xtol_rel(opt.get(), m_XTolRel);
  nlopt_set_xtol_abs1(opt.get(), m_XTolAbs);
  nlopt_set_maxeval(opt.get(), m_MaxEval);
  nlopt_set_maxtime(opt.get(), m_MaxTime);
  // NLopt treats an inequality as met when the function is at most 0 and an equality when it is 0,
  // each within its tolerance. The null pointer is the data argument the functions receive.
  for (const ConstraintType & c : m_InequalityConstraints)
  {
    nlopt_add_inequality_constraint(opt.get(), c.Function, nullptr, c.Tolerance);
  }
  for (const ConstraintType & c : m_EqualityConstraints)
  {
    nlopt_add_equality_constraint(opt.get(), c.Function, nullptr, c.Tolerance);
  }

  // The settings have already been copied into NLopt, so an observer that changes a tolerance or
  // bound here affects the next run, not this one.
  this->InvokeEvent(StartEvent());

  m_RunParameters.SetSize(n);
  m_RunException = nullptr;
  const auto start = std::chrono::steady_clock::now();
  double     optimum = 0.0;
  // Valid only during the call below: the wrapper needs it to force a stop, and the handle frees
  // the object afterwards.
  m_RunNlopt = opt.get();
  const ::nlopt_result result = nlopt_optimize(opt.get(), x.data(), &optimum);
  m_RunNlopt = nullptr;
  m_ErrorCode = static_cast<nlopt_result>(result);
  // Tested before the result code, because the forced stop would otherwise be reported as a
  // general NLopt error and hide the cost function's own exception. The exchange also empties the
  // member, so the object does not keep the exception alive.
  if (m_RunException)
  {
    std::rethrow_exception(std::exchange(m_RunException, nullptr));
  }
  // ROUNDOFF_LIMITED is negative too but is left out: the run then ends normally and its result is
  // stored.
  if (m_ErrorCode == FAILURE || m_ErrorCode == INVALID_ARGS || m_ErrorCode == OUT_OF_MEMORY ||
      m_ErrorCode == FORCED_STOP)
  {
    std::ostringstream report;
    report << "NLOPT Fatal error: " << this->GetErrorCodeDescription() << '\n' << "After scaling\n";
    printValues(report, "In x:", x);
    if (!lower.empty())
    {
      printValues(report, "L B:", lower);
    }
    if (!upper.empty())
    {
      printValues(report, "U B:", upper);
    }
    report << '\n';
    this->PrintSelf(report, Indent(1));
    itkExceptionMacro(<< report.str());
  }
  this->SetCurrentCost(optimum);
  // Covers the optimisation itself, without the setup or the observers of the start event. It
  // stays 0 when the run raises an exception.
  this->SetTimeForOptimization(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  ParametersType position(n);
  for (unsigned int i = 0; i < n; ++i)
  {
    position[i] = x[i] / m_RunScales[i];
  }
  this->SetCurrentPosition(position);
  // Frees NLopt's memory before observers of the end event run; by then cost, time and position
  // are all stored.
  opt.reset();
  this->InvokeEvent(EndEvent());
}

// StartOptimization also calls this to complete its failure report, so whatever is printed here
// appears in that exception's text.
void
NLOPTOptimizers::PrintSelf(std::ostream & os, Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  int major = 0;
  int minor = 0;
  int bugfix = 0;
  nlopt_version(&major, &minor, &bugfix);
  os << indent << "NLOPT v" << major << '.' << minor << '.' << bugfix << std::endl;
  os << indent << "Algorithm: " << nlopt_algorithm_name(static_cast<::nlopt_algorithm>(m_Algorithm)) << std::endl;
  os << indent << "Maximize On/Off   " << m_Maximize << std::endl;
  os << indent << "StopVal: " << m_StopVal << std::endl;
  os << indent << "FTolRel: " << m_FTolRel << std::endl;
  os << indent << "FTolAbs: " << m_FTolAbs << std::endl;
  os << indent << "XTolRel: " << m_XTolRel << std::endl;
  os << indent << "MaxEval: " << m_MaxEval << std::endl;
  os << indent << "MaxTime: " << m_MaxTime << std::endl;
}

} // namespace itk
