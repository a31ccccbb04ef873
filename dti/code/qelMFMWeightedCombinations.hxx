/*
 * Clusters weighted tensors into K groups and yields a mean tensor and a summed weight for each.
 * The constructors drop zero-weight inputs and cache every eigensystem with its floored
 * logarithms. Compute then builds the orientation similarity, finds starting labels and alternates
 * means with reassignment in SQ_Compute; GetOutput copies the result. Constraints must be set
 * before Compute, since they shape the groups that AssignGroup labels together. Labels run from 1
 * to K, with 0 for an input not placed. Eigenvectors are stored in rows by ascending eigenvalue,
 * so row 2 is the principal direction.
 */
#ifndef qelMFMWeightedCombinations_hxx
#define qelMFMWeightedCombinations_hxx

#include "qelMFMWeightedCombinations.h"

#include <itkMacro.h>
#include <itkSymmetricEigenAnalysis.h>

#include <vnl/vnl_det.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <numeric>
#include <sstream>

namespace qel
{

namespace mfm_detail
{
// ln(1e-16): the log of every eigenvalue at or below 1e-16.
constexpr double kLogFloor = -36.841361487904734;

// A zero vector is left as it is instead of being divided by 0, so the result is either of unit
// length or zero.
inline void
Normalize3(double v[3])
{
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n > 0.0)
  {
    v[0] /= n;
    v[1] /= n;
    v[2] /= n;
  }
}
} // namespace mfm_detail

// The argument is streamed, so it may chain several values with <<. It expands to a bare block:
// with the usual semicolon behind it, it cannot stand as the unbraced branch of an if that has an
// else. The argument must not refer to a caller's variable called message, which the block's own
// stream would hide.
#define qelMFMCombinationsError(text)                                                                                  \
  {                                                                                                                    \
    std::ostringstream message;                                                                                        \
    message << text;                                                                                                   \
    throw itk::ExceptionObject(__FILE__, __LINE__, message.str(), ITK_LOCATION);                                       \
  }

template<class TPixel>
MFMWeightedCombinations<TPixel>::MFMWeightedCombinations(const TensorVectorType & tensors, const VectorType & weights,
                                                         unsigned int numberOfOutputs, unsigned int method)
{
  this->InitObject(tensors, weights, numberOfOutputs, method);
}

template<class TPixel>
MFMWeightedCombinations<TPixel>::MFMWeightedCombinations(const TensorVectorType &    tensors,
                                                         const std::vector<TPixel> & weights,
                                                         unsigned int numberOfOutputs, unsigned int method)
{
  VectorType w(static_cast<unsigned int>(weights.size()));
  std::copy(weights.begin(), weights.end(), w.begin());
  this->InitObject(tensors, w, numberOfOutputs, method);
}

// The order matters here. The inputs are filtered first because labels and constraints are sized
// by the number that remain, and the flags are cleared before ComputeEigenSystems, which returns
// at once when its flag is set. The outputs start as K zero tensors and weights, which is what
// GetOutput returns if Compute finds nothing to do.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::InitObject(const TensorVectorType & tensors, const VectorType & weights,
                                            unsigned int numberOfOutputs, unsigned int method)
{
  if (numberOfOutputs == 0)
  {
    qelMFMCombinationsError("Error in qelMFMWeightedCombinations::Constructor. The number of output tensors must be "
                            "at least 1.");
  }
  this->InitializeTensorsAndWeights(tensors, weights);
  m_NumberOfOutputs = numberOfOutputs;
  m_Method = method;
  m_Labels.assign(m_NumberOfInputs, 0);
  m_SimilarityComputed = false;
  m_ClusteringInitialized = false;
  m_EigenSystemsComputed = false;
  m_QuaternionsComputed = false;
  m_ConstraintsSet = false;
  m_ConstraintsEnforced = false;
  m_UseSpectralClusteringInitialization = true;
  m_OutputWeights.set_size(m_NumberOfOutputs);
  m_OutputWeights.fill(0);
  TensorType zero;
  zero.Fill(0);
  m_OutputTensors.assign(m_NumberOfOutputs, zero);
  m_Constraints.set_size(m_NumberOfInputs, m_NumberOfInputs);
  m_Constraints.fill(0);
  this->ComputeEigenSystems();
}

// Keeps the inputs of non-zero weight in their original order. From here on all indices refer to
// this shortened list; m_DroppedInputs keeps the original length so that SetConstraints can
// translate a matrix written for the full list.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::InitializeTensorsAndWeights(const TensorVectorType & tensors,
                                                             const VectorType &       weights)
{
  if (tensors.size() != weights.size())
  {
    qelMFMCombinationsError("Error in qelMFMWeightedCombinations::Constructor. The number of input tensors should be "
                            "equal to the number of input fractions.");
  }
  m_Tensors.clear();
  m_Tensors.reserve(tensors.size());
  m_DroppedInputs.assign(tensors.size(), false);
  std::vector<TPixel> kept;
  kept.reserve(tensors.size());
  for (std::size_t i = 0; i < tensors.size(); ++i)
  {
    if (weights[i] == 0)
    {
      m_DroppedInputs[i] = true;
      continue;
    }
    m_Tensors.push_back(tensors[i]);
    kept.push_back(weights[i]);
  }
  m_NumberOfInputs = static_cast<unsigned int>(m_Tensors.size());
  m_Weights.set_size(m_NumberOfInputs);
  std::copy(kept.begin(), kept.end(), m_Weights.begin());
}

template<class TPixel>
void
MFMWeightedCombinations<TPixel>::SetWeights(const std::vector<TPixel> & weights)
{
  if (weights.size() != m_NumberOfInputs)
  {
    qelMFMCombinationsError("Error in MFMWeightedCombinations< TPixel >::SetWeights. The new weights have size "
                            << weights.size() << ", which is different from the current weights' size that is "
                            << m_NumberOfInputs << ".");
  }
  qelMFMCombinationsError("Error in MFMWeightedCombinations::SetWeights. SetWeights is deprecated for efficiency "
                          "purpose. If you want to run the weighted combinations again with  other weights, please "
                          "create a new object and set the new weights in the constructor.");
}

