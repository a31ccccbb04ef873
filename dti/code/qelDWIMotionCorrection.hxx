/*
 * Runs the correction for one component type: the study is loaded and oriented, a reference is
 * chosen, and each volume passes through float conversion, registration, resampling and a cast
 * back into one component of the new series. Registration and resampling come from the base class
 * and work on float images, so the conversions here are the border between T and float. The
 * gradients in m_Study are updated along with the volumes, and the series is written only after
 * the last volume has succeeded.
 */
#ifndef qelDWIMotionCorrection_hxx
#define qelDWIMotionCorrection_hxx

#include "qelDWIMotionCorrection.h"
#include "qelNHDRFileUtils.h"
#include "qelVectorImageUtils.h"

#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>

#include <iostream>

namespace qel
{
// A new image on the grid of `image` whose voxels are convert(voxel of image).
template<class TOutput, class TInput, class F>
typename TOutput::Pointer
ConvertVoxels(const TInput * image, F convert)
{
  // CopyInformation brings origin, spacing and direction but no buffer; the regions must be set
  // before Allocate, which sizes the buffer from them.
  auto output = TOutput::New();
  output->CopyInformation(image);
  output->SetRegions(image->GetLargestPossibleRegion());
  output->Allocate();
  // Both iterators cover the same region in the same order, so testing one for the end is enough.
  itk::ImageRegionConstIterator<TInput> in(image, image->GetLargestPossibleRegion());
  itk::ImageRegionIterator<TOutput>     out(output, output->GetLargestPossibleRegion());
  for (; !in.IsAtEnd(); ++in, ++out)
  {
    out.Set(convert(in.Get()));
  }
  return output;
}
} // namespace qel

template<class T, unsigned int VDimension>
auto
qelDWIMotionCorrection<T, VDimension>::VolumeAsFloat(unsigned int k) const -> FloatImagePointer
{
  return ToFloat(qel::ExtractComponentOfVectorImage<T, VDimension>(m_Study.image, k));
}

// Integers above 2^24 may be rounded by the conversion: 16777217 becomes 16777216.
template<class T, unsigned int VDimension>
auto
qelDWIMotionCorrection<T, VDimension>::ToFloat(const VolumeType * volume) -> FloatImagePointer
{
  return qel::ConvertVoxels<FloatImageType>(volume, [](T v) { return static_cast<float>(v); });
}

// For unsigned char, 262.4 becomes 255, -3.1 becomes 0 and 99.8 becomes 99.
template<class T, unsigned int VDimension>
auto
qelDWIMotionCorrection<T, VDimension>::FloatAsVolume(const FloatImageType * image) const -> typename VolumeType::Pointer
{
  // Interpolators may overshoot the range of T near bright edges.
  return qel::ConvertVoxels<VolumeType>(image, &qel::ClampedCast<T>);
}

