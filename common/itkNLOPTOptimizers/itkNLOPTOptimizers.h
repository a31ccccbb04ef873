#ifndef itkNLOPTOptimizers_h
#define itkNLOPTOptimizers_h

#include <itkOptimizerParameters.h>
#include <itkSingleValuedNonLinearOptimizer.h>

#include <exception>
#include <string>
#include <vector>

struct nlopt_opt_s;

namespace itk
{

/** \brief The algorithms of the NLopt library behind ITK's
 *  single-valued optimiser interface, with box bounds, NLopt's stop criteria
 *  and constraints.
 *
 *  NLopt works on scaled parameters (parameter times scale); the bounds are
 *  scaled alike and the cost function always sees unscaled parameters. A run
 *  invokes the start and end events but no iteration event. */
class NLOPTOptimizers : public SingleValuedNonLinearOptimizer
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(NLOPTOptimizers);

  using Self = NLOPTOptimizers;
  using Superclass = SingleValuedNonLinearOptimizer;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(NLOPTOptimizers, SingleValuedNonLinearOptimizer);

  using ParametersType = Superclass::ParametersType;
  using BoundParametersType = OptimizerParameters<double>;

  /** NLopt's algorithm codes, passed to the library unchanged. */
  enum nlopt_algorithm
  {
    GN_DIRECT = 0,
    GN_DIRECT_L = 1,
    GN_DIRECT_L_RAND = 2,
    GN_DIRECT_NOSCAL = 3,
    GN_DIRECT_L_NOSCAL = 4,
    GN_DIRECT_L_RAND_NOSCAL = 5,
    GN_ORIG_DIRECT = 6,
    GN_ORIG_DIRECT_L = 7,
    GD_STOGO = 8,
    GD_STOGO_RAND = 9,
    LD_LBFGS_NOCEDAL = 10,
    LD_LBFGS = 11,
    LN_PRAXIS = 12,
    LD_VAR1 = 13,
    LD_VAR2 = 14,
    LD_TNEWTON = 15,
    LD_TNEWTON_RESTART = 16,
    LD_TNEWTON_PRECOND = 17,
    LD_TNEWTON_PRECOND_RESTART = 18,
    GN_CRS2_LM = 19,
    GN_MLSL = 20,
    GD_MLSL = 21,
    GN_MLSL_LDS = 22,
    GD_MLSL_LDS = 23,
    LD_MMA = 24,
    LN_COBYLA = 25,
    LN_NEWUOA = 26,
    LN_NEWUOA_BOUND = 27,
    LN_NELDERMEAD = 28,
    LN_SBPLX = 29,
    LN_AUGLAG = 30,
    LD_AUGLAG = 31,
    LN_AUGLAG_EQ = 32,
    LD_AUGLAG_EQ = 33,
    LN_BOBYQA = 34,
    GN_ISRES = 35,
    AUGLAG = 36,
    AUGLAG_EQ = 37,
    G_MLSL = 38,
    G_MLSL_LDS = 39,
    LD_SLSQP = 40,
    LD_CCSAQ = 41,
    GN_ESCH = 42
  };

  /** NLopt's result codes: negative values are failures. */
  enum nlopt_result
  {
    FAILURE = -1,
    INVALID_ARGS = -2,
    OUT_OF_MEMORY = -3,
    ROUNDOFF_LIMITED = -4,
    FORCED_STOP = -5,
    SUCCESS = 1,
    STOPVAL_REACHED = 2,
    FTOL_REACHED = 3,
    XTOL_REACHED = 4,
    MAXEVAL_REACHED = 5,
    MAXTIME_REACHED = 6
  };

  /** NLopt's constraint function: it receives the scaled parameters. */
  using ConstraintFunctionType = double (*)(unsigned int n, const double * x, double * gradient, void * data);

  struct ConstraintType
  {
    ConstraintFunctionType Function;
    double                 Tolerance;
  };

