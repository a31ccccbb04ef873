/*
 * Sums a penalty of x - s over the samples, and its derivative, for the norm in use. `Value` and
 * `Derivative` do the arithmetic; the toolkit's `GetValue` and `GetDerivative` forward their
 * single parameter to them. `EstimateT` sets the scale of the logarithmic penalty from the
 * samples, so it has to run after they are filled and before the cost is evaluated.
 */
#include "qelRobustMeanCostFunction.h"

#include <algorithm>
#include <cmath>

namespace qel
{

void
RobustMeanCostFunction::SetNormType(RobustNormType normType)
{
  if (m_NormType != normType)
  {
    m_NormType = normType;
    this->Modified();
  }
}

void
RobustMeanCostFunction::SetParamT(double t)
{
  if (m_ParamT != t)
  {
    m_ParamT = t;
    this->Modified();
  }
}

double
RobustMeanCostFunction::Value(double x) const
{
  double cost = 0.0;
  switch (m_NormType)
  {
    case L1:
      for (double s : m_SampleValues)
      {
        cost += std::abs(x - s);
      }
      break;
    case L2:
      for (double s : m_SampleValues)
      {
        cost += (x - s) * (x - s);
      }
      break;
    case LOG:
    {
      const double t2 = m_ParamT * m_ParamT;
      for (double s : m_SampleValues)
      {
        const double d = x - s;
        cost += std::log(1.0 + 0.5 * d * d / t2);
      }
      break;
    }
  }
  return cost;
}

double
RobustMeanCostFunction::Derivative(double x) const
{
  double sum = 0.0;
  switch (m_NormType)
  {
    case L1:
      for (double s : m_SampleValues)
      {
        // A sample equal to x counts as -1, so the sum has a jump at each sample.
        sum += x - s > 0.0 ? 1.0 : -1.0;
      }
      break;
    case L2:
      for (double s : m_SampleValues)
      {
        sum += 2.0 * (x - s);
      }
      break;
    case LOG:
    {
      const double t2 = m_ParamT * m_ParamT;
      for (double s : m_SampleValues)
      {
        const double d = x - s;
        // This is d / (T^2 + d^2 / 2) with the fraction doubled; its size peaks at |d| = T *
        // sqrt(2) and then falls, so far samples pull little. T must not be 0, or a sample equal
        // to x gives 0/0.
        sum += 2.0 * d / (2.0 * t2 + d * d);
      }
      break;
    }
  }
  return sum;
}

RobustMeanCostFunction::MeasureType
RobustMeanCostFunction::GetValue(const ParametersType & parameters) const
{
  return this->Value(parameters[0]);
}

void
RobustMeanCostFunction::GetDerivative(const ParametersType & parameters, DerivativeType & derivative) const
{
  if (derivative.GetSize() != 1)
  {
    derivative.SetSize(1);
  }
  derivative[0] = this->Derivative(parameters[0]);
}

void
RobustMeanCostFunction::EstimateT()
{
  const size_t n = m_SampleValues.size();
  if (n == 0)
  {
    m_ParamT = 0.0;
    return;
  }
  double sum = 0.0;
  for (double s : m_SampleValues)
  {
    sum += s;
  }
  const double          mean = sum / static_cast<double>(n);
  std::vector<double> & deviations = m_Deviations;
  deviations.clear();
  for (double s : m_SampleValues)
  {
    deviations.push_back(std::abs(mean - s));
  }
  // Only the element at n/2 is needed: a partial sort finds it in linear time.
  std::nth_element(deviations.begin(), deviations.begin() + n / 2, deviations.end());
  // Samples 1, 2, 3, 10 have mean 4 and deviations 3, 2, 1, 6; element 2 in sorted order is 3, so
  // T becomes 4.44.
  m_ParamT = 1.48 * deviations[n / 2];
}

void
RobustMeanCostFunction::PrintSelf(std::ostream & os, itk::Indent indent) const
{
  os << indent << "TO DO  " << std::endl;
}

} // namespace qel
