/*
 * Builds, around each voxel inside the mask, the mixture of tissue classes seen in the registered
 * label images and the weighted intensity statistics of the scans per class. GenerateData drives
 * the run: it checks the inputs, prepares mask and slabs, matches the scans to the subject, stores
 * the class and scan counts, allocates the result images and then starts the slab workers. That
 * order matters, because the workers use the rewritten scans, the counts and the result buffers
 * without checking them again. Each worker keeps its own scratch sums, may read neighbours beyond
 * its slab, and writes only at its slab's voxels.
 */
#ifndef itkPopulationModelImageFilter_hxx
#define itkPopulationModelImageFilter_hxx

#include "itkMaskedImageToImageFilter.hxx"
#include "itkPopulationModelImageFilter.h"
#include "qelHugePages.h"
#include "qelMOPSImageUtils.h"
#include "qelMOPSModel.h"

#include <itkHistogramMatchingImageFilter.h>

#include <algorithm>
#include <chrono>

namespace itk
{

template<class TComponent, unsigned int VDimension>
PopulationModelImageFilter<TComponent, VDimension>::PopulationModelImageFilter()
{
  this->SetNumberOfRequiredInputs(1);
}

template<class TComponent, unsigned int VDimension>
void
PopulationModelImageFilter<TComponent, VDimension>::GenerateInputRequestedRegion()
{
  Superclass::GenerateInputRequestedRegion();
  if (auto * input = const_cast<VectorImageType *>(this->GetInput()))
  {
    // Histogram matching reads every subject voxel through the raw buffer, so a partial input
    // region would not do; CheckInputs insists on the whole buffer as well.
    input->SetRequestedRegionToLargestPossibleRegion();
  }
}

template<class TComponent, unsigned int VDimension>
void
PopulationModelImageFilter<TComponent, VDimension>::EnlargeOutputRequestedRegion(DataObject * output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  // The model is computed for the whole grid whatever a consumer asks for, so a smaller request is
  // widened to match.
  output->SetRequestedRegionToLargestPossibleRegion();
}

// Runs before anything is rewritten or allocated, so a failure here leaves the scans and the
// result images as they were. The raw pointer loops further down rely on these checks: they use
// one voxel number for the subject, scans, labels and mask alike.
template<class TComponent, unsigned int VDimension>
void
PopulationModelImageFilter<TComponent, VDimension>::CheckInputs() const
{
  using qel::mops::Fail;
  const VectorImageType * subject = this->GetInput();
  qel::mops::RequireWholeBuffer<VDimension>(subject, "The subject image");
  if (m_PopulationLabelImages.empty())
  {
    Fail("The population model has no label image");
  }
  // Surplus scans are accepted; the number of label images decides how many scans enter the model.
  if (m_PopulationFeatureImages.size() < m_PopulationLabelImages.size())
  {
    Fail("The population model has fewer scans than label images");
  }
  if (!m_PopulationLabelMixtureImage)
  {
    Fail("The population model has no label mixture image to fill");
  }
  // The first label image sets the class count and the others must agree with it, since the
  // workers step through each label buffer with this one stride.
  const unsigned int classes = m_PopulationLabelImages[0]->GetNumberOfComponentsPerPixel();
  // The two vectors may be longer than the class count, in which case only the leading entries are
  // filled. Null entries pass, because GenerateData creates those images itself.
  if (classes == 0 || m_PopulationFeatureMeanImages.size() < classes ||
      m_PopulationFeatureCovarianceImages.size() < classes)
  {
    Fail("The population model needs one mean and one covariance image per tissue class");
  }
  for (std::size_t j = 0; j < m_PopulationLabelImages.size(); ++j)
  {
    const std::string scan = "Population scan " + std::to_string(j + 1);
    const std::string label = "Population label image " + std::to_string(j + 1);
    qel::mops::RequireSameGrid<VDimension>(subject, m_PopulationFeatureImages[j], scan);
    qel::mops::RequireWholeBuffer<VDimension>(m_PopulationFeatureImages[j], scan);
    qel::mops::RequireSameGrid<VDimension>(subject, m_PopulationLabelImages[j], label);
    qel::mops::RequireWholeBuffer<VDimension>(m_PopulationLabelImages[j], label);
    if (m_PopulationFeatureImages[j]->GetNumberOfComponentsPerPixel() != subject->GetNumberOfComponentsPerPixel())
    {
      Fail(scan + " has " + std::to_string(m_PopulationFeatureImages[j]->GetNumberOfComponentsPerPixel()) +
           " components, the subject image " + std::to_string(subject->GetNumberOfComponentsPerPixel()));
    }
    if (m_PopulationLabelImages[j]->GetNumberOfComponentsPerPixel() != classes)
    {
      Fail(label + " has " + std::to_string(m_PopulationLabelImages[j]->GetNumberOfComponentsPerPixel()) +
           " components, label image 1 " + std::to_string(classes));
    }
  }
  // A null mask is no error at this point: GenerateData calls this check before
  // CheckComputationMask.
  if (const MaskImageType * mask = this->GetMaskInUse())
  {
    qel::mops::RequireSameGrid<VDimension>(subject, mask, "The computation mask");
    qel::mops::RequireWholeBuffer<VDimension>(mask, "The computation mask");
  }
}

template<class TComponent, unsigned int VDimension>
void
PopulationModelImageFilter<TComponent, VDimension>::GenerateData()
{
  const VectorImageType * subject = this->GetInput();
  CheckInputs();
  const unsigned int n = subject->GetNumberOfComponentsPerPixel();
  // The upper limit protects the fixed-size array of deviations in the slab method, which has room
  // for MaxModalities values.
  if (n < 1 || n > qel::mops::MaxModalities)
  {
    qel::mops::Fail("The subject image has " + std::to_string(n) + " modalities; 1 to 6 are supported");
  }

  // Computation region and slabs: always the whole grid (a mask from
  // outside leaves the region at the grid, the default mask covers it).
  const RegionType & grid = subject->GetLargestPossibleRegion();
  this->CheckComputationMask();
  this->UseComputationRegion(grid);
  this->InitializeSplitRegionsFromMask();

  // The matched values replace the scans' own values, so running the filter again on the same scan
  // objects starts from intensities that were already matched.
  for (const auto & scan : m_PopulationFeatureImages)
  {
    NormalizeFeatureImageHistogramMatching(scan);
  }

  // Both counts are set before the workers start, which only read them. The scan count comes from
  // the label images, not from the scan vector.
  m_NumberOfScans = static_cast<unsigned int>(m_PopulationLabelImages.size());
  m_NumberOfClasses = m_PopulationLabelImages[0]->GetNumberOfComponentsPerPixel();
  const unsigned int k = m_NumberOfClasses;
  // Number of entries in the upper triangle of a symmetric n x n matrix, diagonal included: 3
  // modalities give 6 entries, stored as 00, 01, 02, 11, 12, 22.
  const unsigned int p = qel::mops::PackedSize(n);

  // Gives a result image the subject's geometry and a new buffer; what it held before is dropped.
  // The component count must be set before the allocation, because a VectorImage buffer holds
  // voxels times components values.
  auto allocate = [subject, &grid](VectorImageType * image, unsigned int components)
  {
    image->Initialize();
    image->SetRegions(grid);
    image->SetSpacing(subject->GetSpacing());
    image->SetOrigin(subject->GetOrigin());
    image->SetDirection(subject->GetDirection());
    image->SetNumberOfComponentsPerPixel(components);
    qel::AllocateWithHugePages(image);
  };
  allocate(m_PopulationLabelMixtureImage, k);
  for (unsigned int c = 0; c < k; ++c)
  {
    // An image supplied by the caller is refilled in place, so the caller's own pointer sees the
    // result. One created here is reached through the getter.
    if (!m_PopulationFeatureMeanImages[c])
    {
      m_PopulationFeatureMeanImages[c] = VectorImageType::New();
    }
    allocate(m_PopulationFeatureMeanImages[c], n);
    if (!m_PopulationFeatureCovarianceImages[c])
    {
      m_PopulationFeatureCovarianceImages[c] = VectorImageType::New();
    }
    allocate(m_PopulationFeatureCovarianceImages[c], p);
  }

  // The reported time covers the model alone; matching and allocation are already done.
  const auto start = std::chrono::steady_clock::now();
  this->InvokeEvent(qel::StepStartEvent("Computing Reference Population Model"));
  InitializePopulationModel();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  this->InvokeEvent(qel::TimedStepEvent("Computing Reference Population Model", seconds.count()));
}

// Takes the modalities one at a time, because the matching filter works on scalar images while the
// scan stores its components interleaved: each is copied out of subject and scan, matched, and
// written back at the end. With 3 components, modality 1 of voxel 5 sits at 5 * 3 + 1 = 16.
template<class TComponent, unsigned int VDimension>
void
PopulationModelImageFilter<TComponent, VDimension>::NormalizeFeatureImageHistogramMatching(VectorImageType * scan)
{
  const VectorImageType * subject = this->GetInput();
  const unsigned int      n = subject->GetNumberOfComponentsPerPixel();
  const std::size_t       voxels = subject->GetLargestPossibleRegion().GetNumberOfPixels();
  const std::size_t       scanComponents = scan->GetNumberOfComponentsPerPixel();

  // Holding the outputs by smart pointer keeps them alive after the filter that made them goes out
  // of scope at the end of each pass.
  std::vector<typename ScalarImageType::Pointer> matched(n);
  for (unsigned int m = 0; m < n; ++m)
  {
    auto makeImage = [subject]()
    {
      auto image = ScalarImageType::New();
      image->SetRegions(subject->GetLargestPossibleRegion());
      image->SetSpacing(subject->GetSpacing());
      image->SetOrigin(subject->GetOrigin());
      image->SetDirection(subject->GetDirection());
      image->Allocate();
      return image;
    };
    auto               reference = makeImage();
    auto               source = makeImage();
    const TComponent * subjectValues = subject->GetBufferPointer();
    const TComponent * scanValues = scan->GetBufferPointer();
    TComponent *       referenceValues = reference->GetBufferPointer();
    TComponent *       sourceValues = source->GetBufferPointer();
    for (std::size_t v = 0; v < voxels; ++v)
    {
      referenceValues[v] = subjectValues[v * n + m];
      sourceValues[v] = scanValues[v * scanComponents + m];
    }
    using MatchingType = HistogramMatchingImageFilter<ScalarImageType, ScalarImageType>;
    auto matching = MatchingType::New();
    matching->SetSourceImage(source);
    matching->SetReferenceImage(reference);
    // Set explicitly: ITK's own defaults are 256 levels and 1 point.
    matching->SetNumberOfHistogramLevels(100);
    matching->SetNumberOfMatchPoints(15);
    // Values below the mean are left out of the histograms, so a large dark background does not
    // dominate the match.
    matching->SetThresholdAtMeanIntensity(true);
    matching->Update();
    matched[m] = matching->GetOutput();
  }
  TComponent * scanValues = scan->GetBufferPointer();
  for (unsigned int m = 0; m < n; ++m)
  {
    const TComponent * values = matched[m]->GetBufferPointer();
    for (std::size_t v = 0; v < voxels; ++v)
    {
      scanValues[v * scanComponents + m] = values[v];
    }
  }
  // The values were written through a raw pointer, which ITK does not notice, so the new
  // modification time has to be set by hand.
  scan->Modified();
}

template<class TComponent, unsigned int VDimension>
void
PopulationModelImageFilter<TComponent, VDimension>::InitializePopulationModel()
{
  this->RunOnSlabs([this](const RegionType & slab, unsigned int k) { this->InitializePopulationModel(slab, k); });
}

// Clears the results of each slab voxel and, inside the mask, gathers the label box for the
// mixture and then the feature box for the statistics. The feature box is walked twice, because
// the deviations in the covariance need the finished class means.
template<class TComponent, unsigned int VDimension>
void
PopulationModelImageFilter<TComponent, VDimension>::InitializePopulationModel(const RegionType & slab, unsigned int)
{
  const VectorImageType * subject = this->GetInput();
  const RegionType &      grid = subject->GetLargestPossibleRegion();
  const unsigned int      n = subject->GetNumberOfComponentsPerPixel();
  const unsigned int      p = qel::mops::PackedSize(n);
  const unsigned int      k = m_NumberOfClasses;
  const unsigned int      j = m_NumberOfScans;
  const unsigned char *   mask = this->GetMaskInUse()->GetBufferPointer();

  // Pointers to the buffers, all on the subject's grid.
  std::vector<const unsigned char *> labels(j);
  std::vector<const TComponent *>    scans(j);
  std::vector<std::size_t>           scanComponents(j);
  for (unsigned int s = 0; s < j; ++s)
  {
    labels[s] = m_PopulationLabelImages[s]->GetBufferPointer();
    scans[s] = m_PopulationFeatureImages[s]->GetBufferPointer();
    scanComponents[s] = m_PopulationFeatureImages[s]->GetNumberOfComponentsPerPixel();
  }
  TComponent *              mixture = m_PopulationLabelMixtureImage->GetBufferPointer();
  std::vector<TComponent *> means(k);
  std::vector<TComponent *> covariances(k);
  for (unsigned int c = 0; c < k; ++c)
  {
    means[c] = m_PopulationFeatureMeanImages[c]->GetBufferPointer();
    covariances[c] = m_PopulationFeatureCovarianceImages[c]->GetBufferPointer();
  }

  // Distance in the buffer between neighbours along each axis, axis 0 running fastest. A 4 x 3 x 2
  // grid gives strides 1, 4 and 12, so the voxel at (1, 2, 1) from the grid's first index has
  // number 1 + 8 + 12 = 21.
  std::size_t stride[VDimension];
  stride[0] = 1;
  for (unsigned int d = 1; d < VDimension; ++d)
  {
    stride[d] = stride[d - 1] * grid.GetSize(d - 1);
  }

  // The voxels of box_r(x) inside the mask, as voxel numbers.
  std::vector<std::size_t> box;
  // Fills the shared `box`, replacing its previous content. The box is clipped to the grid, not to
  // the slab: with r = 1 a corner voxel in 3-D has 8 candidates instead of 27. The centre x must
  // lie in the grid, as the first corner is visited before any bound is tested.
  auto                     gatherBox = [&](const Index<VDimension> & x, unsigned int r)
  {
    box.clear();
    Index<VDimension> lo;
    Index<VDimension> hi;
    for (unsigned int d = 0; d < VDimension; ++d)
    {
      const IndexValueType first = grid.GetIndex(d);
      const IndexValueType last = first + static_cast<IndexValueType>(grid.GetSize(d)) - 1;
      lo[d] = std::max<IndexValueType>(x[d] - static_cast<IndexValueType>(r), first);
      hi[d] = std::min<IndexValueType>(x[d] + static_cast<IndexValueType>(r), last);
    }
    Index<VDimension> v = lo;
    while (true)
    {
      std::size_t offset = 0;
      for (unsigned int d = 0; d < VDimension; ++d)
      {
        offset += static_cast<std::size_t>(v[d] - grid.GetIndex(d)) * stride[d];
      }
      if (mask[offset] != 0)
      {
        box.push_back(offset);
      }
      // Counts like an odometer: an axis that passes its upper bound returns to its lower one and
      // carries into the next. When the last axis carries too, d reaches VDimension and the whole
      // box has been visited.
      unsigned int d = 0;
      for (; d < VDimension; ++d)
      {
        if (++v[d] <= hi[d])
        {
          break;
        }
        v[d] = lo[d];
      }
      if (d == VDimension)
      {
        break;
      }
    }
  };

  // Scratch space allocated once per slab and refilled for each voxel. The per-class arrays are
  // laid out class by class, so modality i of class c is at c * n + i. Changing an element type
  // changes the rounding of the results.
  std::vector<TComponent> labelSum(k);
  std::vector<double>     classWeight(k);
  std::vector<TComponent> meanSum(static_cast<std::size_t>(k) * n);
  std::vector<double>     covarianceSum(static_cast<std::size_t>(k) * p);
  std::vector<TComponent> mean(static_cast<std::size_t>(k) * n);

  const RegionType region = slab;
  if (region.GetNumberOfPixels() == 0)
  {
    return;
  }
  Index<VDimension>       x = region.GetIndex();
  const Index<VDimension> start = region.GetIndex();
  // The counter ends the walk, not the index: after the last voxel x has wrapped back to the
  // slab's start.
  for (SizeValueType count = region.GetNumberOfPixels(); count > 0; --count)
  {
    std::size_t offset = 0;
    for (unsigned int d = 0; d < VDimension; ++d)
    {
      offset += static_cast<std::size_t>(x[d] - grid.GetIndex(d)) * stride[d];
    }
    TComponent * mix = mixture + offset * k;
    // Clearing comes before the mask test so that voxels outside the mask end up with zeros. The
    // covariance of a class without weight also depends on it, since nothing is written there
    // later.
    std::fill(mix, mix + k, TComponent(0));
    for (unsigned int c = 0; c < k; ++c)
    {
      std::fill(means[c] + offset * n, means[c] + offset * n + n, TComponent(0));
      std::fill(covariances[c] + offset * p, covariances[c] + offset * p + p, TComponent(0));
    }

    if (mask[offset] != 0)
    {
      // Label mixture over the label box.
      gatherBox(x, m_LabelRadius);
      std::fill(labelSum.begin(), labelSum.end(), TComponent(0));
      float total = 0.0f;
      for (std::size_t v : box)
      {
        for (unsigned int s = 0; s < j; ++s)
        {
          const unsigned char * l = labels[s] + v * k;
          for (unsigned int c = 0; c < k; ++c)
          {
            labelSum[c] += static_cast<TComponent>(l[c]);
            total += static_cast<float>(l[c]);
          }
        }
      }
      // The total runs over all classes and scans, so the proportions sum to 1 apart from
      // rounding. Label sums of 510 and 255 give a total of 765 and a mixture of about 0.667 and
      // 0.333. If no label in the box is set, the mixture stays 0.
      for (unsigned int c = 0; c < k; ++c)
      {
        mix[c] = total != 0.0f ? static_cast<TComponent>(static_cast<double>(labelSum[c]) / total) : TComponent(0);
      }

      // Means and covariances over the feature box, each class weighted by
      // its own labels and divided by their total.
      gatherBox(x, m_FeatureRadius);
      // From here on `box` holds the feature box; the label box is gone, which is why the mixture
      // had to be finished first.
      std::fill(classWeight.begin(), classWeight.end(), 0.0);
      std::fill(meanSum.begin(), meanSum.end(), TComponent(0));
      std::fill(covarianceSum.begin(), covarianceSum.end(), 0.0);
      for (std::size_t v : box)
      {
        for (unsigned int s = 0; s < j; ++s)
        {
          const unsigned char * l = labels[s] + v * k;
          const TComponent *    intensity = scans[s] + v * scanComponents[s];
          for (unsigned int c = 0; c < k; ++c)
          {
            // A zero label adds no weight, and skipping it also keeps a NaN or infinite intensity
            // out of a class that does not claim the voxel.
            if (l[c] == 0)
            {
              continue;
            }
            const auto w = static_cast<TComponent>(l[c]);
            classWeight[c] += static_cast<double>(l[c]);
            for (unsigned int i = 0; i < n; ++i)
            {
              meanSum[c * n + i] += w * intensity[i];
            }
          }
        }
      }
      // Intensities 10 and 20 with labels 255 and 85 give (2550 + 1700) / 340 = 12.5. A class with
      // no label in the box gets mean 0 instead of a division by zero.
      for (unsigned int c = 0; c < k; ++c)
      {
        for (unsigned int i = 0; i < n; ++i)
        {
          mean[c * n + i] = classWeight[c] != 0.0
                              ? static_cast<TComponent>(static_cast<double>(meanSum[c * n + i]) / classWeight[c])
                              : TComponent(0);
        }
      }
      // Second pass over the same voxels with the same labels, so the class weights from the first
      // pass remain the right divisors.
      for (std::size_t v : box)
      {
        for (unsigned int s = 0; s < j; ++s)
        {
          const unsigned char * l = labels[s] + v * k;
          const TComponent *    intensity = scans[s] + v * scanComponents[s];
          for (unsigned int c = 0; c < k; ++c)
          {
            if (l[c] == 0)
            {
              continue;
            }
            TComponent d[qel::mops::MaxModalities];
            for (unsigned int i = 0; i < n; ++i)
            {
              d[i] = intensity[i] - mean[c * n + i];
            }
            const double w = static_cast<double>(l[c]);
            double *     sum = &covarianceSum[static_cast<std::size_t>(c) * p];
            // Walks the upper triangle row by row; this order defines the packed layout, and e
            // ends at p.
            unsigned int e = 0;
            for (unsigned int a = 0; a < n; ++a)
            {
              for (unsigned int b = a; b < n; ++b)
              {
                sum[e++] += w * static_cast<double>(d[a]) * static_cast<double>(d[b]);
              }
            }
          }
        }
      }
      // Continuing the example of 10 and 20, the variance is (255 * 6.25 + 85 * 56.25) / 340 =
      // 18.75: the divisor is the plain weight total, with no correction for sample size. With a
      // feature radius of 0 and one scan, the mean is the voxel's own intensity and the covariance
      // vanishes apart from rounding.
      for (unsigned int c = 0; c < k; ++c)
      {
        std::copy_n(&mean[static_cast<std::size_t>(c) * n], n, means[c] + offset * n);
        if (classWeight[c] != 0.0)
        {
          for (unsigned int e = 0; e < p; ++e)
          {
            covariances[c][offset * p + e] =
              static_cast<TComponent>(covarianceSum[static_cast<std::size_t>(c) * p + e] / classWeight[c]);
          }
        }
      }
    }

    // Moves x on within the slab, axis 0 first, with the same carry as in the box walk.
    for (unsigned int d = 0; d < VDimension; ++d)
    {
      if (++x[d] < start[d] + static_cast<IndexValueType>(region.GetSize(d)))
      {
        break;
      }
      x[d] = start[d];
    }
  }
}

} // namespace itk

#endif