// Copies the constraints while leaving out the rows and columns of dropped inputs. With three
// inputs of which the middle one was dropped, entry [0][2] lands at [0][1]. Note the inversion:
// passing false as flag is what makes AssignGroup tie the +1 pairs to one cluster. The -1 pairs
// are kept apart either way.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::SetConstraints(const ConstraintMatrixType & constraints, bool flag)
{
  if (constraints.rows() < m_NumberOfInputs || constraints.cols() < m_NumberOfInputs)
  {
    qelMFMCombinationsError("Error. The constraints matrix must be a square matrix with the number of rows and the "
                            "number of columns greater or equal to the number of input tensors, i.e. "
                            << m_NumberOfInputs << ".");
  }
  const std::size_t inputs = m_DroppedInputs.size();
  const std::size_t rows = std::min<std::size_t>(constraints.rows(), inputs);
  const std::size_t cols = std::min<std::size_t>(constraints.cols(), inputs);
  unsigned int      i = 0;
  for (std::size_t r = 0; r < rows; ++r)
  {
    if (m_DroppedInputs[r])
    {
      continue;
    }
    unsigned int k = 0;
    for (std::size_t c = 0; c < cols; ++c)
    {
      if (m_DroppedInputs[c])
      {
        continue;
      }
      m_Constraints[i][k++] = constraints[r][c];
    }
    ++i;
  }
  m_ConstraintsSet = true;
  // The labels depend on the constraints, so the next Compute has to cluster again.
  m_ClusteringInitialized = false;
  m_ConstraintsEnforced = !flag;
}

// True when there is nothing to average: no inputs, only zero weights, or only zero tensors.
// Compute then returns early, which also keeps the seed choice and the divisions by weight sums
// from running on empty data.
template<class TPixel>
bool
MFMWeightedCombinations<TPixel>::isNull() const
{
  if (m_NumberOfInputs == 0)
  {
    return true;
  }
  bool allWeightsZero = true;
  bool allTensorsZero = true;
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    allWeightsZero = allWeightsZero && m_Weights[i] == 0;
    for (unsigned int c = 0; c < 6; ++c)
    {
      allTensorsZero = allTensorsZero && m_Tensors[i][c] == 0;
    }
  }
  return allWeightsZero || allTensorsZero;
}

// False when the input is tied by a positive constraint to one of the listed inputs. Constraints
// that are not enforced, or an empty list, let every input pass.
template<class TPixel>
bool
MFMWeightedCombinations<TPixel>::CheckIdForConstraints(unsigned int id, const std::vector<unsigned int> & ids) const
{
  if (!m_ConstraintsEnforced || ids.empty())
  {
    return true;
  }
  for (unsigned int other : ids)
  {
    if (m_Constraints[id][other] > 0)
    {
      return false;
    }
  }
  return true;
}

template<class TPixel>
void
MFMWeightedCombinations<TPixel>::PrintVector(const std::vector<unsigned int> & v)
{
  for (unsigned int x : v)
  {
    std::cout << x << " ";
  }
  std::cout << std::endl;
}

// Runs once per object, guarded by the flag. The ascending order is relied on everywhere else:
// index 2 is the largest eigenvalue and index 2 minus index 0 of the logarithms is the anisotropy.
// The logarithms are cached because the means and distances need them in every iteration.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::ComputeEigenSystems()
{
  if (m_EigenSystemsComputed)
  {
    return;
  }
  using AnalysisType =
    itk::SymmetricEigenAnalysisFixedDimension<3, EigenVectorsType, EigenValuesType, EigenVectorsType>;
  AnalysisType analysis;
  analysis.SetOrderEigenValues(true);
  m_EigenValues.resize(m_NumberOfInputs);
  m_EigenVectors.resize(m_NumberOfInputs);
  m_LogEigenValues.resize(m_NumberOfInputs);
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    analysis.ComputeEigenValuesAndVectors(SymmetricMatrixOf<EigenVectorsType>(m_Tensors[i]), m_EigenValues[i],
                                          m_EigenVectors[i]);
    for (unsigned int k = 0; k < 3; ++k)
    {
      m_LogEigenValues[i][k] = FlooredLog(m_EigenValues[i][k]);
    }
  }
  m_EigenSystemsComputed = true;
}

// The similarity is the absolute cosine between two principal directions: 1 for parallel or
// opposite ones, 0.5 at 60 degrees and 0 at a right angle. The absolute value is needed because an
// eigenvector's sign is arbitrary. Only the upper triangle is computed and then mirrored; the
// diagonal stays at 1.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::ComputeOrientationSimilarity()
{
  if (m_SimilarityComputed)
  {
    return;
  }
  this->ComputeEigenSystems();
  const unsigned int n = m_NumberOfInputs;
  m_OrientationSimilarity.set_size(n, n);
  m_OrientationSimilarity.set_identity();
  for (unsigned int i = 0; i < n; ++i)
  {
    for (unsigned int k = i + 1; k < n; ++k)
    {
      const EigenVectorsType & a = m_EigenVectors[i];
      const EigenVectorsType & b = m_EigenVectors[k];
      const TPixel             s = std::abs(a(2, 0) * b(2, 0) + a(2, 1) * b(2, 1) + a(2, 2) * b(2, 2));
      m_OrientationSimilarity[i][k] = m_OrientationSimilarity[k][i] = s;
    }
  }
  m_SimilarityComputed = true;
}

template<class TPixel>
typename MFMWeightedCombinations<TPixel>::MatrixType
MFMWeightedCombinations<TPixel>::GetOrientationSimilarity()
{
  this->ComputeOrientationSimilarity();
  return m_OrientationSimilarity;
}

