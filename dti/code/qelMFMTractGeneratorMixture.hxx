/*
 * Computes the tensors and weights at a continuous position between voxels. InterpolateMFM
 * collects weighted components from the surrounding voxels and hands them to
 * GaussianMixtureSimplification, which groups them into K clusters and averages each. With
 * quaternions on, MFMWeightedCombinations does the grouping; otherwise, unless K makes it trivial,
 * a spectral start is followed by clustering under the Burg divergence. The index, weight and
 * fascicle lists run in parallel, one entry per component, and the simplification overwrites
 * weights and fascicles as it goes.
 */
#ifndef qelMFMTractGeneratorMixture_hxx
#define qelMFMTractGeneratorMixture_hxx

// Mixture interpolation of the tract generator: every fascicle of the eight
// voxels around a position is a weighted component, and the mixture is
// reduced to as many tensors as the richest of those voxels holds.

#include "qelMFMTractGenerator.h"
#include "qelMFMWeightedCombinations.h"
#include "itkTensorLogFunctors.h"

#include <itkSymmetricEigenAnalysis.h>
#include <vnl/vnl_det.h>
#include <vnl/vnl_inverse.h>
#include <vnl/vnl_trace.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace qel
{

namespace mixture_detail
{

template<class T>
using Matrix3 = vnl_matrix_fixed<T, 3, 3>;

/** The inverse by cofactors; the zero matrix when the determinant is 0. */
template<class T>
Matrix3<T>
InverseOrZero(const Matrix3<T> & m)
{
  const T det = vnl_det(m);
  if (det == 0)
  {
    return Matrix3<T>(T(0));
  }
  return vnl_inverse(m);
}

} // namespace mixture_detail

// Mode 0 leaves both outputs untouched. Without quaternions, mode 2 averages tensor logarithms and
// the other modes work in the Euclidean frame. Both outputs start as one zero entry per fascicle
// image and stay that way when no component passes the filters below.
template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::InterpolateMFM(const ContinuousIndexType & x,
                                                          std::vector<TensorType> &   tensors,
                                                          vnl_vector<TComponent> &    weights) const
{
  if (m_TensorInterpolationMode == 0)
  {
    return;
  }
  const auto n = static_cast<unsigned int>(TensorImages.size());
  weights.set_size(n);
  weights.fill(TComponent(0));
  tensors.assign(n, TensorType(TComponent(0)));

  // Neighbours and weights as the trilinear interpolation places them, in T.
  const tract_detail::TrilinearCorners<IndexType> corners(x);
  TComponent                                      upper[3];
  for (unsigned int d = 0; d < 3; ++d)
  {
    upper[d] = static_cast<TComponent>(x[d] - static_cast<double>(corners.base[d]) + 0.5);
  }
  TComponent cornerWeight[8];
  bool       inside[8];
  for (unsigned int c = 0; c < 8; ++c)
  {
    cornerWeight[c] = TComponent(1);
    for (unsigned int d = 0; d < 3; ++d)
    {
      // Bit d of the corner number selects the upper or lower neighbour along axis d, so the eight
      // weights sum to 1. With upper = (0.7, 0.5, 0.5), corner 1 has only bit 0 set and gets 0.7 *
      // 0.5 * 0.5 = 0.175.
      cornerWeight[c] *= ((c >> d) & 1) ? upper[d] : TComponent(1) - upper[d];
    }
    inside[c] = m_Region.IsInside(corners.Voxel(c));
  }

  // Components fascicle by fascicle, corner by corner; negligible weights,
  // and fascicles whose tensor has zero trace, take no part.
  std::vector<IndexType>    indices;
  std::vector<TComponent>   componentWeights;
  std::vector<unsigned int> fascicles;
  indices.reserve(8 * n);
  componentWeights.reserve(8 * n);
  fascicles.reserve(8 * n);
  std::vector<TComponent> fractions[8];
  for (unsigned int c = 0; c < 8; ++c)
  {
    if (inside[c])
    {
      // Read once per corner, ahead of the fascicle loop that would otherwise repeat it n times.
      // Corners outside the region keep an empty vector, so that loop must test inside[c] before
      // indexing.
      GetFractionValues(corners.Voxel(c), fractions[c]);
    }
  }
  for (unsigned int j = 0; j < n; ++j)
  {
    for (unsigned int c = 0; c < 8; ++c)
    {
      if (!inside[c])
      {
        continue;
      }
      const TComponent w = cornerWeight[c] * fractions[c][j];
      if (w < TComponent(1e-6))
      {
        continue;
      }
      const IndexType    voxel = corners.Voxel(c);
      const TensorType & t = TensorImages[j]->GetPixel(voxel);
      if (t[0] + t[3] + t[5] == 0)
      {
        continue;
      }
      indices.push_back(voxel);
      componentWeights.push_back(w);
      // Numbered from 1, like the cluster labels that may later overwrite this list; the image
      // index is this number minus 1.
      fascicles.push_back(j + 1);
    }
  }
  GaussianMixtureSimplification(indices, componentWeights, fascicles, m_TensorInterpolationMode == 2, tensors, weights);
}

// Groups the components into K clusters and writes each cluster's mean tensor and summed weight.
// The three lists must have equal length. The weights come back normalised and, after the spectral
// path, fascicles holds cluster labels. That path adds to outWeights, so its entries must arrive
// as zeros.
template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::GaussianMixtureSimplification(
  std::vector<IndexType> & indices, std::vector<TComponent> & weights, std::vector<unsigned int> & fascicles,
  bool logFlag, std::vector<TensorType> & tensors, vnl_vector<TComponent> & outWeights) const
{
  const auto m = static_cast<unsigned int>(weights.size());
  if (m == 0)
  {
    return;
  }

  // Number the voxels by first appearance; K is the largest number of
  // components that one voxel contributes.
  std::vector<unsigned int> voxel(m);
  std::vector<unsigned int> count(m, 0);
  for (unsigned int a = 0; a < m; ++a)
  {
    // voxel[a] becomes the index of the first component from the same voxel. Components from
    // voxels A, B, A, C give voxel = 0, 1, 0, 3 and count = 2, 1, 0, 1, hence K = 2 with component
    // 0 as the reference.
    voxel[a] = a;
    for (unsigned int b = 0; b < a; ++b)
    {
      if (indices[b][0] == indices[a][0] && indices[b][1] == indices[a][1] && indices[b][2] == indices[a][2])
      {
        voxel[a] = voxel[b];
        break;
      }
    }
    ++count[voxel[a]];
  }
  unsigned int k = 0;
  unsigned int reference = 0;
  for (unsigned int a = 0; a < m; ++a)
  {
    if (count[voxel[a]] > k)
    {
      k = count[voxel[a]];
      reference = a;
    }
  }

  TComponent sum = 0;
  for (const TComponent w : weights)
  {
    sum += w;
  }
  if (sum == 0)
  {
    throw itk::ExceptionObject("dti/code/qelMFMTractGenerator", 356,
                               "ERROR in GaussianMixtureSimplification: sum_priors==0", "ERROR");
  }
  for (TComponent & w : weights)
  {
    // Makes up for the corners and components left out: weights 0.3 and 0.1 become 0.75 and 0.25.
    w /= sum;
  }

  std::vector<TensorType> components(m);
  for (unsigned int a = 0; a < m; ++a)
  {
    components[a] = TensorImages[fascicles[a] - 1]->GetPixel(indices[a]);
  }

  if (m_UseQuaternion)
  {
    MFMWeightedCombinations<TComponent> combinations(components, weights, k, 2);
    if (m_UseConstrainedInterpolation)
    {
      // Forbids merging two fascicles of one voxel. K is the largest count in a voxel, so there
      // are enough clusters to keep each voxel's components apart.
      vnl_matrix<int> apart(m, m, 0);
      for (unsigned int a = 0; a < m; ++a)
      {
        for (unsigned int b = 0; b < m; ++b)
        {
          if (a != b && voxel[a] == voxel[b])
          {
            apart[a][b] = -1;
          }
        }
      }
      combinations.SetConstraints(apart, false);
    }
    try
    {
      combinations.Compute();
    }
    catch (const itk::ExceptionObject & e)
    {
      // Adds the reference voxel's position to the message but keeps the file and line of the
      // first throw, so a failure can be located both in the image and in the code.
      std::ostringstream message;
      message << "Error. The fascicles around voxel " << indices[reference]
              << " could not be reduced: " << e.GetDescription();
      throw itk::ExceptionObject(e.GetFile(), e.GetLine(), message.str(), ITK_LOCATION);
    }
    // This replaces both vectors, so they hold K entries on return, whereas the paths below keep
    // at least one entry per fascicle.
    combinations.GetOutput(outWeights, tensors);
    return;
  }

  // Reduction without quaternions, in the Euclidean or the log-Euclidean frame,
  // into one output per fascicle (those beyond K stay zero).
  const auto fascicleCount = static_cast<unsigned int>(TensorImages.size());
  if (tensors.size() < fascicleCount || outWeights.size() < fascicleCount)
  {
    tensors.resize(fascicleCount, TensorType(TComponent(0)));
    vnl_vector<TComponent> grown(fascicleCount, TComponent(0));
    for (unsigned int c = 0; c < outWeights.size() && c < fascicleCount; ++c)
    {
      grown[c] = outWeights[c];
    }
    outWeights = grown;
  }
  using Matrix = mixture_detail::Matrix3<TComponent>;
  std::vector<Matrix> x(m);
  for (unsigned int a = 0; a < m; ++a)
  {
    x[a] = logFlag ? SymmetricMatrixOf<Matrix>(itk::Functor::TensorLog<TensorType, TensorType>()(components[a]))
                   : SymmetricMatrixOf<Matrix>(components[a]);
  }
  // Undoes the frame chosen for x: it exponentiates a mean of logarithms and only repacks a
  // Euclidean mean. It does not invert, so the Euclidean clustering has to turn its means of
  // inverses back itself.
  auto fromFrame = [&](const Matrix & mean)
  {
    if (logFlag)
    {
      return itk::Functor::TensorExp<TensorType, TensorType>()(TensorOfSymmetricMatrix<TensorType>(mean));
    }
    return TensorOfSymmetricMatrix<TensorType>(mean);
  };

  // No voxel has more than one component, so all of them form a single cluster. This runs before x
  // is inverted, so the Euclidean result is the plain weighted average of the tensors.
  if (k == 1)
  {
    Matrix total(TComponent(0));
    for (unsigned int a = 0; a < m; ++a)
    {
      total += weights[a] * x[a];
    }
    TComponent weightSum = 0;
    for (const TComponent w : weights)
    {
      weightSum += w;
    }
    tensors[0] = fromFrame(total / weightSum);
    outWeights[0] = weightSum;
    return;
  }
  // All components come from one voxel, so there is nothing to merge and they are copied in
  // component order.
  if (k == m)
  {
    for (unsigned int a = 0; a < m; ++a)
    {
      tensors[a] = components[a];
      outWeights[a] = weights[a];
    }
    return;
  }

  // Spectral embedding of the orientation similarity.
  vnl_matrix<TComponent>  similarity(m, m);
  std::vector<VectorType> directions(m);
  for (unsigned int a = 0; a < m; ++a)
  {
    directions[a] = PrincipalDirection(components[a]);
  }
  for (unsigned int a = 0; a < m; ++a)
  {
    for (unsigned int b = 0; b < m; ++b)
    {
      // The sign of a principal direction is arbitrary, so v and -v must count as parallel.
      similarity[a][b] = std::abs(directions[a] * directions[b]);
    }
  }
  if (!logFlag)
  {
    // The Euclidean frame averages inverse tensors.
    for (Matrix & xa : x)
    {
      xa = mixture_detail::InverseOrZero(xa);
    }
  }
  using EigenAnalysis =
    itk::SymmetricEigenAnalysis<vnl_matrix<TComponent>, vnl_vector<TComponent>, vnl_matrix<TComponent>>;
  EigenAnalysis analysis(m);
  analysis.SetDimension(m);
  analysis.SetOrder(m);
  analysis.SetOrderEigenValues(true);
  vnl_vector<TComponent> values(m);
  vnl_matrix<TComponent> vectors(m, m);
  // Eigenvalues come out in ascending order with eigenvectors in rows. Component a becomes the
  // point (vectors[0][a], ..., vectors[K-1][a]), built from the K smallest eigenvalues, where
  // components of similar direction lie close together.
  analysis.ComputeEigenValuesAndVectors(LaplacianOf(similarity), values, vectors);

  // Starting centres: the components of the reference voxel, in order. The
  // labels (1..K) overwrite the fascicle numbers.
  vnl_matrix<TComponent> centres(k, k);
  unsigned int           placed = 0;
  for (unsigned int a = 0; a < m && placed < k; ++a)
  {
    // The reference voxel holds exactly K components, so every row of centres gets filled.
    if (voxel[a] == voxel[reference])
    {
      for (unsigned int d = 0; d < k; ++d)
      {
        centres[placed][d] = vectors[d][a];
      }
      ++placed;
    }
  }
  std::vector<unsigned int> & labels = fascicles;

  // Both clustering loops stop when the labels repeat; the bound only guards
  // against a cycle.
  constexpr unsigned int maxRounds = 100;
  // K-means on the embedded points, by squared distance. Voxel membership only chose the starting
  // centres: nothing here stops two components of one voxel from sharing a cluster.
  for (unsigned int round = 0; round < maxRounds; ++round)
  {
    bool changed = false;
    for (unsigned int a = 0; a < m; ++a)
    {
      TComponent   best = std::numeric_limits<TComponent>::max();
      unsigned int label = 1;
      for (unsigned int c = 0; c < k; ++c)
      {
        TComponent distance = 0;
        for (unsigned int d = 0; d < k; ++d)
        {
          const TComponent diff = centres[c][d] - vectors[d][a];
          distance += diff * diff;
        }
        if (distance < best)
        {
          best = distance;
          label = c + 1;
        }
      }
      changed = changed || labels[a] != label;
      labels[a] = label;
    }
    if (!changed)
    {
      break;
    }
    centres.fill(TComponent(0));
    std::vector<unsigned int> counts(k, 0);
    for (unsigned int a = 0; a < m; ++a)
    {
      for (unsigned int d = 0; d < k; ++d)
      {
        centres[labels[a] - 1][d] += vectors[d][a];
      }
      ++counts[labels[a] - 1];
    }
    for (unsigned int c = 0; c < k; ++c)
    {
      for (unsigned int d = 0; d < k; ++d)
      {
        centres[c][d] /= static_cast<TComponent>(counts[c]);
      }
    }
  }

  std::vector<Matrix> means(k);
  // Refines the labels on the matrices themselves: each round recomputes the weighted cluster
  // means, then moves each component to the mean of smallest divergence. Leaving once no label
  // changes ensures that the means belong to the final labels.
  for (unsigned int round = 0; round < maxRounds; ++round)
  {
    for (unsigned int c = 0; c < k; ++c)
    {
      Matrix     total(TComponent(0));
      TComponent weightSum = 0;
      for (unsigned int a = 0; a < m; ++a)
      {
        if (labels[a] == c + 1)
        {
          total += weights[a] * x[a];
          weightSum += weights[a];
        }
      }
      means[c] = total / weightSum;
    }
    bool changed = false;
    for (unsigned int a = 0; a < m; ++a)
    {
      TComponent   best = std::numeric_limits<TComponent>::max();
      // Starting from the current label leaves a component where it is when no divergence is
      // finite, as happens for a singular matrix.
      unsigned int label = labels[a];
      for (unsigned int c = 0; c < k; ++c)
      {
        const TComponent divergence = BurgDivergence(x[a], means[c]);
        if (divergence < best)
        {
          best = divergence;
          label = c + 1;
        }
      }
      changed = changed || labels[a] != label;
      labels[a] = label;
    }
    if (!changed)
    {
      break;
    }
  }

  for (unsigned int a = 0; a < m; ++a)
  {
    outWeights[labels[a] - 1] += weights[a];
  }
  for (unsigned int c = 0; c < k; ++c)
  {
    // The Euclidean means are averages of inverse tensors, so they are inverted back here.
    tensors[c] =
      logFlag ? fromFrame(means[c]) : TensorOfSymmetricMatrix<TensorType>(mixture_detail::InverseOrZero(means[c]));
  }
}

template<unsigned int VDimension, class TComponent>
vnl_matrix<TComponent>
MFMTractGenerator<VDimension, TComponent>::LaplacianOf(const vnl_matrix<TComponent> & w)
{
  return MFMWeightedCombinations<TComponent>::LaplacianOf(w);
}

// Computes trace(P) - ln|det P| with P = a * inverse(b). The constant term is left out, so equal
// matrices give 3, not 0, and a = 2b gives 6 - ln 8 = 3.92. A singular b makes P zero and the
// result infinite, so such a mean is never the nearest.
template<unsigned int VDimension, class TComponent>
TComponent
MFMTractGenerator<VDimension, TComponent>::BurgDivergence(const vnl_matrix_fixed<TComponent, 3, 3> & a,
                                                          const vnl_matrix_fixed<TComponent, 3, 3> & b)
{
  const vnl_matrix_fixed<TComponent, 3, 3> p = a * mixture_detail::InverseOrZero(b);
  return static_cast<TComponent>(static_cast<double>(vnl_trace(p)) -
                                 std::log(std::abs(static_cast<double>(vnl_det(p)))));
}

} // namespace qel

#endif
