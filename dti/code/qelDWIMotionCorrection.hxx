#ifndef qelDWIMotionCorrection_hxx
#define qelDWIMotionCorrection_hxx

#include "qelDWIMotionCorrection.h"
#include "qelNHDRFileUtils.h"
#include "qelVectorImageUtils.h"

#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>

#include <iostream>

template<class T, unsigned int VDimension>
auto
qelDWIMotionCorrection<T, VDimension>::VolumeAsFloat(unsigned int k) const -> FloatImagePointer
{
  return ToFloat(qel::ExtractComponentOfVectorImage<T, VDimension>(m_Study.image, k));
}

template<class T, unsigned int VDimension>
auto
qelDWIMotionCorrection<T, VDimension>::ToFloat(const VolumeType * volume) -> FloatImagePointer
{
  auto image = FloatImageType::New();
  image->CopyInformation(volume);
  image->SetRegions(volume->GetLargestPossibleRegion());
  image->Allocate();
  itk::ImageRegionConstIterator<VolumeType> in(volume, volume->GetLargestPossibleRegion());
  itk::ImageRegionIterator<FloatImageType>  out(image, image->GetLargestPossibleRegion());
  for (; !in.IsAtEnd(); ++in, ++out)
  {
    out.Set(static_cast<float>(in.Get()));
  }
  return image;
}

template<class T, unsigned int VDimension>
auto
qelDWIMotionCorrection<T, VDimension>::FloatAsVolume(const FloatImageType * image) const -> typename VolumeType::Pointer
{
  auto volume = VolumeType::New();
  volume->CopyInformation(image);
  volume->SetRegions(image->GetLargestPossibleRegion());
  volume->Allocate();
  itk::ImageRegionConstIterator<FloatImageType> in(image, image->GetLargestPossibleRegion());
  itk::ImageRegionIterator<VolumeType>          out(volume, volume->GetLargestPossibleRegion());
  for (; !in.IsAtEnd(); ++in, ++out)
  {
    // Interpolators may overshoot the range of T near bright edges.
    out.Set(qel::ClampedCast<T>(in.Get()));
  }
  return volume;
}

template<class T, unsigned int VDimension>
int
qelDWIMotionCorrection<T, VDimension>::Execute()
{
  m_Study.LoadStudy(InputFileName);
  m_Study.OrientStudyInAxial();
  this->LoadMasks();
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
  this->ExportReference();

  const FloatImageType * reference = this->GetReferenceImage();
  const unsigned int     volumes = static_cast<unsigned int>(m_Study.bValues.size());
  m_CorrectedSeries = SeriesType::New();
  m_CorrectedSeries->SetRegions(reference->GetLargestPossibleRegion());
  m_CorrectedSeries->SetOrigin(reference->GetOrigin());
  m_CorrectedSeries->SetSpacing(reference->GetSpacing());
  m_CorrectedSeries->SetDirection(reference->GetDirection());
  m_CorrectedSeries->SetNumberOfComponentsPerPixel(volumes);
  m_CorrectedSeries->Allocate();

  qel::NHDR_GetMeasurementFrame(m_Study.image->GetMetaDataDictionary(), true);
  std::cout << "- Processing..." << std::endl;

  for (unsigned int k = 0; k < volumes; ++k)
  {
    std::cout << "------------------------" << std::endl;
    std::cout << "  Image " << k << std::endl;
    std::cout << "------------------------" << std::endl;
    const FloatImagePointer moving = VolumeAsFloat(k);
    if (this->IsTensorReference())
    {
      this->SimulateReference(unweightedMean, m_Study.bValues[k], m_Study.loadedGradients[k]);
    }
    const VersorTransformType::Pointer transform = this->DoRegistration(this->GetReferenceImage(), moving);
    const FloatImagePointer resampled = this->ResampleMovingImage(this->GetReferenceImage(), moving, transform);
    qel::SetComponentOfVectorImage<T, VDimension>(m_CorrectedSeries, k, FloatAsVolume(resampled));
    m_Study.gradients[k] = RotateGradient(transform, m_Study.gradients[k]);
  }

  m_Study.WriteStudyWithNewData(OutputFileName, m_CorrectedSeries, Compress);
  return 0;
}

#endif
