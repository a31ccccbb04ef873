/*
 * Labels lesions by turning the voxels whose lesion probability reaches a threshold into graph
 * nodes and cutting that graph into a lesion and a non-lesion side. An Otsu threshold on one
 * modality splits the nodes into two classes, whose weighted Gaussians then refine the
 * probabilities. Those feed the terminal capacities, and differences between neighbours feed the
 * edge weights. Nodes are numbered before the graph is built, because the probability image is
 * read and rewritten in place. After the cut, an optional tissue constraint can still withdraw a
 * lesion label.
 */
#ifndef qelLesionGraphCut_hxx
#define qelLesionGraphCut_hxx

#include "qelLesionGraph.h"
#include "qelLesionGraphCut.h"
#include "qelMOPSImageUtils.h"

#include <itkOtsuMultipleThresholdsImageFilter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace qel
{
namespace mops
{

// The output images must already be allocated on the subject's grid. lesionModel must be sized for
// two classes and n modalities with zeroed means and covariances, since sums are added straight
// into it. Class 0 is non-lesion, class 1 lesion. lesionProbability is both input and output.
template<class T, unsigned int VDimension>
LesionCutResult
SegmentLesionsByGraphCut(const itk::VectorImage<T, VDimension> *       subject,
                         const itk::Image<unsigned char, VDimension> * mask,
                         const itk::VectorImage<T, VDimension> *       posteriors,
                         itk::VectorImage<T, VDimension> * lesionProbability, itk::Image<T, VDimension> * segmentation,
                         itk::Image<long, VDimension> * nodeNumbers, const LesionCutSettings & settings,
                         SubjectModel & lesionModel)
{
  using ScalarImageType = itk::Image<T, VDimension>;
  const auto &       grid = subject->GetLargestPossibleRegion();
  const std::size_t  voxels = grid.GetNumberOfPixels();
  const unsigned int n = subject->GetNumberOfComponentsPerPixel();
  const unsigned int m = settings.Modality;
  const unsigned int classes = posteriors->GetNumberOfComponentsPerPixel();
  if (m >= n)
  {
    Fail("The lesion modality " + std::to_string(m + 1) + " is outside 1.." + std::to_string(n));
  }
  // One linear voxel number v addresses all these buffers, so each image must hold the same whole
  // grid in memory. Vector images interleave their components: with n = 3, modality 1 of voxel 5
  // is x[16].
  const T *             x = subject->GetBufferPointer();
  const unsigned char * inMask = mask->GetBufferPointer();
  const T *             gamma = posteriors->GetBufferPointer();
  T *                   p = lesionProbability->GetBufferPointer();
  T *                   label = segmentation->GetBufferPointer();
  long *                node = nodeNumbers->GetBufferPointer();
  const double          threshold = settings.LesionThreshold;
  // Reads p at the time of the call, so it is used only before the graph loop starts rewriting p;
  // later code tests node[v] instead. A NaN probability is not a candidate.
  auto                  isCandidate = [p, threshold](std::size_t v) { return static_cast<double>(p[v]) >= threshold; };

  LesionCutResult result;
  long long       candidates = 0;
  for (std::size_t v = 0; v < voxels; ++v)
  {
    node[v] = isCandidate(v) ? candidates++ : -1;
  }
  result.Nodes = candidates;
  if (candidates == 0)
  {
    // No graph without nodes: nothing is a lesion and nothing is rewritten.
    std::fill(label, label + voxels, T(0));
    return result;
  }

  // Otsu threshold of the constrained modality over the candidates in the mask.
  auto otsuInput = ScalarImageType::New();
  otsuInput->SetRegions(grid);
  otsuInput->SetSpacing(subject->GetSpacing());
  otsuInput->SetOrigin(subject->GetOrigin());
  otsuInput->SetDirection(subject->GetDirection());
  otsuInput->Allocate();
  T * otsuValues = otsuInput->GetBufferPointer();
  for (std::size_t v = 0; v < voxels; ++v)
  {
    // Voxels left out enter as 0 instead of being dropped, so they still count in the histogram
    // and influence the threshold.
    otsuValues[v] = (inMask[v] != 0 && isCandidate(v)) ? x[v * n + m] : T(0);
  }
  using OtsuType = itk::OtsuMultipleThresholdsImageFilter<ScalarImageType, ScalarImageType>;
  auto otsu = OtsuType::New();
  otsu->SetInput(otsuInput);
  otsu->SetNumberOfThresholds(1);
  otsu->SetNumberOfHistogramBins(128);
  otsu->SetLabelOffset(0);
  otsu->SetValleyEmphasis(false);
  // The threshold is the middle of the winning bin, not its upper edge.
  otsu->SetReturnBinMidpoint(true);
  otsu->Update();
  for (const auto & t : otsu->GetThresholds())
  {
    result.Thresholds.push_back(static_cast<double>(t));
  }
  otsuInput = nullptr;
  const double t = result.Thresholds.at(0);

  // Two-class model: non-lesion below the threshold (weight 1 - p), lesion
  // at or above it (weight p).
  auto lesionSide = [&](std::size_t v) { return !(t > static_cast<double>(x[v * n + m])); };
  T    weight[2] = { T(0), T(0) };
  for (std::size_t v = 0; v < voxels; ++v)
  {
    if (node[v] < 0)
    {
      continue;
    }
    const int c = lesionSide(v) ? 1 : 0;
    // With p = 0.8 a voxel adds 0.8 to the lesion class if its value reaches t, otherwise 0.2 to
    // the non-lesion class.
    const T   w = c == 1 ? p[v] : T(1) - p[v];
    weight[c] += w;
    double * mean = lesionModel.Mean(c);
    for (unsigned int i = 0; i < n; ++i)
    {
      mean[i] += static_cast<double>(static_cast<T>(w * x[v * n + i]));
    }
  }
  // A class can end without weight, for instance when no candidate lies below t. The division is
  // then skipped and the means stay undivided sums, so ModelDefined must be checked before
  // lesionModel is used.
  result.ModelDefined = weight[0] != T(0) && weight[1] != T(0);
  if (result.ModelDefined)
  {
    for (int c = 0; c < 2; ++c)
    {
      for (unsigned int i = 0; i < n; ++i)
      {
        lesionModel.Mean(c)[i] /= static_cast<double>(weight[c]);
      }
    }
    // A second walk is needed because the scatter is taken around the finished means. The weight
    // is formed as in the first walk, so it matches the divisor weight[c].
    for (std::size_t v = 0; v < voxels; ++v)
    {
      if (node[v] < 0)
      {
        continue;
      }
      const int      c = lesionSide(v) ? 1 : 0;
      const double   w = static_cast<double>(c == 1 ? p[v] : T(1) - p[v]);
      const double * mean = lesionModel.Mean(c);
      double         d[MaxModalities];
      for (unsigned int i = 0; i < n; ++i)
      {
        d[i] = static_cast<double>(x[v * n + i]) - mean[i];
      }
      double *     cov = lesionModel.Covariance(c);
      unsigned int e = 0;
      for (unsigned int i = 0; i < n; ++i)
      {
        for (unsigned int j = i; j < n; ++j)
        {
          cov[e++] += w * d[i] * d[j];
        }
      }
    }
    for (int c = 0; c < 2; ++c)
    {
      for (unsigned int e = 0; e < PackedSize(n); ++e)
      {
        lesionModel.Covariance(c)[e] /= static_cast<double>(weight[c]);
      }
      // The raw weight sum is kept here, not a fraction of the total.
      lesionModel.Weights[c] = static_cast<double>(weight[c]);
    }
  }
  // Stays unset without a model; the later reads are guarded by the same flag.
  Gaussian density[2];
  if (result.ModelDefined)
  {
    for (int c = 0; c < 2; ++c)
    {
      density[c] = MakeGaussian(lesionModel.Covariance(c), n, settings.DeterminantFloor);
    }
  }

  // The graph: one node per candidate, numbered in raster order.
  LesionGraph<T> graph(candidates, 26);

  // The 27 offsets, first axis in the outer loop; in 2-D only the first two
  // entries of each are used.
  std::vector<std::array<int, 3>> offsets;
  for (int i = -1; i <= 1; ++i)
  {
    for (int j = -1; j <= 1; ++j)
    {
      for (int k = -1; k <= 1; ++k)
      {
        offsets.push_back({ i, j, k });
      }
    }
  }
  itk::IndexValueType size[VDimension];
  std::size_t         stride[VDimension];
  for (unsigned int d = 0; d < VDimension; ++d)
  {
    size[d] = static_cast<itk::IndexValueType>(grid.GetSize(d));
    // For a 4 x 3 x 2 grid the strides are 1, 4 and 12.
    stride[d] = d == 0 ? 1 : stride[d - 1] * grid.GetSize(d - 1);
  }

  itk::IndexValueType index[VDimension] = {};
  for (std::size_t v = 0; v < voxels; ++v)
  {
    if (node[v] >= 0)
    {
      const int    id = static_cast<int>(node[v]);
      const double pv = static_cast<double>(p[v]);
      double       l[2] = { 0.0, 0.0 };
      if (result.ModelDefined)
      {
        for (int c = 0; c < 2; ++c)
        {
          double d[MaxModalities];
          for (unsigned int i = 0; i < n; ++i)
          {
            d[i] = static_cast<double>(x[v * n + i]) - lesionModel.Mean(c)[i];
          }
          // The normaliser times the exponential, as the two-class model is written.
          l[c] = (1.0 / density[c].Denominator) * std::exp(-0.5 * QuadraticForm(density[c].Inverse, d, n));
        }
      }
      const auto ab = NodeProbabilities(pv, l[0], l[1], result.ModelDefined);
      // When both densities underflow to 0 they say nothing about the voxel, so p keeps its
      // earlier value.
      if (result.ModelDefined && l[0] + l[1] != 0.0)
      {
        p[v] = static_cast<T>(ab.first);
      }
      const auto capacities = TerminalCapacities<T>(ab.first, ab.second, threshold);
      graph.SetTerminalCapacities(id, capacities.first, capacities.second);

      const T a = p[v];
      for (const auto & o : offsets)
      {
        std::size_t neighbour = 0;
        for (unsigned int d = 0; d < VDimension; ++d)
        {
          // Zero-flux boundary: an offset that leaves the image reads the
          // nearest voxel inside it.
          const itk::IndexValueType c = std::min(std::max<itk::IndexValueType>(index[d] + o[d], 0), size[d] - 1);
          neighbour += static_cast<std::size_t>(c) * stride[d];
        }
        const long u = node[neighbour];
        // Clamping can land on the voxel itself, which is dropped, or reach one neighbour through
        // several offsets: at index 0 of the first axis, (-1, 1, 0) and (0, 1, 0) read the same
        // voxel and each adds an edge.
        if (u >= 0 && u != node[v] && u < candidates)
        {
          // With a = 0.9 and a neighbour at 0.4 the weight is exp(0.5), about 1.65. Neighbours
          // earlier in raster order already hold their refined p and later ones still their input
          // value, so the visiting order affects the weights.
          const T w = std::exp(static_cast<T>(a - p[neighbour]));
          graph.AddEdgePair(id, static_cast<int>(u), w);
          ++result.EdgePairs;
        }
      }
    }
    // Advances index like an odometer, first axis fastest. It must also run for voxels without a
    // node, otherwise index would fall behind v.
    for (unsigned int d = 0; d < VDimension; ++d)
    {
      if (++index[d] < size[d])
      {
        break;
      }
      index[d] = 0;
    }
  }

  graph.Cut();

  for (std::size_t v = 0; v < voxels; ++v)
  {
    // The node test comes first because -1 is not a node id; voxels without a node are labelled 0.
    bool lesion = node[v] >= 0 && graph.IsLesion(static_cast<int>(node[v]));
    if (lesion && !settings.TissueConstrain.empty())
    {
      // A sum that is not a number passes.
      lesion = TissueAllowsLesionLabel(gamma + v * classes, settings.TissueConstrain, settings.TissueThreshold);
    }
    label[v] = lesion ? T(1) : T(0);
  }
  return result;
}

} // namespace mops
} // namespace qel

#endif
