#include "qelRobustMeanImageFilter.h"

#include <algorithm>
#include <cmath>

namespace qel
{

RobustMeanEstimator::RobustMeanEstimator()
  : m_Cost(RobustMeanCostFunction::New())
  , m_Optimizer(itk::ConjugateGradientOptimizer::New())
  , m_Position(1)
{
  m_Optimizer->SetCostFunction(m_Cost);
  m_Optimizer->SetMinimize(true);
  vnl_conjugate_gradient * cg = m_Optimizer->GetOptimizer();
  cg->set_max_function_evals(1000);
  cg->set_f_tolerance(0.001);
  cg->set_g_tolerance(0.0001);
  cg->set_x_tolerance(1e-8);
  cg->set_epsilon_function(1e-10);
  cg->set_check_derivatives(1);
}

RobustMeanEstimator::~RobustMeanEstimator() = default;

double
RobustMeanEstimator::Estimate(double & mean)
{
  const std::vector<double> & samples = m_Cost->m_SampleValues;
  double                      sum = 0.0;
  for (double s : samples)
  {
    sum += s;
  }
  mean = sum / static_cast<double>(samples.size());
  if (samples.size() == 1)
  {
    return samples[0];
  }
  const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
  if (*lowest == *highest)
  {
    return *lowest;
  }
  m_Cost->EstimateT();
  if (!(m_Cost->GetParamT() > 0.0))
  {
    return mean;
  }
  m_Position[0] = mean;
  m_Optimizer->SetInitialPosition(m_Position);
  m_Optimizer->StartOptimization();
  const double robust = m_Optimizer->GetCurrentPosition()[0];
  if (std::isnan(robust))
  {
    return mean;
  }
  // Every minimiser of the cost lies within the range of the samples.
  return std::clamp(robust, *lowest, *highest);
}

} // namespace qel
