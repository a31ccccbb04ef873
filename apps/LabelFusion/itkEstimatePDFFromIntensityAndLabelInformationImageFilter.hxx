/*
 * Estimates label probabilities on a target grid from one registered template by running a
 * per-slab rule over raw image buffers. Initialize comes first in a run: it checks the inputs,
 * turns the label map into integers with a compact slot for each label present, writes one-hot
 * labels over the whole output, then settles the mask and its region. GenerateData then hands
 * slices to the work units, which replace the one-hot values where the rule runs. The integer
 * labels and the slot table are complete before that parallel stage, and each unit works with its
 * own scratch.
 */
#ifndef itkEstimatePDFFromIntensityAndLabelInformationImageFilter_hxx
#define itkEstimatePDFFromIntensityAndLabelInformationImageFilter_hxx

#include "itkMaskedImageToImageFilter.hxx"
#include "itkEstimatePDFFromIntensityAndLabelInformationImageFilter.h"
#include "qelHugePages.h"
#include "qelLabelFusionImageUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>

namespace itk
{

namespace EstimatePDFDetail
{

/** The inputs' names in messages. */
constexpr const char * InputNames[] = { "The target image", "The template label map", "The template intensity image" };

/** The largest label: NbLabels (its successor) must fit in 32 bits. */
constexpr double HighestLabel = 4294967294.0;

/** The number of ranges `RunOnRanges` cuts `count` items into. */
inline unsigned int
RangeCount(unsigned int units, SizeValueType count)
{
  // The result is at least 1, so zero items still give one range, from 0 to 0. With 8 units and 3
  // items it is 3, which leaves no range empty.
  return static_cast<unsigned int>(std::max<SizeValueType>(1, std::min<SizeValueType>(units, count)));
}

/** Runs work(k, first, end) over `count` items cut into RangeCount(units,
 *  count) contiguous ranges k, one per work unit. */
template<class TWork>
void
RunOnRanges(unsigned int units, SizeValueType count, TWork && work)
{
  const unsigned int ranges = RangeCount(units, count);
  // The end of range k uses the same formula as the start of range k + 1, so the ranges meet
  // without gap or overlap. Ten items in 4 ranges become 0-2, 2-5, 5-7 and 7-10, ends excluded.
  qel::RunTasks(ranges, ranges, [&](unsigned int k) { work(k, count * k / ranges, count * (k + 1) / ranges); });
}

} // namespace EstimatePDFDetail

template<typename TInputImage, typename TOutputImage, class TCandidates>
EstimatePDFFromIntensityAndLabelInformationImageFilter<
  TInputImage, TOutputImage, TCandidates>::EstimatePDFFromIntensityAndLabelInformationImageFilter()
{
  this->SetNumberOfRequiredInputs(3);
}

template<typename TInputImage, typename TOutputImage, class TCandidates>
void
EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage,
                                                       TCandidates>::GenerateInputRequestedRegion()
{
  Superclass::GenerateInputRequestedRegion();
  for (unsigned int i = 0; i < 3; ++i)
  {
    // The rule reads neighbours around a voxel and one offset indexes the buffers of all three
    // inputs, so a partial region would not do. A null input is passed over here.
    if (auto * input = const_cast<InputImageType *>(this->GetInput(i)))
    {
      input->SetRequestedRegionToLargestPossibleRegion();
    }
  }
}

template<typename TInputImage, typename TOutputImage, class TCandidates>
void
EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage,
                                                       TCandidates>::EnlargeOutputRequestedRegion(DataObject * output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  // Initialize fills the output over the whole grid, also outside the mask, so a smaller request
  // is widened to match.
  output->SetRequestedRegionToLargestPossibleRegion();
}

template<typename TInputImage, typename TOutputImage, class TCandidates>
void
EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage, TCandidates>::VerifyInputInformation()
  ITKv5_CONST
{
  qel::CheckNamedInputs<ImageDimension>({ this->GetInput(0), this->GetInput(1), this->GetInput(2) },
                                        EstimatePDFDetail::InputNames, "the target image");
}

template<typename TInputImage, typename TOutputImage, class TCandidates>
qel::TemplateLabelProbabilitySettings
EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage, TCandidates>::GetRuleSettings() const
{
  // Reads m_NbLabels, so the label count is that of the current run only once
  // InitializeNumberOfLabels has finished.
  qel::TemplateLabelProbabilitySettings s;
  s.BlockHalfSize = { { m_BlockHalfSizeX, m_BlockHalfSizeY, m_BlockHalfSizeZ } };
  s.SearchHalfSize = { { m_SearchHalfSizeX, m_SearchHalfSizeY, m_SearchHalfSizeZ } };
  s.Threshold = m_Threshold;
  s.Var = m_Var;
  s.NumberOfLabels = m_NbLabels;
  const InputImageType * target = this->GetInput(0);
  for (unsigned int a = 0; a < 3; ++a)
  {
    s.Spacing[a] = target->GetSpacing()[a];
    s.Size[a] = static_cast<long>(target->GetLargestPossibleRegion().GetSize(a));
  }
  return s;
}

template<typename TInputImage, typename TOutputImage, class TCandidates>
void
EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage,
                                                       TCandidates>::InitializeNumberOfLabels()
{
  const InputImageType * labelMap = this->GetInput(1);
  const auto *           values = labelMap->GetBufferPointer();
  const SizeValueType    n = labelMap->GetBufferedRegion().GetNumberOfPixels();
  m_Labels.resize(n);
  const unsigned int         ranges = EstimatePDFDetail::RangeCount(this->GetNumberOfWorkUnits(), n);
  // One maximum per range lets the ranges run in parallel without a lock; they are merged after
  // the pass.
  std::vector<std::uint32_t> highest(ranges, 0);
  // The labels below SeenLabels that each range holds, so that the usual few
  // labels need no second walk over the map.
  constexpr std::uint32_t                   SeenLabels = 256;
  std::vector<std::array<bool, SeenLabels>> seen(ranges);
  EstimatePDFDetail::RunOnRanges(
    this->GetNumberOfWorkUnits(), n,
    [&](unsigned int k, SizeValueType first, SizeValueType end)
    {
      std::uint32_t                top = 0;
      std::array<bool, SeenLabels> held{};
      for (SizeValueType i = first; i < end; ++i)
      {
        const double value = static_cast<double>(values[i]);
        // The test is a negated acceptance so that NaN, for which every comparison is false, is
        // refused too. Infinity fails the upper bound and 2.5 fails the floor test. The bound also
        // keeps the later + 1 from wrapping to 0.
        if (!(value >= 0.0 && value <= EstimatePDFDetail::HighestLabel && std::floor(value) == value))
        {
          std::ostringstream message;
          message << "The template label map holds the value " << value << " at index "
                  << labelMap->ComputeIndex(static_cast<OffsetValueType>(i))
                  << ": labels must be integers from 0 to 4294967294";
          throw ExceptionObject(__FILE__, __LINE__, message.str(), ITK_LOCATION);
        }
        const auto label = static_cast<std::uint32_t>(value);
        m_Labels[i] = label;
        top = std::max(top, label);
        // Labels from 255 up share the last entry, which therefore does not tell them apart. It is
        // not consulted in that case: a label 700 makes m_NbLabels at least 701, and the slots
        // then come from the full walk below.
        held[std::min(label, SeenLabels - 1)] = true;
      }
      highest[k] = top;
      seen[k] = held;
    });
  // A template whose labels are all 0 has one label.
  m_NbLabels = *std::max_element(highest.begin(), highest.end()) + 1;

  // The labels the template holds get consecutive slots for the block sums.
  m_LabelSlots.assign(m_NbLabels, -1);
  // Here the highest label is at most 254, so each entry read stands for exactly one label. In
  // both branches 0 is only a mark for "present"; the real slot numbers follow.
  if (m_NbLabels < SeenLabels)
  {
    for (const auto & held : seen)
    {
      for (std::uint32_t label = 0; label < m_NbLabels; ++label)
      {
        if (held[label])
        {
          m_LabelSlots[label] = 0;
        }
      }
    }
  }
  else
  {
    for (const std::uint32_t label : m_Labels)
    {
      m_LabelSlots[label] = 0;
    }
  }
  m_SlotCount = 0;
  // Slots are given in ascending label order, and labels that do not occur keep -1. With labels 0,
  // 3 and 7 the table has 8 entries, where 0, 3 and 7 get slots 0, 1 and 2, and m_SlotCount ends
  // at 3. Each entry is visited once, so a slot number 0 given here is not taken for a mark again.
  for (std::int32_t & slot : m_LabelSlots)
  {
    if (slot == 0)
    {
      slot = static_cast<std::int32_t>(m_SlotCount++);
    }
  }
}

template<typename TInputImage, typename TOutputImage, class TCandidates>
void
EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage, TCandidates>::Initialize()
{
  for (unsigned int i = 0; i < 3; ++i)
  {
    // The code below walks the buffers by plain offsets, which is valid only if each buffer holds
    // its whole image.
    qel::CheckWholeImageBuffered<ImageDimension>(this->GetInput(i), EstimatePDFDetail::InputNames[i]);
  }
  qel::CheckHalfSizes(
    { m_BlockHalfSizeX, m_BlockHalfSizeY, m_BlockHalfSizeZ, m_SearchHalfSizeX, m_SearchHalfSizeY, m_SearchHalfSizeZ });
  const InputImageType * target = this->GetInput(0);
  if (const MaskImageType * mask = this->GetMaskInUse())
  {
    qel::CheckComputationMask<ImageDimension>(target, "the target image", mask);
  }

  // Labels.
  this->InitializeNumberOfLabels();

  // The output on the whole grid: the template's label, one-hot, wherever
  // the rule does not run.
  OutputImageType * output = this->GetOutput();
  // The buffer holds m_NbLabels doubles per voxel, so the labels must be counted before this and
  // the length set before the allocation.
  output->SetNumberOfComponentsPerPixel(m_NbLabels);
  output->SetBufferedRegion(output->GetLargestPossibleRegion());
  qel::AllocateWithHugePages(output);
  double *          out = output->GetBufferPointer();
  const std::size_t L = m_NbLabels;
  EstimatePDFDetail::RunOnRanges(this->GetNumberOfWorkUnits(), m_Labels.size(),
                                 [&](unsigned int, SizeValueType first, SizeValueType end)
                                 {
                                   std::fill(out + first * L, out + end * L, 0.0);
                                   for (SizeValueType i = first; i < end; ++i)
                                   {
                                     // A voxel's components lie side by side: with 3 labels, voxel
                                     // 4 holding label 2 sets element 4 * 3 + 2 = 14.
                                     out[i * L + m_Labels[i]] = 1.0;
                                   }
                                 });

  // Mask, region and slabs; a mask without any voxel leaves nothing to
  // compute (and has no bounding box).
  this->CheckComputationMask();
  const MaskImageType * mask = this->GetMaskInUse();
  const unsigned char * m = mask->GetBufferPointer();
  m_HasMaskVoxels =
    std::any_of(m, m + mask->GetBufferedRegion().GetNumberOfPixels(), [](unsigned char value) { return value != 0; });
  if (m_HasMaskVoxels)
  {
    // The region must come before the split, because the slabs are cut from the requested region
    // that this call gives the output.
    this->InitializeComputationRegionFromMask();
    this->InitializeSplitRegionsFromMask();
  }
  // Must follow the label count, which is part of the settings.
  m_Candidates.Prepare(this->GetRuleSettings());
}

template<typename TInputImage, typename TOutputImage, class TCandidates>
void
EstimatePDFFromIntensityAndLabelInformationImageFilter<TInputImage, TOutputImage, TCandidates>::GenerateData()
{
  this->Initialize();
  if (m_HasMaskVoxels)
  {
    // Plane by plane in turn: a plane's cost is its block sums over the rows
    // it needs as well as its mask voxels, which the mask-balanced slabs leave
    // uneven. Every voxel's result depends on its position alone.
    std::vector<qel::LabelProbabilityScratch> scratch(std::max(1u, this->GetNumberOfWorkUnits()));
    // The unit number picks the scratch, so two units do not share one. They write to the same
    // output buffer, but at the voxels of different slices.
    this->RunSliceBySlice([this, &scratch](const RegionType & slice, unsigned int unit)
                          { this->ComputeProbabilitiesOfSlice(slice, scratch[unit]); });
  }
  // The run's label copy is not needed past it.
  m_Labels.clear();
  // Clearing alone keeps the capacity; this asks the vector to give the memory back as well.
  m_Labels.shrink_to_fit();
}

template<typename TInputImage, typename TOutputImage, class TCandidates>
void
EstimatePDFFromIntensityAndLabelInformationImageFilter<
  TInputImage, TOutputImage, TCandidates>::ComputeProbabilitiesOfSlice(const RegionType &             slab,
                                                                       qel::LabelProbabilityScratch & scratch)
{
  const InputImageType *              target = this->GetInput(0);
  // One origin serves all the buffers, since Initialize has checked that they are whole and on the
  // same grid.
  const auto                          origin = target->GetBufferedRegion().GetIndex();
  qel::TemplateLabelProbabilityInputs inputs;
  inputs.Target = target->GetBufferPointer();
  inputs.Intensity = this->GetInput(2)->GetBufferPointer();
  inputs.Labels = m_Labels.data();
  inputs.Mask = this->GetMaskInUse()->GetBufferPointer();
  std::array<long, 3> start;
  std::array<long, 3> size;
  for (unsigned int a = 0; a < 3; ++a)
  {
    // The rule counts from the start of the buffer, not in image indices: with a grid starting at
    // index 5, a slab at index 12 starts at 7.
    start[a] = static_cast<long>(slab.GetIndex(a) - origin[a]);
    size[a] = static_cast<long>(slab.GetSize(a));
  }
  const RegionType & region = this->GetComputationRegionInUse();
  const long         firstX = static_cast<long>(region.GetIndex(0) - origin[0]);
  // The last x is inclusive, hence the - 1: a region starting at 4 with size 10 ends at 13.
  const long         lastX = firstX + static_cast<long>(region.GetSize(0)) - 1;
  qel::ComputeLabelProbabilitiesOfSlab(m_Candidates, this->GetRuleSettings(), inputs, m_LabelSlots, m_SlotCount, start,
                                       size, firstX, lastX, this->GetOutput()->GetBufferPointer(), scratch);
}

} // namespace itk

#endif
