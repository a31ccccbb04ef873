/*
 * Fits a Gaussian mixture to a multi-component subject image by expectation maximization, with
 * per-voxel population statistics steering the classes, then turns poorly explained voxels into a
 * lesion probability and a graph cut segmentation. GenerateData drives the sequence: read the
 * population, build its model, cache its Gaussians, estimate a starting global model, iterate,
 * classify, cut. The steps share member images and m_Model: the E-step writes class weights to the
 * output and likelihood terms to m_CompleteLogLikelihoodImage, which trimming, the M-step and
 * classification read. Slab-parallel steps write to separate ranges and address voxels by linear
 * index, so the buffers must cover the whole grid.
 */
#ifndef itkMOPSImageFilter_hxx
#define itkMOPSImageFilter_hxx

#include "itkMOPSImageFilter.h"
#include "itkPopulationModelImageFilter.hxx"
#include "qelHugePages.h"
#include "qelImageListFile.h"
#include "qelLesionGraphCut.hxx"
#include "qelMOPSImageUtils.h"
#include "qelReadImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace itk
{

namespace mops_detail
{

// Uses the steady clock, so a change of the system time during a long step cannot distort or
// negate the reported duration.
inline double
SecondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace mops_detail

// The subject is the one required input. The computation mask is optional at this point, which is
// why GenerateData tests it for null before comparing grids.
template<class TComponent, unsigned int VDimension>
MOPSImageFilter<TComponent, VDimension>::MOPSImageFilter()
{
  this->SetNumberOfRequiredInputs(1);
}

// Asks for the whole subject whatever region is requested downstream: the global model sums over
// the full image, and voxels are addressed from the start of the buffer.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::GenerateInputRequestedRegion()
{
  Superclass::GenerateInputRequestedRegion();
  // The input is handed out as const, yet its requested region has to be changed, hence the cast.
  // A filter without an input is passed over here.
  if (auto * input = const_cast<VectorImageType *>(this->GetInput()))
  {
    input->SetRequestedRegionToLargestPossibleRegion();
  }
}

// The output cannot be produced piecewise, because each class weight depends on a model estimated
// from the entire image. A smaller request is therefore widened to the full grid.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::EnlargeOutputRequestedRegion(DataObject * output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  output->SetRequestedRegionToLargestPossibleRegion();
}

// Loads the images in list order, which matters because feature and label images are later paired
// by position. An unreadable list raises its own error type, so callers can tell it from a list
// that was read but names nothing. The word in what serves the message alone.
template<class TComponent, unsigned int VDimension>
template<class TImage>
void
MOPSImageFilter<TComponent, VDimension>::ReadImageList(const std::string & listFile, const char * what,
                                                       std::vector<typename TImage::Pointer> & images)
{
  std::vector<std::string> names;
  if (!qel::ReadImageListFile(listFile, names))
  {
    throw qel::mops::ImageListMissingError(__FILE__, __LINE__, "\t" + qel::ImageListMissingMessage(listFile),
                                           "MOPSImageFilter");
  }
  if (names.empty())
  {
    qel::mops::Fail(std::string("The ") + what + " list " + listFile + " names no image", "MOPSImageFilter");
  }
  // Cleared only after the list has been accepted, so a repeated run replaces the earlier images
  // instead of appending to them.
  images.clear();
  for (std::size_t i = 0; i < names.size(); ++i)
  {
    this->InvokeEvent(qel::ReadingImageEvent(names[i], static_cast<double>(i)));
    images.push_back(qel::ReadImage<TImage>(names[i]));
  }
}

// Fills the two member vectors that GenerateData passes to the population model. Only the number
// of images is compared here: entry i of one list is taken to belong to entry i of the other.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::ReadPopulation()
{
  this->InvokeEvent(qel::ReadingImageListEvent("population feature"));
  ReadImageList<VectorImageType>(m_PopulationFeatureList, "population feature", m_PopulationFeatureImages);
  this->InvokeEvent(qel::ReadingImageListEvent("population label"));
  ReadImageList<LabelImageType>(m_PopulationLabelList, "population label", m_PopulationLabelImages);
  if (m_PopulationFeatureImages.size() != m_PopulationLabelImages.size())
  {
    qel::mops::Fail(qel::ImageListsDifferMessage, "MOPSImageFilter");
  }
}

// Stored indices count from 0. With 2 modalities, a stored index of 2 fails the test and is
// reported as modality 3 outside 1..2. The modality is tested before the tissue classes, an order
// GenerateData relies on for its early call.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::CheckSettings(unsigned int modalities, unsigned int classes) const
{
  using qel::mops::Fail;
  // Both counted from 1 in the messages, as on the command line.
  if (m_ModalityConstrainSet && m_ModalityConstrain >= modalities)
  {
    Fail("Modality " + std::to_string(m_ModalityConstrain + 1u) + " of the lesion constraint is outside 1.." +
           std::to_string(modalities),
         "MOPSImageFilter");
  }
  for (unsigned int c : m_TissueConstrain)
  {
    if (c >= classes)
    {
      Fail("Tissue class " + std::to_string(c + 1u) + " of the tissue constraint is outside 1.." +
             std::to_string(classes),
           "MOPSImageFilter");
    }
  }
}

// Runs the whole pipeline in a fixed order. Cheap checks come first so that a bad setting fails
// before the population is read, and each stage fills members that the next one reads, so the
// calls cannot be rearranged freely.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::GenerateData()
{
  using Clock = std::chrono::steady_clock;
  const VectorImageType * subject = this->GetInput();
  const RegionType &      grid = subject->GetLargestPossibleRegion();
  const unsigned int      n = subject->GetNumberOfComponentsPerPixel();
  // The loops below run from 0 to the pixel count of the grid on raw pointers, so a buffer holding
  // just part of the grid would be read out of bounds.
  qel::mops::RequireWholeBuffer<VDimension>(subject, "The subject image");
  if (n < 1 || n > qel::mops::MaxModalities)
  {
    qel::mops::Fail("The subject image has " + std::to_string(n) + " modalities; 1 to 6 are supported",
                    "MOPSImageFilter");
  }
  // Written as a negated range test so that NaN is rejected too. A proportion of 0 is accepted and
  // 1 is not.
  if (m_UseTrimming && !(m_TrimmingProportion >= 0.0 && m_TrimmingProportion < 1.0))
  {
    qel::mops::Fail("The trimming proportion must lie in [0, 1)", "MOPSImageFilter");
  }
  // The class count is still unknown, so 0 is passed. That is harmless because this condition is
  // the same as the first test in CheckSettings, which reports the modality before the class loop
  // is reached.
  if (m_ModalityConstrainSet && m_ModalityConstrain >= n)
  {
    CheckSettings(n, 0);
  }

  // Computation mask, region (always the whole grid) and slabs.
  if (const MaskImageType * given = this->GetMaskInUse())
  {
    qel::mops::RequireSameGrid<VDimension>(subject, given, "The computation mask");
    qel::mops::RequireWholeBuffer<VDimension>(given, "The computation mask");
  }
  this->CheckComputationMask();
  // Fetched again after the check: the pointer tested above may be null, while from here on the
  // mask is dereferenced without a test.
  const MaskImageType * mask = this->GetMaskInUse();
  this->UseComputationRegion(grid);
  // The slabs follow from the region and mask set just before. The Gaussian cache, the slice sums
  // and the trimming lists are all sized from this split, so it has to stay the same until the
  // loop has ended.
  this->InitializeSplitRegionsFromMask();
  const auto & slabs = this->GetSlabs();

  // Trimming mask, every voxel taking part at first.
  m_TrimmingMask = nullptr;
  // With trimming off the pointer stays null, and MOPSMaximization takes that as the sign to use
  // the computation mask instead.
  if (m_UseTrimming)
  {
    m_TrimmingMask = qel::CreateFilledMask<VDimension>(mask, 1);
  }

  // 3.-9. The population and its model.
  const auto start = Clock::now();
  m_PopulationModel = PopulationModelType::New();
  // The population model's steps are this filter's: its events are passed on.
  auto passOn = [this](const EventObject & event) { this->InvokeEvent(event); };
  m_PopulationModel->AddObserver(qel::StepStartEvent(), passOn);
  m_PopulationModel->AddObserver(qel::TimedStepEvent(), passOn);
  ReadPopulation();
  // The class count comes from the first label image, so it is known only after reading. This is
  // the earliest point at which the tissue constraint can be checked.
  m_NumberOfClasses = m_PopulationLabelImages[0]->GetNumberOfComponentsPerPixel();
  const unsigned int k = m_NumberOfClasses;
  CheckSettings(n, k);
  // Fresh images are created here and handed to the model, which fills them during Update. Keeping
  // them as members lets the EM steps read the results directly.
  m_PopulationLabelMixtureImage = VectorImageType::New();
  m_PopulationFeatureMeanImages.clear();
  m_PopulationFeatureCovarianceImages.clear();
  for (unsigned int c = 0; c < k; ++c)
  {
    m_PopulationFeatureMeanImages.push_back(VectorImageType::New());
    m_PopulationFeatureCovarianceImages.push_back(VectorImageType::New());
  }
  m_PopulationModel->SetPopulationLabelMixtureImage(m_PopulationLabelMixtureImage);
  m_PopulationModel->SetPopulationFeatureMeanImage(m_PopulationFeatureMeanImages);
  m_PopulationModel->SetPopulationFeatureCovarianceImage(m_PopulationFeatureCovarianceImages);
  m_PopulationModel->SetInput(subject);
  m_PopulationModel->SetFeatureRadius(m_PopulationFeatureRadius);
  m_PopulationModel->SetLabelRadius(m_PopulationLabelRadius);
  m_PopulationModel->SetComputationMask(const_cast<MaskImageType *>(mask));
  m_PopulationModel->SetPopulationFeatureImageVector(m_PopulationFeatureImages);
  m_PopulationModel->SetPopulationLabelImageVector(m_PopulationLabelImages);
  m_PopulationModel->SetNumberOfWorkUnits(this->GetNumberOfWorkUnits());
  m_PopulationModel->Update();
  // Must be set before the Gaussians are built. The same floor is used for the cached population
  // Gaussians, the global ones and the lesion cut.
  m_DeterminantFloor = qel::mops::DeterminantFloor;
  BuildPopulationGaussians();
  this->InvokeEvent(qel::TimedStepEvent("Initialize Reference Population Model", mops_detail::SecondsSince(start)));

  // Initial global model.
  m_Model.Resize(n, k);
  // Needs the label mixture from the population model, and must come before the loop because the
  // first E-step already evaluates m_Model.
  InitializeGlobalSubjectModelParameters();

  // 11.-12. Result images.
  auto allocate = [subject, &grid](VectorImageType * image, unsigned int components)
  {
    image->SetRegions(grid);
    image->SetSpacing(subject->GetSpacing());
    image->SetOrigin(subject->GetOrigin());
    image->SetDirection(subject->GetDirection());
    image->SetNumberOfComponentsPerPixel(components);
    qel::AllocateWithHugePages(image);
  };
  auto allocateScalar = [subject, &grid](auto image)
  {
    image->SetRegions(grid);
    image->SetSpacing(subject->GetSpacing());
    image->SetOrigin(subject->GetOrigin());
    image->SetDirection(subject->GetDirection());
    image->Allocate();
    return image;
  };
  VectorImageType * output = this->GetOutput();
  // The number of components has to be known before allocation, since it determines the buffer
  // size: k class weights per voxel.
  output->SetNumberOfComponentsPerPixel(k);
  output->SetBufferedRegion(grid);
  qel::AllocateWithHugePages(output);
  m_CompleteLogLikelihoodImage = VectorImageType::New();
  allocate(m_CompleteLogLikelihoodImage, k);
  m_LesionProbabilityImage = VectorImageType::New();
  allocate(m_LesionProbabilityImage, 1);
  m_ClassifiedImage = allocateScalar(ScalarImageType::New());

  // 13.-14. The EM loop. The summed terms are kept per slice and added in
  // slice order, so that they do not depend on the number of threads.
  const auto sliceCounts = qel::CountMaskSlices<VDimension>(mask, grid, slabs.Axis, this->GetNumberOfWorkUnits());
  // One sum per slice and one value list per slab give each thread its own place to write, so the
  // E-step needs no lock.
  m_SliceLogLikelihood.assign(sliceCounts.size(), 0.0);
  m_TrimmingValues.assign(slabs.GetNumberOfSlabs(), {});
  // Reset for each run because the images are newly allocated: the first E-step has to write the
  // zeros outside the mask once more.
  m_BackgroundWritten = false;
  double current = 0.0;
  double previous = 0.0;
  m_Iteration = 0;
  // The E-step comes first, so at least one pass runs even with a maximum of 0. Leaving through
  // the convergence test skips the M-step, and m_Model is then the model that produced the output.
  // Leaving through the iteration limit follows an M-step, so m_Model is one update ahead of the
  // output.
  do
  {
    this->InvokeEvent(IterationEvent());
    previous = current;

    auto stepStart = Clock::now();
    MOPSExpectation();
    current = 0.0;
    for (double s : m_SliceLogLikelihood)
    {
      current += s;
    }
    this->InvokeEvent(qel::TimedStepEvent("Expectation", mops_detail::SecondsSince(stepStart)));

    // The first comparison takes place in the third pass, when m_Iteration is 2 and previous holds
    // the sum of the second pass. In the first pass previous is still the starting 0.
    if (m_Iteration > 1 && m_Iteration < m_MaxIteration)
    {
      const double delta = std::abs(current - previous);
      // The limit is the logarithm of the threshold: 1.01 ends the loop once two sums differ by
      // about 0.00995 or less. The negated comparison also ends it when the difference is NaN.
      if (!(delta > std::log(m_ConvergenceThreshold)))
      {
        break;
      }
    }
    // Trimming sits between the two steps: it needs the terms just written by the E-step, and the
    // M-step needs the resulting mask.
    if (m_UseTrimming)
    {
      stepStart = Clock::now();
      MOPSTrimming();
      this->InvokeEvent(qel::TimedStepEvent("Trimming", mops_detail::SecondsSince(stepStart)));
    }
    stepStart = Clock::now();
    MOPSMaximization();
    this->InvokeEvent(qel::TimedStepEvent("Maximization", mops_detail::SecondsSince(stepStart)));
    ++m_Iteration;
  } while (m_Iteration < m_MaxIteration);
  // The cache holds several doubles per mask voxel and class and is read by the E-step alone.
  // Clearing would keep the capacity, so shrinking is requested as well before the lesion stage
  // allocates its images.
  m_PopulationGaussians.clear();
  m_PopulationGaussians.shrink_to_fit();

  // Classification and lesion probability.
  ImageClassification();

  // The lesion stage's images and model.
  m_LesionSegmentationImage = allocateScalar(ScalarImageType::New());
  // The lesion stage works with two classes, independent of the k tissue classes of the main
  // model.
  m_LesionModel.Resize(n, 2);
  m_NodeNumberImage = allocateScalar(NodeImageType::New());

  // Tissue constraint of the lesion probability.
  if (!m_TissueConstrain.empty())
  {
    const unsigned char * inMask = mask->GetBufferPointer();
    const TComponent *    gamma = output->GetBufferPointer();
    TComponent *          lesion = m_LesionProbabilityImage->GetBufferPointer();
    const double          threshold = static_cast<double>(m_TissueConstrainThreshold);
    for (std::size_t v = 0; v < grid.GetNumberOfPixels(); ++v)
    {
      if (inMask[v] != 0 && !qel::mops::TissueKeepsLesionProbability(gamma + v * k, m_TissueConstrain, threshold))
      {
        lesion[v] = TComponent(0);
      }
    }
  }

  // 17., 19. The graph cut on the constrained modality (the last one unless
  // set; resolved here, the setting itself is left as it is).
  GraphCutsLesionSegmentation();
}

// Computes the population Gaussians once, since their covariances do not change between passes.
// The results are packed densely for mask voxels, ordered by slice, voxel and class, and
// MOPSExpectation must walk them in exactly that order.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::BuildPopulationGaussians()
{
  const VectorImageType * subject = this->GetInput();
  const RegionType &      grid = subject->GetLargestPossibleRegion();
  const unsigned int      n = subject->GetNumberOfComponentsPerPixel();
  const unsigned int      p = qel::mops::PackedSize(n);
  const unsigned int      k = m_NumberOfClasses;
  const auto &            slabs = this->GetSlabs();
  const unsigned char *   mask = this->GetMaskInUse()->GetBufferPointer();

  // Each mask voxel's place in the cache: the mask voxels before its slice,
  // then its rank in the slice.
  const auto sliceCounts =
    qel::CountMaskSlices<VDimension>(this->GetMaskInUse(), grid, slabs.Axis, this->GetNumberOfWorkUnits());
  // A running sum with one extra entry: slice counts 4, 0, 7 give offsets 0, 4, 4, 11. The last
  // entry is the total number of mask voxels and sizes the cache.
  m_SliceMaskOffset.assign(sliceCounts.size() + 1, 0);
  for (std::size_t s = 0; s < sliceCounts.size(); ++s)
  {
    m_SliceMaskOffset[s + 1] = m_SliceMaskOffset[s] + sliceCounts[s];
  }
  // Each Gaussian takes the p packed matrix entries plus one more value. MOPSExpectation computes
  // the same stride on its own, so both places must change together.
  const std::size_t stored = p + 1;
  m_PopulationGaussians.assign(m_SliceMaskOffset.back() * k * stored, 0.0);

  std::vector<const TComponent *> covariances(k);
  for (unsigned int c = 0; c < k; ++c)
  {
    covariances[c] = m_PopulationFeatureCovarianceImages[c]->GetBufferPointer();
  }
  this->RunOnSlabs(
    [&](const RegionType &, unsigned int slab)
    {
      const auto s = qel::mops::ToLinearSlab(grid, slabs, slab);
      // Each slab starts at the offset of its first slice, so threads fill separate stretches.
      // With 100 mask voxels before the slab and 3 classes, it begins at 100 * 3 * stored.
      double *   cache = m_PopulationGaussians.data() + m_SliceMaskOffset[s.FirstSlice] * k * stored;
      for (std::size_t v = s.Begin; v < s.End(); ++v)
      {
        if (mask[v] == 0)
        {
          // Skipping leaves the cache pointer where it is, which keeps the storage free of gaps
          // for background voxels.
          continue;
        }
        for (unsigned int c = 0; c < k; ++c)
        {
          double packed[qel::mops::MaxPacked];
          for (unsigned int e = 0; e < p; ++e)
          {
            packed[e] = static_cast<double>(covariances[c][v * p + e]);
          }
          qel::mops::StoreGaussian(qel::mops::MakeGaussian(packed, n, m_DeterminantFloor), n, cache);
          cache += stored;
        }
      }
    });
}

// Makes the starting model from the subject's intensities, weighted by the population label
// mixture because no class weights of the subject exist yet. The image is passed over twice, as
// covariances are taken about means that must be finished first.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::InitializeGlobalSubjectModelParameters()
{
  const VectorImageType * subject = this->GetInput();
  const std::size_t       voxels = subject->GetLargestPossibleRegion().GetNumberOfPixels();
  const unsigned int      n = subject->GetNumberOfComponentsPerPixel();
  const unsigned int      k = m_NumberOfClasses;
  const unsigned char *   mask = this->GetMaskInUse()->GetBufferPointer();
  const TComponent *      x = subject->GetBufferPointer();
  const TComponent *      w = m_PopulationLabelMixtureImage->GetBufferPointer();

  qel::mops::ModelEstimator estimator(n, k);
  for (std::size_t v = 0; v < voxels; ++v)
  {
    if (mask[v] == 0)
    {
      continue;
    }
    for (unsigned int c = 0; c < k; ++c)
    {
      const double weight = static_cast<double>(w[v * k + c]);
      estimator.AddTotal(weight);
      estimator.AddMean(x + v * n, c, weight);
    }
  }
  estimator.FinishMeans();
  for (std::size_t v = 0; v < voxels; ++v)
  {
    if (mask[v] == 0)
    {
      continue;
    }
    for (unsigned int c = 0; c < k; ++c)
    {
      estimator.AddCovariance(x + v * n, c, static_cast<double>(w[v * k + c]));
    }
  }
  estimator.Finish(m_Model);
}

// Prepares what the slabs share, then runs them. The global Gaussians must be complete beforehand
// because the threads read them without locking.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::MOPSExpectation()
{
  // The global Gaussians change only in the M-step: once per pass.
  const unsigned int n = this->GetInput()->GetNumberOfComponentsPerPixel();
  m_GlobalGaussians.clear();
  for (unsigned int c = 0; c < m_NumberOfClasses; ++c)
  {
    m_GlobalGaussians.push_back(qel::mops::MakeGaussian(m_Model.Covariance(c), n, m_DeterminantFloor));
  }
  // The lambda's k is the slab number here, not the number of classes.
  this->RunOnSlabs([this](const RegionType & slab, unsigned int k) { this->MOPSExpectation(slab, k); });
  // Set after the slabs have finished. Setting it inside one would make the others skip their
  // background zeros in the first pass.
  m_BackgroundWritten = true;
}

// Scores the mask voxels of one slab, writing class weights to the output and likelihood terms
// beside them. Sums are kept by slice, so their addition order in GenerateData does not depend on
// how the slices were divided.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::MOPSExpectation(const RegionType &, unsigned int slab)
{
  const VectorImageType *         subject = this->GetInput();
  const RegionType &              grid = subject->GetLargestPossibleRegion();
  const unsigned int              n = subject->GetNumberOfComponentsPerPixel();
  const unsigned int              k = m_NumberOfClasses;
  const std::size_t               stored = qel::mops::PackedSize(n) + 1;
  const unsigned char *           mask = this->GetMaskInUse()->GetBufferPointer();
  const TComponent *              x = subject->GetBufferPointer();
  const TComponent *              mixture = m_PopulationLabelMixtureImage->GetBufferPointer();
  TComponent *                    gamma = this->GetOutput()->GetBufferPointer();
  TComponent *                    terms = m_CompleteLogLikelihoodImage->GetBufferPointer();
  std::vector<const TComponent *> meanImages(k);
  // Local to the call, so threads do not overwrite each other's pointers. The entries are moved to
  // the current voxel before each evaluation.
  std::vector<const TComponent *> means(k);
  for (unsigned int c = 0; c < k; ++c)
  {
    meanImages[c] = m_PopulationFeatureMeanImages[c]->GetBufferPointer();
  }
  std::vector<double> & trimmingValues = m_TrimmingValues[slab];

  const auto s = qel::mops::ToLinearSlab(grid, this->GetSlabs(), slab);
  for (std::size_t slice = 0; slice < s.Slices; ++slice)
  {
    const std::size_t sliceNumber = s.FirstSlice + slice;
    // Looked up afresh for each slice, using the offsets from BuildPopulationGaussians. Within the
    // slice the pointer advances by k Gaussians per mask voxel and stays put for background.
    const double *    cache = m_PopulationGaussians.data() + m_SliceMaskOffset[sliceNumber] * k * stored;
    double            sum = 0.0;
    const std::size_t begin = s.Begin + slice * s.SliceSize;
    for (std::size_t v = begin; v < begin + s.SliceSize; ++v)
    {
      TComponent * g = gamma + v * k;
      TComponent * l = terms + v * k;
      if (mask[v] == 0 || k == 0)
      {
        // Outside the mask both stay 0: written by the first pass alone.
        if (!m_BackgroundWritten)
        {
          std::fill(g, g + k, TComponent(0));
          std::fill(l, l + k, TComponent(0));
        }
        continue;
      }
      for (unsigned int c = 0; c < k; ++c)
      {
        means[c] = meanImages[c] + v * n;
      }
      const double voxelSum = qel::mops::ExpectationAtVoxel(x + v * n, n, k, mixture + v * k, means.data(), cache,
                                                            m_GlobalGaussians.data(), m_Model, g, l);
      cache += k * stored;
      sum += voxelSum;
      // Voxels whose sum is exactly 0 are left out, so they do not influence where the trimming
      // cut falls.
      if (m_UseTrimming && voxelSum != 0.0)
      {
        trimmingValues.push_back(voxelSum);
      }
    }
    m_SliceLogLikelihood[sliceNumber] = sum;
  }
}

// Pools the sums collected by the slabs and derives one cut for the whole image, which has to be
// known before the slabs can mark their voxels. GenerateData calls this only with trimming on,
// when the trimming mask exists.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::MOPSTrimming()
{
  std::vector<double> values;
  for (auto & slabValues : m_TrimmingValues)
  {
    values.insert(values.end(), slabValues.begin(), slabValues.end());
    // Emptied here because the E-step appends: otherwise sums from earlier passes would mix into
    // the next cut.
    slabValues.clear();
  }
  if (values.empty())
  {
    // Nothing was scored: the trimming mask stays as it is for this pass.
    return;
  }
  m_TrimmingCut = qel::mops::TrimmingCut(values, m_TrimmingProportion);
  this->RunOnSlabs([this](const RegionType & slab, unsigned int k) { this->MOPSTrimming(slab, k); });
}

template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::MOPSTrimming(const RegionType &, unsigned int slab)
{
  const RegionType &    grid = this->GetInput()->GetLargestPossibleRegion();
  const unsigned int    k = m_NumberOfClasses;
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();
  const TComponent *    terms = m_CompleteLogLikelihoodImage->GetBufferPointer();
  unsigned char *       trimming = m_TrimmingMask->GetBufferPointer();
  const auto            s = qel::mops::ToLinearSlab(grid, this->GetSlabs(), slab);
  for (std::size_t v = s.Begin; v < s.End(); ++v)
  {
    double sum = 0.0;
    for (unsigned int c = 0; c < k; ++c)
    {
      sum += static_cast<double>(terms[v * k + c]);
    }
    // The comparison is strict: with a cut of 2.5, a voxel summing to 2.5 is dropped and one at
    // 2.6 is kept. The mask is rewritten in each pass, so a dropped voxel can return later.
    trimming[v] = (mask[v] != 0 && sum > m_TrimmingCut) ? 1 : 0;
  }
}

// Re-estimates the global model from the voxels that take part, using the class weights of the
// latest E-step. It runs serially in voxel order, so the rounding of the sums does not vary with
// the thread count.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::MOPSMaximization()
{
  const VectorImageType * subject = this->GetInput();
  const std::size_t       voxels = subject->GetLargestPossibleRegion().GetNumberOfPixels();
  const unsigned int      n = subject->GetNumberOfComponentsPerPixel();
  const unsigned int      k = m_NumberOfClasses;
  const unsigned char *   m =
    m_TrimmingMask ? m_TrimmingMask->GetBufferPointer() : this->GetMaskInUse()->GetBufferPointer();
  const TComponent * x = subject->GetBufferPointer();
  const TComponent * w = m_PopulationLabelMixtureImage->GetBufferPointer();
  const TComponent * gamma = this->GetOutput()->GetBufferPointer();

  qel::mops::ModelEstimator estimator(n, k);
  for (std::size_t v = 0; v < voxels; ++v)
  {
    if (m[v] == 0)
    {
      continue;
    }
    for (unsigned int c = 0; c < k; ++c)
    {
      estimator.AddTotal(static_cast<double>(w[v * k + c]));
      estimator.AddMean(x + v * n, c, static_cast<double>(gamma[v * k + c]));
    }
  }
  // Without any weight the estimate is abandoned before m_Model is touched, so the previous model
  // remains in force and observers are told that the step was skipped.
  if (!estimator.HasWeight())
  {
    this->InvokeEvent(qel::StepSkippedEvent("Maximization"));
    return;
  }
  // The covariance pass below measures deviations from these means, so they have to be final
  // before it starts.
  estimator.FinishMeans();
  for (std::size_t v = 0; v < voxels; ++v)
  {
    if (m[v] == 0)
    {
      continue;
    }
    for (unsigned int c = 0; c < k; ++c)
    {
      estimator.AddCovariance(x + v * n, c, static_cast<double>(gamma[v * k + c]));
    }
  }
  estimator.Finish(m_Model);
}

template<class TComponent, unsigned int VDimension>
int
MOPSImageFilter<TComponent, VDimension>::ImageClassification()
{
  const std::size_t     voxels = this->GetInput()->GetLargestPossibleRegion().GetNumberOfPixels();
  const unsigned int    k = m_NumberOfClasses;
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();
  const TComponent *    gamma = this->GetOutput()->GetBufferPointer();
  const TComponent *    terms = m_CompleteLogLikelihoodImage->GetBufferPointer();
  TComponent *          lesion = m_LesionProbabilityImage->GetBufferPointer();
  TComponent *          label = m_ClassifiedImage->GetBufferPointer();

  double largest = 0.0;
  for (std::size_t v = 0; v < voxels; ++v)
  {
    // Both images were allocated without being filled, so background voxels get their zeros here.
    lesion[v] = TComponent(0);
    label[v] = TComponent(0);
    if (mask[v] == 0)
    {
      continue;
    }
    double s = 0.0;
    for (unsigned int c = 0; c < k; ++c)
    {
      s += static_cast<double>(terms[v * k + c]);
    }
    label[v] = static_cast<TComponent>(qel::mops::MostProbableClass(gamma + v * k, k));
    // Holds the raw sum for now. The last loop reads it back and replaces it with the scaled
    // value.
    lesion[v] = static_cast<TComponent>(s);
    if (s > largest)
    {
      largest = s;
    }
  }
  // Tested before the division: an infinite maximum would turn finite sums into probability 1 and
  // the infinite ones into NaN.
  if (!std::isfinite(largest))
  {
    qel::mops::Fail("The lesion probability is undefined: a tissue class product rounds to exactly 1 at some voxel, "
                    "so its log-likelihood term |1 / ln 1| is infinite (the intensities are on a scale where the "
                    "densities reach 1)",
                    "MOPSImageFilter");
  }
  // A maximum of 0 would make the scaling below divide zero by zero.
  if (largest == 0.0)
  {
    qel::mops::Fail("The lesion probability is undefined: no voxel of the computation mask has a non-zero "
                    "log-likelihood term (every class product vanishes)",
                    "MOPSImageFilter");
  }
  for (std::size_t v = 0; v < voxels; ++v)
  {
    if (mask[v] != 0)
    {
      lesion[v] = static_cast<TComponent>(1.0 - static_cast<double>(lesion[v]) / largest);
    }
  }
  return 0;
}

// Collects the settings and hands the images and the lesion model to the cut. It needs the output,
// the constrained lesion probability and the allocated result images, so it runs last.
template<class TComponent, unsigned int VDimension>
void
MOPSImageFilter<TComponent, VDimension>::GraphCutsLesionSegmentation()
{
  const unsigned int           n = this->GetInput()->GetNumberOfComponentsPerPixel();
  qel::mops::LesionCutSettings settings;
  settings.LesionThreshold = m_LesionThreshold;
  // GenerateData has ensured that n is at least 1, so n - 1 cannot wrap around. For 3 modalities
  // the default is index 2.
  settings.Modality = m_ModalityConstrainSet ? m_ModalityConstrain : n - 1;
  settings.TissueConstrain = m_TissueConstrain;
  settings.TissueThreshold = static_cast<double>(m_TissueConstrainThreshold);
  settings.DeterminantFloor = m_DeterminantFloor;
  const auto result = qel::mops::SegmentLesionsByGraphCut<TComponent, VDimension>(
    this->GetInput(), this->GetMaskInUse(), this->GetOutput(), m_LesionProbabilityImage, m_LesionSegmentationImage,
    m_NodeNumberImage, settings, m_LesionModel);
  // Kept as a member so that the thresholds remain available once the local result is gone.
  m_OtsuThresholds = result.Thresholds;
}

} // namespace itk

#endif