// Every column sum must be positive, because it is inverted under a square root. The orientation
// similarity meets this, as its diagonal is 1 and no entry is negative. For two parallel inputs
// all entries of w are 1, each sum is 2, and the result is 0.5 on the diagonal and -0.5 beside it,
// with eigenvalues 0 and 1.
template<class TPixel>
typename MFMWeightedCombinations<TPixel>::MatrixType
MFMWeightedCombinations<TPixel>::LaplacianOf(const MatrixType & w)
{
  const unsigned int n = w.cols();
  VectorType         d(n);
  for (unsigned int j = 0; j < n; ++j)
  {
    TPixel sum = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
      sum += w[i][j];
    }
    d[j] = std::sqrt(TPixel(1) / sum);
  }
  MatrixType l(n, n);
  for (unsigned int j = 0; j < n; ++j)
  {
    for (unsigned int k = 0; k < n; ++k)
    {
      const TPixel x = d[j] * d[k] * w[j][k];
      l[j][k] = (j == k) ? TPixel(1) - x : -x;
    }
  }
  return l;
}

// ---------------------------------------------------------------------------
// Clustering

template<class TPixel>
std::vector<typename MFMWeightedCombinations<TPixel>::GroupType>
MFMWeightedCombinations<TPixel>::ConstraintGroups() const
{
  // Inputs that constrain each other have to be labelled in one step, so each unplaced input
  // gathers the later ones constrained to it. If inputs 0, 1 and 3 are mutually apart and 2 is
  // free, the groups are {0, 1, 3} and {2}. Without constraints every input is a group of its own
  // and simply takes its best cluster.
  const unsigned int     n = m_NumberOfInputs;
  std::vector<bool>      placed(n, false);
  std::vector<GroupType> groups;
  for (unsigned int f = 0; f < n; ++f)
  {
    if (placed[f])
    {
      continue;
    }
    GroupType group{ f };
    placed[f] = true;
    for (unsigned int d = f + 1; d < n; ++d)
    {
      const int c = m_Constraints[d][f];
      if (c == 1 || c == -1)
      {
        group.push_back(d);
        placed[d] = true;
      }
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

// Places the members one after the other, each in the best cluster still open to it, and repeats
// this for every order of the members, since an early choice can block a later one. Take two
// inputs kept apart with costs (1, 2) and (1, 5). Placing the first one first gives 1 + 5 = 6;
// placing the second one first gives 1 + 2 = 3, which wins. The work grows with the factorial of
// the group size: four members mean 24 orders.
template<class TPixel>
template<class TCost>
TPixel
MFMWeightedCombinations<TPixel>::AssignGroup(const GroupType & group, bool minimise, TCost && cost)
{
  const unsigned int m = static_cast<unsigned int>(group.size());
  const unsigned int k = m_NumberOfOutputs;
  // The worst possible value for the chosen direction. When minimising, a member that finds no
  // cluster adds this maximum to the total, so its order can never win; if no order works, all
  // labels of the group stay 0.
  const TPixel       start = minimise ? std::numeric_limits<TPixel>::max() : TPixel(0);

  // The costs do not depend on the ordering: evaluate them once.
  std::vector<TPixel> & table = m_CostTable;
  table.resize(static_cast<std::size_t>(m) * k);
  for (unsigned int a = 0; a < m; ++a)
  {
    for (unsigned int j = 0; j < k; ++j)
    {
      table[a * k + j] = cost(group[a], j);
    }
  }

  std::vector<unsigned int> & order = m_Order;
  std::vector<unsigned int> & best = m_BestLabels;
  std::vector<unsigned int> & local = m_LocalLabels;
  std::vector<char> &         excluded = m_Excluded;
  order.resize(m);
  // next_permutation visits every order only when it starts from the ascending one.
  std::iota(order.begin(), order.end(), 0u);
  best.assign(m, 0);
  local.resize(m);
  excluded.resize(k);
  TPixel bestTotal = start;
  do
  {
    std::fill(local.begin(), local.end(), 0u);
    std::fill(excluded.begin(), excluded.end(), 0);
    TPixel total = 0;
    for (unsigned int l = 0; l < m; ++l)
    {
      const unsigned int a = order[l];
      bool               tied = false;
      for (unsigned int t = 0; t < l; ++t)
      {
        const unsigned int b = order[t];
        const int          c = m_Constraints[group[a]][group[b]];
        if (m_ConstraintsEnforced && c == 1)
        {
          // A tied member takes over its partner's label without a search and adds nothing to the
          // total.
          local[a] = local[b];
          tied = true;
          break;
        }
        // A member that found no cluster has label 0 and blocks nothing; the test also keeps the
        // index below from going under 0.
        if (local[b] != 0)
        {
          excluded[local[b] - 1] = (c == -1);
        }
      }
      if (tied)
      {
        continue;
      }
      TPixel       value = start;
      unsigned int label = 0;
      for (unsigned int j = 0; j < k; ++j)
      {
        if (excluded[j])
        {
          continue;
        }
        const TPixel v = table[a * k + j];
        // The comparison is strict, so the lower cluster number wins a tie. A NaN cost compares
        // false and its cluster is passed over, which is how clusters that ran empty in the
        // spectral start drop out.
        if (minimise ? (v < value) : (v > value))
        {
          value = v;
          label = j + 1;
        }
      }
      local[a] = label;
      total += value;
    }
    if (minimise ? (total < bestTotal) : (total > bestTotal))
    {
      bestTotal = total;
      best = local;
    }
  } while (std::next_permutation(order.begin(), order.end()));

  for (unsigned int a = 0; a < m; ++a)
  {
    m_Labels[group[a]] = best[a];
  }
  return bestTotal;
}

// Picks K inputs whose directions lie far apart; the similarity matrix must have been computed.
// The first is drawn at random, so the starting point can differ between runs. Each later seed is
// the input whose highest similarity to the seeds so far is lowest. If seed 0 has similarities (1,
// 0.9, 0.1), input 2 comes next.
template<class TPixel>
std::vector<unsigned int>
MFMWeightedCombinations<TPixel>::ChooseSeeds() const
{
  const unsigned int        n = m_NumberOfInputs;
  const MatrixType &        s = m_OrientationSimilarity;
  std::vector<unsigned int> seeds(m_NumberOfOutputs, 0);
  seeds[0] = MFMRandomIndex(n);
  std::vector<TPixel> w(n);
  for (unsigned int i = 0; i < n; ++i)
  {
    // The value 2 lies above any similarity, so an input tied to a seed cannot become a seed
    // itself: the search below starts at 1 and accepts only smaller values.
    w[i] = (m_Constraints[i][seeds[0]] == 1) ? TPixel(2) : s[seeds[0]][i];
  }
  for (unsigned int k = 1; k < m_NumberOfOutputs; ++k)
  {
    unsigned int seed = 0;
    TPixel       lowest = TPixel(1);
    for (unsigned int i = 0; i < n; ++i)
    {
      if (w[i] < lowest)
      {
        lowest = w[i];
        seed = i;
      }
    }
    seeds[k] = seed;
    for (unsigned int i = 0; i < n; ++i)
    {
      // Taking the maximum keeps the similarity to the closest seed, and also preserves a 2 set
      // for an earlier seed.
      w[i] = (m_Constraints[i][seed] == 1) ? TPixel(2) : std::max(s[seed][i], w[i]);
    }
  }
  return seeds;
}

// A single pass without iteration: each group is spread over the seeds so that the summed
// similarity is largest. An input at right angles to every open seed has similarity 0, which does
// not beat the starting value, and so stays at label 0.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::SimpleInitialization()
{
  this->ComputeOrientationSimilarity();
  const std::vector<unsigned int> seeds = this->ChooseSeeds();
  const MatrixType &              s = m_OrientationSimilarity;
  for (const GroupType & group : this->ConstraintGroups())
  {
    this->AssignGroup(group, false, [&](unsigned int input, unsigned int j) { return s[input][seeds[j]]; });
  }
}

// Runs k-means on points taken from the eigenvectors of the Laplacian, but assigns whole groups
// through AssignGroup, so the constraints hold in every iteration. The rows for the K smallest
// eigenvalues serve as coordinates, and the chosen seeds supply the starting centres.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::SpectralClusteringInitialization()
{
  this->ComputeOrientationSimilarity();
  const unsigned int n = m_NumberOfInputs;
  const unsigned int k = m_NumberOfOutputs;
  // The embedding takes K coordinates out of n eigenvectors, so K must not exceed the inputs that
  // remain after zero weights are dropped: weights 0.6, 0 and 0.4 with K = 3 fail here.
  if (k > n)
  {
    qelMFMCombinationsError("Error in qelMFMWeightedCombinations. The number of output tensors ("
                            << k << ") exceeds the number of input tensors (" << n << ").");
  }
  const MatrixType laplacian = LaplacianOf(m_OrientationSimilarity);

  using AnalysisType = itk::SymmetricEigenAnalysis<MatrixType, VectorType, MatrixType>;
  AnalysisType analysis(n);
  analysis.SetDimension(n);
  analysis.SetOrder(n);
  analysis.SetOrderEigenValues(true);
  VectorType values(n);
  MatrixType vectors(n, n);
  analysis.ComputeEigenValuesAndVectors(laplacian, values, vectors);
  // Input i is the point (vectors[0][i], ..., vectors[k-1][i]).

  const std::vector<unsigned int> seeds = this->ChooseSeeds();
  MatrixType                      centres(k, k);
  for (unsigned int c = 0; c < k; ++c)
  {
    for (unsigned int j = 0; j < k; ++j)
    {
      centres[c][j] = vectors[j][seeds[c]];
    }
  }

  const std::vector<GroupType> groups = this->ConstraintGroups();
  auto                         distance = [&](unsigned int input, unsigned int c)
  {
    TPixel sum = 0;
    for (unsigned int j = 0; j < k; ++j)
    {
      const TPixel diff = centres[c][j] - vectors[j][input];
      sum += diff * diff;
    }
    return sum;
  };
  constexpr unsigned int maxIterations = 20;
  for (unsigned int iteration = 0; iteration < maxIterations; ++iteration)
  {
    const LabelVectorType previous = m_Labels;
    std::fill(m_Labels.begin(), m_Labels.end(), 0u);
    for (const GroupType & group : groups)
    {
      this->AssignGroup(group, true, distance);
    }
    // Unchanged labels would reproduce the same centres, so further iterations could not alter
    // anything.
    if (m_Labels == previous)
    {
      break;
    }
    centres.fill(0);
    std::vector<unsigned int> counts(k, 0);
    for (unsigned int i = 0; i < n; ++i)
    {
      // Inputs that could not be placed have no centre to contribute to, and label 0 would index
      // below the array.
      if (m_Labels[i] == 0)
      {
        continue;
      }
      const unsigned int c = m_Labels[i] - 1;
      for (unsigned int j = 0; j < k; ++j)
      {
        centres[c][j] += vectors[j][i];
      }
      ++counts[c];
    }
    for (unsigned int c = 0; c < k; ++c)
    {
      for (unsigned int j = 0; j < k; ++j)
      {
        // An empty cluster gets 0/0: no input is assigned to it any more.
        centres[c][j] /= static_cast<TPixel>(counts[c]);
      }
    }
  }
}

// Leaves every input with a label from 1 to K or raises. The work is skipped if an earlier call
// has already done it, until SetConstraints clears the flag.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::InitializeClustering()
{
  if (m_ClusteringInitialized)
  {
    return;
  }
  if (m_NumberOfOutputs == 1)
  {
    // With one output there is nothing to choose, so constraints are not consulted and even inputs
    // marked as apart share the cluster.
    std::fill(m_Labels.begin(), m_Labels.end(), 1u);
    return;
  }
  if (m_UseSpectralClusteringInitialization)
  {
    this->SpectralClusteringInitialization();
  }
  else
  {
    this->SimpleInitialization();
  }
  // A remaining 0 means that some group did not fit, for example three mutually exclusive inputs
  // with K = 2.
  if (std::find(m_Labels.begin(), m_Labels.end(), 0u) != m_Labels.end())
  {
    qelMFMCombinationsError("Error. The constraints could not be matched. Please double check your constraint "
                            "matrix and try again.\nA common cause of this error is if N input tensors are mutually "
                            "exclusive but the number of output tensors is less than N.");
  }
  m_ClusteringInitialized = true;
}

// Alternates two steps from the starting labels: compute the mean of each cluster, then reassign
// each group to the nearest means under its constraints. It stops when the labels repeat, when the
// total distance rises, or after 20 iterations. The output weights are summed at the end from the
// final labels.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::SQ_Compute()
{
  const unsigned int n = m_NumberOfInputs;
  const unsigned int k = m_NumberOfOutputs;
  m_OutputWeights.fill(0);
  if (k == 1)
  {
    EigenValuesType  values;
    EigenVectorsType vectors;
    this->CSQ_Mean(m_OutputTensors[0], m_Weights, values, vectors);
    m_OutputWeights[0] = m_Weights.sum();
    return;
  }

  std::vector<EigenValuesType>  clusterValues(k);
  std::vector<EigenValuesType>  clusterLogs(k);
  std::vector<EigenVectorsType> clusterVectors(k);
  const std::vector<GroupType>  groups = this->ConstraintGroups();
  VectorType                    clusterWeights(n);
  constexpr unsigned int        maxIterations = 20;
  unsigned int                  iteration = 0;
  TPixel                        previousTotal = 0;
  while (true)
  {
    const LabelVectorType start = m_Labels;
    for (unsigned int c = 0; c < k; ++c)
    {
      for (unsigned int i = 0; i < n; ++i)
      {
        // Inputs of other clusters get weight 0 instead of being removed, so CSQ_Mean can use the
        // cached eigensystems without copying them.
        clusterWeights[i] = (m_Labels[i] == c + 1) ? m_Weights[i] : TPixel(0);
      }
      this->CSQ_Mean(m_OutputTensors[c], clusterWeights, clusterValues[c], clusterVectors[c]);
      for (unsigned int l = 0; l < 3; ++l)
      {
        clusterLogs[c][l] = FlooredLog(clusterValues[c][l]);
      }
    }
    TPixel total = 0;
    for (const GroupType & group : groups)
    {
      total += this->AssignGroup(group, true,
                                 [&](unsigned int input, unsigned int c) {
                                   return CSQ_DistanceOfLogs(m_EigenVectors[input], clusterVectors[c],
                                                             m_LogEigenValues[input], clusterLogs[c]);
                                 });
    }
    ++iteration;
    // The first iteration has no earlier total to compare with. On a rise, the labels from the
    // start of the iteration are restored, because the tensors in m_OutputTensors were computed
    // from exactly those labels and the weights below must match them.
    if (iteration >= 2 && total > previousTotal)
    {
      m_Labels = start;
      break;
    }
    if (m_Labels == start || iteration == maxIterations)
    {
      break;
    }
    previousTotal = total;
  }
  if (iteration == maxIterations)
  {
    std::cout << "Warning. Convergence was probably not reached in computing weighted combinations of MFM."
              << std::endl;
  }
  for (unsigned int i = 0; i < n; ++i)
  {
    if (m_Labels[i] != 0)
    {
      m_OutputWeights[m_Labels[i] - 1] += m_Weights[i];
    }
  }
}

// The null test comes first so that the steps after it have at least one input with weight. The
// similarity must exist before the seeds are chosen, and SQ_Compute needs the starting labels.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::Compute()
{
  if (this->isNull())
  {
    return;
  }
  this->ComputeOrientationSimilarity();
  this->InitializeClustering();
  this->SQ_Compute();
}

template<class TPixel>
void
MFMWeightedCombinations<TPixel>::GetOutput(VectorType & weights, TensorVectorType & tensors) const
{
  weights = m_OutputWeights;
  tensors = m_OutputTensors;
}

// ---------------------------------------------------------------------------
// Means and distances

template<class TPixel>
TPixel
MFMWeightedCombinations<TPixel>::FlooredLog(TPixel x)
{
  // Zero and negative eigenvalues, which a noisy tensor can have, have no finite real logarithm;
  // they all map to the floor, so -0.001 gives about -36.84. The test runs in double for both
  // pixel types.
  return static_cast<double>(x) > 1e-16 ? static_cast<TPixel>(std::log(static_cast<double>(x)))
                                        : static_cast<TPixel>(mfm_detail::kLogFloor);
}

// With m the smaller anisotropy and x = 0.6 * m, the result is x^4 / (x^4 + 1). It stays near 0
// for nearly isotropic tensors, whose direction means little, and approaches 1 for elongated ones:
// m = 5 gives x = 3 and 81 / 82 = 0.988, while m = 0.5 gives about 0.008.
template<class TPixel>
TPixel
MFMWeightedCombinations<TPixel>::Calck(TPixel a, TPixel b)
{
  const double m = (b < a) ? b : a;
  const double x = 0.6 * m;
  const double x2 = x * x;
  const double x4 = x2 * x2;
  return static_cast<TPixel>(x4 / (x4 + 1.0));
}

// Makes elongated inputs count more in the mean direction. With weights 0.6 and 0.4 and anisotropy
// weights 0.5 and 0, c becomes 0.3 and 0 and the sum is 0.3. The sum is returned because the
// callers divide by it to normalise.
template<class TPixel>
double
MFMWeightedCombinations<TPixel>::DirectionWeights(const VectorType & w, TPixel anisotropy,
                                                  std::vector<double> & c) const
{
  // Weight times the anisotropy weight of each input, or the weights alone
  // when no input with a weight is anisotropic.
  const unsigned int n = m_NumberOfInputs;
  c.resize(n);
  double aSum = 0.0;
  for (unsigned int i = 0; i < n; ++i)
  {
    // An input of weight 0 belongs to another cluster, so its anisotropy must not affect the
    // decision taken on aSum.
    c[i] = (w[i] != 0) ? Calck(anisotropy, m_LogEigenValues[i][2] - m_LogEigenValues[i][0]) : 0.0;
    aSum += c[i];
  }
  double cSum = 0.0;
  for (unsigned int i = 0; i < n; ++i)
  {
    c[i] = (aSum != 0.0) ? w[i] * c[i] : static_cast<double>(w[i]);
    cSum += c[i];
  }
  return cSum;
}

// Averages eigenvalues and directions separately: the eigenvalues as weighted means of logarithms,
// the direction as a weighted mean of the principal eigenvectors. The result is rebuilt as a
// tensor with two equal smaller eigenvalues. Weights need not sum to 1, since both parts divide by
// their own sums.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::CSQ_Mean(TensorType & mean, const VectorType & w, EigenValuesType & values,
                                          EigenVectorsType & vectors) const
{
  const unsigned int n = m_NumberOfInputs;
  mean.Fill(0);
  values.Fill(0);

  double weightSum = 0.0;
  double logs[3] = { 0.0, 0.0, 0.0 };
  for (unsigned int i = 0; i < n; ++i)
  {
    weightSum += w[i];
    for (unsigned int k = 0; k < 3; ++k)
    {
      logs[k] += w[i] * m_LogEigenValues[i][k];
    }
  }
  // The two smaller eigenvalues are replaced by their geometric mean, which makes the tensor
  // cylindrical. A single input with eigenvalues 0.2, 0.8 and 1.7 yields 0.4, 0.4 and 1.7.
  const double perpendicular = (logs[0] / weightSum + logs[1] / weightSum) * 0.5;
  const double parallel = logs[2] / weightSum;
  const TPixel anisotropy = static_cast<TPixel>(parallel - perpendicular);
  values[0] = values[1] = static_cast<TPixel>(std::exp(perpendicular));
  values[2] = static_cast<TPixel>(std::exp(parallel));

  // Direction weights: weight times anisotropy weight, or the weights alone
  // when no input is anisotropic.
  std::vector<double> & c = m_DirectionWeights;
  const double          cSum = this->DirectionWeights(w, anisotropy, c);

  unsigned int first = n;
  for (unsigned int i = 0; i < n; ++i)
  {
    if (c[i] > 0.0)
    {
      first = i;
      break;
    }
  }
  // No direction weight is positive, so there is no direction to average and cSum is no usable
  // divisor. The mean becomes isotropic with the average eigenvalue on its diagonal; the other
  // entries keep the 0 from the start.
  if (first == n)
  {
    const TPixel diagonal = (values[0] + values[1] + values[2]) / TPixel(3);
    mean[0] = mean[3] = mean[5] = diagonal;
    vectors.SetIdentity();
    return;
  }

  // Mean principal direction, each one flipped into the reference's half-space.
  const EigenVectorsType & reference = m_EigenVectors[first];
  double                   m[3] = { 0.0, 0.0, 0.0 };
  for (unsigned int i = 0; i < n; ++i)
  {
    const EigenVectorsType & e = m_EigenVectors[i];
    const double             dot =
      double(reference(2, 0)) * e(2, 0) + double(reference(2, 1)) * e(2, 1) + double(reference(2, 2)) * e(2, 2);
    // Eigenvectors v and -v describe the same axis. Without the flip, (0, 0, 1) and (0, 0, -1)
    // with equal weights would cancel to a zero vector.
    const double sign = dot < 0.0 ? -1.0 : 1.0;
    for (unsigned int d = 0; d < 3; ++d)
    {
      m[d] += sign * c[i] * e(2, d) / cSum;
    }
  }
  mfm_detail::Normalize3(m);
  double u[3];
  // The vector (-m[1], m[0], 0) is perpendicular to m but vanishes when m points along the third
  // axis. In that case the first axis serves instead.
  if (std::abs(m[2]) > 0.99999999999999)
  {
    u[0] = 1.0;
    u[1] = 0.0;
    u[2] = 0.0;
  }
  else
  {
    u[0] = -m[1];
    u[1] = m[0];
    u[2] = 0.0;
    mfm_detail::Normalize3(u);
  }
  // The cross product of m and u completes the orthogonal frame. Which perpendicular pair is used
  // does not matter, because both carry the same eigenvalue and the tensor is symmetric around m.
  const double v[3] = { m[1] * u[2] - m[2] * u[1], m[2] * u[0] - m[0] * u[2], m[0] * u[1] - m[1] * u[0] };

  const double l0 = values[0], l1 = values[1], l2 = values[2];
  // One entry of the sum of eigenvalue times outer product over the three axes. It is symmetric in
  // r and s, so six entries describe the whole tensor.
  auto         entry = [&](unsigned int r, unsigned int s)
  { return static_cast<TPixel>(l0 * v[r] * v[s] + l1 * u[r] * u[s] + l2 * m[r] * m[s]); };
  mean[0] = entry(0, 0);
  mean[1] = entry(0, 1);
  mean[2] = entry(0, 2);
  mean[3] = entry(1, 1);
  mean[4] = entry(1, 2);
  mean[5] = entry(2, 2);
  // Rows are written in ascending order of eigenvalue, as in m_EigenVectors, so that the distance
  // finds the principal direction of the mean in row 2 as well.
  for (unsigned int d = 0; d < 3; ++d)
  {
    vectors(0, d) = static_cast<TPixel>(v[d]);
    vectors(1, d) = static_cast<TPixel>(u[d]);
    vectors(2, d) = static_cast<TPixel>(m[d]);
  }
}

// Takes plain eigenvalues and floors their logarithms first. SQ_Compute calls the logarithm form
// directly, since it already holds both sides as logarithms.
template<class TPixel>
TPixel
MFMWeightedCombinations<TPixel>::CSQ_Distance(const EigenVectorsType & vectors1, const EigenVectorsType & vectors2,
                                              const EigenValuesType & values1, const EigenValuesType & values2)
{
  EigenValuesType logs1, logs2;
  for (unsigned int k = 0; k < 3; ++k)
  {
    logs1[k] = FlooredLog(values1[k]);
    logs2[k] = FlooredLog(values2[k]);
  }
  return CSQ_DistanceOfLogs(vectors1, vectors2, logs1, logs2);
}

// Adds a shape term, the Euclidean distance between the log eigenvalues, and a direction term, the
// square root of the angle between the principal axes scaled by Calck. For equal shapes of
// anisotropy 5 at a right angle, the shape term is 0 and the result is 0.988 * sqrt(1.571) = 1.24.
template<class TPixel>
TPixel
MFMWeightedCombinations<TPixel>::CSQ_DistanceOfLogs(const EigenVectorsType & vectors1,
                                                    const EigenVectorsType & vectors2, const EigenValuesType & logs1,
                                                    const EigenValuesType & logs2)
{
  double squares = 0.0;
  for (unsigned int k = 0; k < 3; ++k)
  {
    const double diff = double(logs1[k]) - logs2[k];
    squares += diff * diff;
  }
  const double d = std::sqrt(squares);
  const double t = Calck(logs1[2] - logs1[0], logs2[2] - logs2[0]);
  // When one of the tensors is nearly isotropic its direction carries no information, so only the
  // shape counts and the angle is not computed.
  if (t < 0.0001)
  {
    return static_cast<TPixel>(d);
  }
  const double c = std::abs(double(vectors1(2, 0)) * vectors2(2, 0) + double(vectors1(2, 1)) * vectors2(2, 1) +
                            double(vectors1(2, 2)) * vectors2(2, 2));
  double       angular = 0.0;
  // Rounding can push the cosine of parallel unit vectors above 1, where acos gives NaN. Such
  // pairs keep an angular term of 0, as do angles below 0.0001.
  if (c < 1.0)
  {
    const double theta = std::acos(c);
    angular = (theta < 0.0001) ? 0.0 : std::sqrt(theta);
  }
  return static_cast<TPixel>(t * angular + d);
}

// A plain weighted sum of the tensor components. It does not divide by the total weight, so the
// weights must sum to 1 for the result to be a mean.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::EUC_Mean(TensorType & mean, const VectorType & w) const
{
  mean.Fill(0);
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    for (unsigned int c = 0; c < 6; ++c)
    {
      mean[c] += w[i] * m_Tensors[i][c];
    }
  }
}

// Averages whole orientations as quaternions, so the three eigenvalues stay distinct, unlike in
// the cylindrical CSQ_Mean that Compute uses. The weights must sum to 1, because the logarithms
// are not divided by their total.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::SQ_Mean(TensorType & mean, const VectorType & w)
{
  mean.Fill(0);
  const unsigned int n = m_NumberOfInputs;
  if (n == 0)
  {
    return;
  }
  this->ComputeAllQuaternions();

  double logs[3] = { 0.0, 0.0, 0.0 };
  for (unsigned int i = 0; i < n; ++i)
  {
    for (unsigned int k = 0; k < 3; ++k)
    {
      logs[k] += w[i] * m_LogEigenValues[i][k];
    }
  }
  const TPixel anisotropy = static_cast<TPixel>(logs[2] - logs[0]);

  std::vector<double> & c = m_DirectionWeights;
  const double          cSum = this->DirectionWeights(w, anisotropy, c);
  // The input of largest direction weight becomes the reference to which the other quaternions are
  // aligned before summing.
  const unsigned int    e = static_cast<unsigned int>(std::max_element(c.begin(), c.end()) - c.begin());

  double q[4];
  for (unsigned int d = 0; d < 4; ++d)
  {
    q[d] = c[e] * m_Quaternions[e][d] / cSum;
  }
  for (unsigned int i = 0; i < n; ++i)
  {
    if (i == e)
    {
      continue;
    }
    const QuaternionType r = RealignQuaternion(m_Quaternions[e], m_Quaternions[i]);
    for (unsigned int d = 0; d < 4; ++d)
    {
      q[d] += c[i] * r[d] / cSum;
    }
  }
  // A weighted sum of unit quaternions is generally shorter than 1, so it is scaled back to
  // describe a rotation.
  const double   norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  QuaternionType meanQ;
  for (unsigned int d = 0; d < 4; ++d)
  {
    meanQ[d] = static_cast<TPixel>(q[d] / norm);
  }

  vnl_matrix<TPixel> r;
  Quaternion2RotMatrix(r, meanQ);
  // Listed from the largest eigenvalue down, because the columns of the rotation built from the
  // quaternions follow that order. Using the ascending order here would assign the principal
  // eigenvalue to the wrong axis.
  const double       lambda[3] = { std::exp(logs[2]), std::exp(logs[1]), std::exp(logs[0]) };
  vnl_matrix<TPixel> t(3, 3);
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      double sum = 0.0;
      for (unsigned int k = 0; k < 3; ++k)
      {
        sum += double(r[i][k]) * lambda[k] * r[j][k];
      }
      t[i][j] = static_cast<TPixel>(sum);
    }
  }
  VnlMatrix2Tensor(mean, t);
}

