#include "qelMFMWeightedCombinations.hxx"

#include <random>

namespace qel
{

unsigned int
MFMRandomIndex(unsigned int n)
{
  // One generator per thread: the draws of concurrent reductions never share state.
  if (n == 0)
  {
    return 0;
  }
  thread_local std::mt19937 generator(std::random_device{}());
  return std::uniform_int_distribution<unsigned int>(0, n - 1)(generator);
}

template class MFMWeightedCombinations<float>;
template class MFMWeightedCombinations<double>;

} // namespace qel
