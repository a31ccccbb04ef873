#include "qelRobustMeanImageFilter.h"

#include <vnl/algo/vnl_conjugate_gradient.h>
#include <vnl/vnl_cost_function.h>

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{

// The cost of one voxel's samples as the minimiser sees it. The minimiser is
// driven directly rather than through the toolkit's optimiser object: that
// object marks itself modified twice a voxel, and the modification clock it
// ticks is one counter shared by every thread, which costs more CPU time the
// more threads run. The arithmetic and the steps are the same.
class VnlRobustMeanCost : public vnl_cost_function
{
public:
  explicit VnlRobustMeanCost(const RobustMeanCostFunction & cost)
    : vnl_cost_function(1)
    , m_Cost(cost)
  {
  }

  double
  f(const vnl_vector<double> & x) override
  {
    return m_Cost.Value(x[0]);
  }

  void
  gradf(const vnl_vector<double> & x, vnl_vector<double> & gradient) override
  {
    gradient[0] = m_Cost.Derivative(x[0]);
  }

  void
  compute(const vnl_vector<double> & x, double * value, vnl_vector<double> * gradient) override
  {
    if (value)
    {
      *value = m_Cost.Value(x[0]);
    }
    if (gradient)
    {
      (*gradient)[0] = m_Cost.Derivative(x[0]);
    }
  }

private:
  const RobustMeanCostFunction & m_Cost;
};

} // namespace

struct RobustMeanEstimator::Minimizer
{
  explicit Minimizer(const RobustMeanCostFunction & cost)
    : vnlCost(cost)
    , conjugateGradient(vnlCost)
    , position(1)
  {
  }

  VnlRobustMeanCost      vnlCost;
  vnl_conjugate_gradient conjugateGradient;
  vnl_vector<double>     position;
};

RobustMeanEstimator::RobustMeanEstimator()
  : m_Cost(RobustMeanCostFunction::New())
  , m_Minimizer(std::make_unique<Minimizer>(*m_Cost))
{
  vnl_conjugate_gradient & cg = m_Minimizer->conjugateGradient;
  cg.set_max_function_evals(1000);
  cg.set_f_tolerance(0.001);
  cg.set_g_tolerance(0.0001);
  cg.set_x_tolerance(1e-8);
  cg.set_epsilon_function(1e-10);
  cg.set_check_derivatives(1);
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
  vnl_vector<double> & position = m_Minimizer->position;
  position[0] = mean;
  m_Minimizer->conjugateGradient.minimize(position);
  const double robust = position[0];
  if (std::isnan(robust))
  {
    return mean;
  }
  // Every minimiser of the cost lies within the range of the samples.
  return std::clamp(robust, *lowest, *highest);
}

} // namespace qel