// ---------------------------------------------------------------------------
// Quaternions

template<class TPixel>
void
MFMWeightedCombinations<TPixel>::ComputeAllQuaternions()
{
  // Computed on first use only, since Compute does not need the quaternions.
  if (m_QuaternionsComputed)
  {
    return;
  }
  this->ComputeEigenSystems();
  m_Quaternions.resize(m_NumberOfInputs);
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    // Columns of the frame: eigenvectors from the largest eigenvalue down.
    RotationMatrixType frame;
    for (unsigned int r = 0; r < 3; ++r)
    {
      for (unsigned int c = 0; c < 3; ++c)
      {
        // Eigenvectors are rows in ascending order, so 2 - c puts the principal one in column 0,
        // and swapping the indices turns rows into columns.
        frame[r][c] = m_EigenVectors[i](2 - c, r);
      }
    }
    RotMatrix2Quaternion(m_Quaternions[i], frame);
  }
  m_QuaternionsComputed = true;
}

// Converts a rotation matrix to a unit quaternion with the scalar part first. The general case
// reads the axis from the antisymmetric part, which vanishes near half a turn and therefore gets
// its own branch.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::RotMatrix2Quaternion(QuaternionType & q, RotationMatrixType & m)
{
  if (vnl_det(m) < 0)
  {
    // The eigenvectors may form a left-handed frame, which is no rotation. Negating a 3 x 3 matrix
    // changes the sign of its determinant and only flips each axis, so the tensor is still the
    // same. The caller's matrix is modified in place.
    m *= TPixel(-1);
  }
  const double m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
  const double m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
  const double m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
  const double trace = m00 + m11 + m22;

  if (std::abs(trace + 1.0) < 1e-6)
  {
    // Nearly half a turn: the axis comes from the symmetric part, through
    // the largest diagonal entry so that the division stays well defined.
    double r[4];
    if (m00 >= m11 && m00 >= m22)
    {
      // Here s is twice the size of the axis component along x. For half a turn about x the
      // diagonal is (1, -1, -1), so s = 2 and the quaternion is (0, 1, 0, 0). The other two
      // branches do the same for y and z.
      const double s = std::sqrt(1.0 + m00 - m11 - m22);
      r[0] = (m21 - m12) / (2 * s);
      r[1] = s / 2;
      r[2] = (m01 + m10) / (2 * s);
      r[3] = (m20 + m02) / (2 * s);
    }
    else if (m11 >= m22)
    {
      const double s = std::sqrt(1.0 - m00 + m11 - m22);
      r[0] = (m02 - m20) / (2 * s);
      r[1] = (m01 + m10) / (2 * s);
      r[2] = s / 2;
      r[3] = (m12 + m21) / (2 * s);
    }
    else
    {
      const double s = std::sqrt(1.0 - m00 - m11 + m22);
      r[0] = (m10 - m01) / (2 * s);
      r[1] = (m20 + m02) / (2 * s);
      r[2] = (m12 + m21) / (2 * s);
      r[3] = s / 2;
    }
    for (unsigned int d = 0; d < 4; ++d)
    {
      q[d] = static_cast<TPixel>(r[d]);
    }
    return;
  }

  const double cosine = (trace - 1.0) / 2.0;
  // Rounding can lift the cosine slightly above 1, where acos is undefined. This means no
  // rotation, hence the identity quaternion.
  if (cosine > 1.0)
  {
    q = QuaternionType(1, 0, 0, 0);
    return;
  }
  const double theta = (cosine < -1.0) ? std::acos(-1.0) : std::acos(cosine);
  if (theta == 0.0)
  {
    q = QuaternionType(1, 0, 0, 0);
    return;
  }
  // The differences of mirrored entries equal 2 sin(theta) times the axis, so theta = 0 had to
  // leave before this division. A quarter turn about z has m10 = 1 and m01 = -1, giving theta = pi
  // / 2, twoSin = 2 and the quaternion (0.707, 0, 0, 0.707).
  const double twoSin = 2.0 * std::sin(theta);
  const double half = std::sin(theta / 2.0);
  double       r[4] = { std::cos(theta / 2.0), (m21 - m12) / twoSin * half, (m02 - m20) / twoSin * half,
                        (m10 - m01) / twoSin * half };
  const double norm = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
  for (unsigned int d = 0; d < 4; ++d)
  {
    q[d] = static_cast<TPixel>(r[d] / norm);
  }
}