template<class T, unsigned int VDimension>
int
qelDWIMotionCorrection<T, VDimension>::Execute()
{
  m_Study.LoadStudy(InputFileName);
  // Orientation precedes everything taken from the study, so that the means, the reference and the
  // moving volumes share one grid.
  m_Study.OrientStudyInAxial();
  if (ReferenceFileName.empty())
  {
    // The reference lies on the series' grid: settings it cannot take are
    // refused before anything is computed.
    this->CheckRegistrationSettings(m_Study.image->GetLargestPossibleRegion(),
                                    m_Study.image->GetLargestPossibleRegion());
  }
  this->LoadMasks();
  // DoRegistration starts every volume from the centre and translation of this transform, so it is
  // reset once, before the reference is set up.
  this->ResetInitialTransform();

  const FloatImagePointer weightedMean = ToFloat(m_Study.ComputeMeanBNonNull());

  FloatImagePointer unweightedMean;
  if (!ReferenceFileName.empty())
  {
    if (this->ReferenceIsTensorImage())
    {
      this->LoadTensorReference(weightedMean);
      std::cout << "- Computes the mean B0 used for signal simulation..." << std::endl;
      m_UnweightedMeanImage = m_Study.ComputeMeanB0();
      unweightedMean = ToFloat(m_UnweightedMeanImage);
    }
    else
    {
      this->LoadImageReference(weightedMean);
    }
  }
  else if (MeanWeightedReference)
  {
    std::cout << "- Use the mean-diffusivity image as the reference..." << std::endl;
    this->SetReferenceImage(weightedMean);
  }
  else
  {
    std::cout << "- Use the first B=0 image as the reference..." << std::endl;
    unsigned int k = 0;
    // The index test comes first to keep bValues[k] in range. The limit of 10 is inclusive:
    // b-values of 1000, 5, 0 select volume 1. A NaN is passed over, as it fails the comparison.
    while (k < m_Study.bValues.size() && !(m_Study.bValues[k] <= 10.0))
    {
      ++k;
    }
    if (k == m_Study.bValues.size())
    {
      throw itk::ExceptionObject("dti/code/qelDWIMotionCorrection", __LINE__, "No b=0 image found !", "");
    }
    this->SetReferenceImage(VolumeAsFloat(k));
  }
  // A reference read from a file may have another size than the series, so its grid can be checked
  // only now.
  this->CheckRegistrationSettings(this->GetReferenceImage()->GetLargestPossibleRegion(),
                                  m_Study.image->GetLargestPossibleRegion());
  this->ExportReference();

  // Used for its grid only; the loop asks for the reference again, since a tensor reference is
  // simulated anew for each volume.
  const FloatImageType * reference = this->GetReferenceImage();
  const unsigned int     volumes = static_cast<unsigned int>(m_Study.bValues.size());
  m_CorrectedSeries = SeriesType::New();
  m_CorrectedSeries->SetRegions(reference->GetLargestPossibleRegion());
  m_CorrectedSeries->SetOrigin(reference->GetOrigin());
  m_CorrectedSeries->SetSpacing(reference->GetSpacing());
  m_CorrectedSeries->SetDirection(reference->GetDirection());
  // The component count must be known before Allocate. A 128 x 128 x 60 grid with 65 volumes of
  // short takes 983040 x 65 x 2 = 127795200 bytes.
  m_CorrectedSeries->SetNumberOfComponentsPerPixel(volumes);
  m_CorrectedSeries->Allocate();

  // The corrected series is written with an identity measurement frame and
  // the rotations found are rotations of the world: the gradients are taken
  // from the series' measurement frame into the world first (M^-1 g).
  const qel::MeasurementFrameType frame = qel::NHDR_GetMeasurementFrame(m_Study.image->GetMetaDataDictionary(), true);
  // Done once, ahead of the loop, for both sets: gradients is rotated and written, loadedGradients
  // feeds the simulation.
  m_Study.gradients = qel::NHDR_ApplyMeasurementFrameToVectorSet(frame, m_Study.gradients);
  m_Study.loadedGradients = qel::NHDR_ApplyMeasurementFrameToVectorSet(frame, m_Study.loadedGradients);
  std::cout << "- Processing..." << std::endl;

  for (unsigned int k = 0; k < volumes; ++k)
  {
    std::cout << "------------------------" << std::endl;
    std::cout << "  Image " << k << std::endl;
    std::cout << "------------------------" << std::endl;
    // The volume comes from the uncorrected series, so each is interpolated once and errors do not
    // build up from volume to volume.
    const FloatImagePointer moving = VolumeAsFloat(k);
    if (this->IsTensorReference())
    {
      // Must precede the registration, as contrast depends on the b-value and direction of this
      // very volume.
      this->SimulateReference(unweightedMean, m_Study.bValues[k], m_Study.loadedGradients[k]);
    }
    VersorTransformType::Pointer transform;
    try
    {
      transform = this->DoRegistration(this->GetReferenceImage(), moving);
    }
    catch (const itk::ExceptionObject & e)
    {
      // Rethrown with the volume number; a single failing volume ends the run before the series is
      // written.
      throw itk::ExceptionObject("dti/code/qelDWIMotionCorrection", __LINE__, this->RegistrationFailure(k, e), "");
    }
    const FloatImagePointer resampled = this->ResampleMovingImage(this->GetReferenceImage(), moving, transform);
    qel::SetComponentOfVectorImage<T, VDimension>(m_CorrectedSeries, k, FloatAsVolume(resampled));
    // The transform maps reference points to the moving volume, so directions return by the
    // inverse: after a turn of 5 degrees about z, (1, 0, 0) becomes about (0.996, -0.087, 0).
    m_Study.gradients[k] = RotateGradient(transform, m_Study.gradients[k]);
  }

  m_Study.WriteStudyWithNewData(OutputFileName, m_CorrectedSeries, Compress);
  return 0;
}

#endif