  itkSetMacro(Algorithm, nlopt_algorithm);
  itkGetConstMacro(Algorithm, nlopt_algorithm);
  itkSetMacro(ErrorCode, nlopt_result);
  itkGetConstMacro(ErrorCode, nlopt_result);
  itkGetConstMacro(CurrentCost, double);
  itkGetConstReferenceMacro(LowerBoundParameters, BoundParametersType);
  itkGetConstReferenceMacro(UpperBoundParameters, BoundParametersType);
  itkSetMacro(Maximize, bool);
  itkGetConstMacro(Maximize, bool);
  itkGetConstMacro(StopVal, double);
  itkSetMacro(FTolRel, double);
  itkGetConstMacro(FTolRel, double);
  itkSetMacro(FTolAbs, double);
  itkGetConstMacro(FTolAbs, double);
  itkSetMacro(XTolRel, double);
  itkGetConstMacro(XTolRel, double);
  itkSetMacro(XTolAbs, double);
  itkGetConstMacro(XTolAbs, double);
  itkSetMacro(MaxEval, int);
  itkGetConstMacro(MaxEval, int);
  itkSetMacro(MaxTime, double);
  itkGetConstMacro(MaxTime, double);
  itkSetMacro(TimeForOptimization, double);
  itkGetConstMacro(TimeForOptimization, double);
  itkGetConstMacro(VerboseLevel, unsigned int);
  itkSetMacro(VerboseLevel, unsigned int);
  itkSetMacro(CurrentCost, double);

  /** Box bounds, unscaled, one value per parameter; an empty vector removes
   *  the bound. They do not mark the object modified. */
  void
  SetLowerBoundParameters(const BoundParametersType & bounds);
  void
  SetUpperBoundParameters(const BoundParametersType & bounds);

  /** Initial step of the local algorithms, unscaled, one value per
   *  parameter; empty (the default) leaves NLopt's own guess. */
  void
  SetInitialStepParameters(const BoundParametersType & steps)
  {
    m_InitialStepParameters = steps;
  }
  itkGetConstReferenceMacro(InitialStepParameters, BoundParametersType);

  void
  AddInequalityConstraint(ConstraintFunctionType function, double tolerance);
  void
  AddEqualityConstraint(ConstraintFunctionType function, double tolerance);
  void
  ClearInequalityConstraints();
  void
  ClearEqualityConstraints();

  /** True for the success codes, for "roundoff limited" and "forced stop". */
  bool
  isSuccessful() const;

  std::string
  GetErrorCodeDescription() const;

  /** The objective handed to NLopt; data is the optimiser. */
  static double
  NloptFunctionWrapper(unsigned int n, const double * x, double * gradient, void * data);

  void
  StartOptimization() override;

protected:
  NLOPTOptimizers() = default;
  ~NLOPTOptimizers() override = default;
  void
  PrintSelf(std::ostream & os, Indent indent) const override;

private:
  // The scales of the current run, one per parameter (ones when none are set).
  std::vector<double>
  RunScales(unsigned int n) const;

  nlopt_algorithm             m_Algorithm{ LN_BOBYQA };
  nlopt_result                m_ErrorCode{ FAILURE };
  BoundParametersType         m_LowerBoundParameters;
  BoundParametersType         m_UpperBoundParameters;
  BoundParametersType         m_InitialStepParameters;
  bool                        m_Maximize{ false };
  bool                        m_UseStopVal{ false };
  double                      m_StopVal{ 0.0 };
  double                      m_FTolRel{ -1.0 };
  double                      m_FTolAbs{ -1.0 };
  double                      m_XTolRel{ -1.0 };
  double                      m_XTolAbs{ -1.0 };
  int                         m_MaxEval{ -1 };
  double                      m_MaxTime{ -1.0 };
  double                      m_TimeForOptimization{ 0.0 };
  unsigned int                m_VerboseLevel{ 0 };
  double                      m_CurrentCost{ 0.0 };
  std::vector<ConstraintType> m_InequalityConstraints;
  std::vector<ConstraintType> m_EqualityConstraints;

  // State of a run, read by the objective.
  std::vector<double> m_RunScales;
  ParametersType      m_RunParameters;
  // An exception raised by the cost function inside NLopt, raised again once
  // NLopt has returned (it cannot pass through the library's C frames).
  std::exception_ptr m_RunException;
  nlopt_opt_s *      m_RunNlopt{ nullptr };
};

} // namespace itk

#endif