// Reverses the conversion: it recovers angle and axis from a unit quaternion and builds the matrix
// from them. A quaternion (1, 0, 0, 0) gives angle 0, leaves the axis at zero and so produces the
// identity.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::Quaternion2RotMatrix(vnl_matrix<TPixel> & m, const QuaternionType & q)
{
  // A normalised quaternion can still have a scalar part just outside [-1, 1] after rounding, for
  // which acos would return NaN.
  const double scalar = std::max(-1.0, std::min(1.0, double(q[0])));
  const double theta = 2.0 * std::acos(scalar);
  double       u[3] = { 0.0, 0.0, 0.0 };
  if (theta != 0.0)
  {
    const double s = std::sin(theta / 2.0);
    for (unsigned int d = 0; d < 3; ++d)
    {
      u[d] = q[d + 1] / s;
    }
  }
  // Rodrigues: R = I + sin(theta) K + (1 - cos(theta)) K^2, K the cross-product matrix of u.
  const double k[3][3] = { { 0.0, -u[2], u[1] }, { u[2], 0.0, -u[0] }, { -u[1], u[0], 0.0 } };
  const double s = std::sin(theta);
  const double c = 1.0 - std::cos(theta);
  m.set_size(3, 3);
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      double k2 = 0.0;
      for (unsigned int l = 0; l < 3; ++l)
      {
        k2 += k[i][l] * k[l][j];
      }
      m[i][j] = static_cast<TPixel>((i == j ? 1.0 : 0.0) + s * k[i][j] + c * k2);
    }
  }
}

