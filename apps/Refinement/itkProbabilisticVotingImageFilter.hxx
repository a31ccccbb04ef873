/*
 * Sums the label probabilities of all inputs voxel by voxel and writes the label with the largest
 * sum. VerifyInputInformation compares the grids, then GenerateData runs Initialize, which counts
 * inputs and labels and zeroes the output, and passes each slab to VoteInSlab. The vote works on
 * raw buffers with one voxel offset shared by inputs, mask and output, so it relies on all of them
 * being buffered over the same whole grid. The two counters are written in Initialize and only
 * read during the vote.
 */
#ifndef itkProbabilisticVotingImageFilter_hxx
#define itkProbabilisticVotingImageFilter_hxx

#include "itkMaskedImageToImageFilter.hxx"
#include "itkProbabilisticVotingImageFilter.h"
#include "qelLabelFusionImageUtils.h"

#include <algorithm>
#include <string>
#include <vector>

namespace itk
{

template<typename TInputImage, typename TOutputImage>
void
ProbabilisticVotingImageFilter<TInputImage, TOutputImage>::EnlargeOutputRequestedRegion(DataObject * output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  // Initialize buffers exactly the requested region, and VoteInSlab uses an offset in that buffer
  // for the inputs and the mask too. A smaller requested region would make the offsets disagree.
  output->SetRequestedRegionToLargestPossibleRegion();
}

template<typename TInputImage, typename TOutputImage>
void
ProbabilisticVotingImageFilter<TInputImage, TOutputImage>::VerifyInputInformation() ITKv5_CONST
{
  // Input 0 is the reference for every comparison below, so its absence has to be caught first.
  const InputImageType * first = this->GetInput(0);
  if (!first)
  {
    throw ExceptionObject(__FILE__, __LINE__, "The voting needs at least one probability image (input 0)",
                          ITK_LOCATION);
  }
  // A gap in the input list is refused here, which lets Initialize and VoteInSlab use each indexed
  // input without a null test.
  for (unsigned int i = 1; i < this->GetNumberOfIndexedInputs(); ++i)
  {
    const std::string      what = "Probability image " + std::to_string(i);
    const InputImageType * input = this->GetInput(i);
    if (!input)
    {
      throw ExceptionObject(__FILE__, __LINE__, what + " is missing", ITK_LOCATION);
    }
    qel::CheckSameGrid<ImageDimension>(first, "probability image 0", input, what);
  }
}

template<typename TInputImage, typename TOutputImage>
void
ProbabilisticVotingImageFilter<TInputImage, TOutputImage>::Initialize()
{
  // Inputs and labels: every label of any input is voted.
  m_NumberOfInputs = this->GetNumberOfIndexedInputs();
  // Starts from 0 so that a run with fewer labels does not keep the count of an earlier one.
  // Inputs with 3 and 5 components give 5.
  m_NbLabels = 0;
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
  {
    const InputImageType * input = this->GetInput(i);
    // The vote reads the buffer by raw offset, which needs the whole image in memory.
    qel::CheckWholeImageBuffered<ImageDimension>(input, "Probability image " + std::to_string(i));
    m_NbLabels = std::max(m_NbLabels, input->GetNumberOfComponentsPerPixel());
  }
  if (const MaskImageType * mask = this->GetMaskInUse())
  {
    qel::CheckComputationMask<ImageDimension>(this->GetInput(0), "probability image 0", mask);
  }

  // The output, all 0: the label outside the computation region.
  OutputImageType * output = this->GetOutput();
  output->SetBufferedRegion(output->GetRequestedRegion());
  output->Allocate();
  // This fill is what gives skipped voxels their label: VoteInSlab writes nothing where the mask
  // is 0.
  output->FillBuffer(0);

  // Mask, region and slabs.
  this->InitializeComputationRegionFromMask();
  this->InitializeSplitRegionsFromMask();
}

template<typename TInputImage, typename TOutputImage>
void
ProbabilisticVotingImageFilter<TInputImage, TOutputImage>::GenerateData()
{
  // Must precede the slabs, which read the label count and write into the output allocated there.
  this->Initialize();
  this->RunOnSlabs([this](const RegionType & slab, unsigned int) { this->VoteInSlab(slab); });
}

template<typename TInputImage, typename TOutputImage>
void
ProbabilisticVotingImageFilter<TInputImage, TOutputImage>::VoteInSlab(const RegionType & slab)
{
  using OutputPixelType = typename OutputImageType::PixelType;
  const unsigned int    L = m_NbLabels;
  OutputImageType *     output = this->GetOutput();
  const unsigned char * mask = this->GetMaskInUse()->GetBufferPointer();
  // Declared outside the row function so that its memory is reused from row to row.
  std::vector<double>   sums;
  // The inputs, the mask and the output all cover the whole grid.
  qel::ForEachRow<ImageDimension>(output, slab,
                                  [&](OffsetValueType offset, SizeValueType length)
                                  {
                                    OutputPixelType * labels = output->GetBufferPointer() + offset;
                                    if (L < 2)
                                    {
                                      return;
                                    }
                                    // One run of L sums per voxel, reset for each row: with L = 3
                                    // the voxel x = 2 owns entries 6 to 8.
                                    sums.assign(length * L, 0.0);
                                    for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
                                    {
                                      const InputImageType * input = this->GetInput(i);
                                      const unsigned int     K = input->GetNumberOfComponentsPerPixel();
                                      // The offset counts voxels while the buffer holds K values
                                      // per voxel: offset 10 with K = 3 starts at value 30.
                                      const auto *           p = input->GetBufferPointer() + offset * K;
                                      for (SizeValueType x = 0; x < length; ++x)
                                      {
                                        double * q = sums.data() + x * L;
                                        // Runs to this input's K, not to L, so the sums of labels
                                        // it lacks stay as they are.
                                        for (unsigned int l = 0; l < K; ++l)
                                        {
                                          q[l] += static_cast<double>(p[x * K + l]);
                                        }
                                      }
                                    }
                                    for (SizeValueType x = 0; x < length; ++x)
                                    {
                                      if (mask[offset + x] == 0)
                                      {
                                        continue;
                                      }
                                      const double * q = sums.data() + x * L;
                                      unsigned int   best = 0;
                                      double         bestValue = q[0];
                                      for (unsigned int l = 1; l < L; ++l)
                                      {
                                        // Inputs (0.6, 0.4) and (0.1, 0.9) sum to 0.7 and 1.3, so
                                        // label 1 is taken. The strict comparison keeps the lower
                                        // label when sums are equal.
                                        if (q[l] > bestValue)
                                        {
                                          best = l;
                                          bestValue = q[l];
                                        }
                                      }
                                      labels[x] = static_cast<OutputPixelType>(best);
                                    }
                                  });
}

} // namespace itk

#endif
