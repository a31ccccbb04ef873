#ifndef qelRobustMeanCostFunction_h
#define qelRobustMeanCostFunction_h

#include <itkSingleValuedCostFunction.h>

#include <vector>

namespace qel
{

/** \brief One-parameter cost whose minimum is a robust mean of a set of
 *  samples: the sum over the samples of a penalty of x - s_i.
 *
 *  Penalties: L1 |d|, L2 d^2, or the logarithmic ln(1 + d^2 / (2 T^2)), under
 *  which far-off samples count only logarithmically. Any other norm type gives
 *  a cost and a derivative of 0. The samples are filled and emptied by the
 *  caller directly. */
class RobustMeanCostFunction : public itk::SingleValuedCostFunction
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(RobustMeanCostFunction);

  using Self = RobustMeanCostFunction;
  using Superclass = itk::SingleValuedCostFunction;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(RobustMeanCostFunction, itk::SingleValuedCostFunction);

  enum RobustNormType
  {
    L1 = 0,
    L2 = 1,
    LOG = 2
  };

  /** The samples s_1 ... s_N. */
  std::vector<double> m_SampleValues;

  virtual void
  SetNormType(RobustNormType normType);
  virtual RobustNormType
  GetNormType() const
  {
    return m_NormType;
  }
  virtual void
  SetParamT(double t);
  virtual double
  GetParamT() const
  {
    return m_ParamT;
  }

  /** The cost and its derivative at x: what GetValue and GetDerivative give,
   *  without the toolkit's parameter arrays. */
  double
  Value(double x) const;
  double
  Derivative(double x) const;

  MeasureType
  GetValue(const ParametersType & parameters) const override;
  void
  GetDerivative(const ParametersType & parameters, DerivativeType & derivative) const override;
  unsigned int
  GetNumberOfParameters() const override
  {
    return 1;
  }

  /** Sets T to 1.48 times the median absolute deviation of the samples from
   *  their mean (the upper middle value for an even count); 0 without samples.
   *  Does not mark the object modified. */
  void
  EstimateT();

protected:
  RobustMeanCostFunction() = default;
  ~RobustMeanCostFunction() override = default;
  void
  PrintSelf(std::ostream & os, itk::Indent indent) const override;

private:
  RobustNormType m_NormType{ LOG };
  double         m_ParamT{ 20.0 };
  // Scratch space of EstimateT, kept from one call to the next.
  std::vector<double> m_Deviations;
};

} // namespace qel

#endif