template<class TPixel>
typename MFMWeightedCombinations<TPixel>::QuaternionType
MFMWeightedCombinations<TPixel>::RealignQuaternion(const QuaternionType & reference, const QuaternionType & q)
{
  // The sign of each eigenvector is free, so one tensor has several equivalent frames. Multiplying
  // q by a half turn about one of the frame's own axes flips the other two, which gives the last
  // three entries here; together with their negatives, which stand for the same rotations, that
  // makes eight candidates for one tensor.
  const QuaternionType base[4] = { QuaternionType(q[0], q[1], q[2], q[3]), QuaternionType(q[1], -q[0], -q[3], q[2]),
                                   QuaternionType(q[2], q[3], -q[0], -q[1]), QuaternionType(q[3], -q[2], q[1], -q[0]) };
  QuaternionType       result(0, 0, 0, 0);
  for (unsigned int k = 0; k < 8; ++k)
  {
    const QuaternionType candidate = (k < 4) ? base[k] : QuaternionType(-base[k - 4]);
    if (dot_product(reference, candidate) > 0)
    {
      result = candidate;
    }
  }
  return result;
}

// The six components hold the upper triangle row by row, so components 1, 2 and 4 are each written
// to two mirrored places.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::Tensor2VnlMatrix(vnl_matrix<TPixel> & m, const TensorType & t)
{
  m.set_size(3, 3);
  m[0][0] = t[0];
  m[0][1] = m[1][0] = t[1];
  m[0][2] = m[2][0] = t[2];
  m[1][1] = t[3];
  m[1][2] = m[2][1] = t[4];
  m[2][2] = t[5];
}

// Expects a symmetric matrix, as each off-diagonal pair is read from one side only: components 1
// and 2 from below the diagonal, component 4 from above.
template<class TPixel>
void
MFMWeightedCombinations<TPixel>::VnlMatrix2Tensor(TensorType & t, const vnl_matrix<TPixel> & m)
{
  t[0] = m[0][0];
  t[1] = m[1][0];
  t[2] = m[2][0];
  t[3] = m[1][1];
  t[4] = m[1][2];
  t[5] = m[2][2];
}

#undef qelMFMCombinationsError

} // namespace qel

#endif
