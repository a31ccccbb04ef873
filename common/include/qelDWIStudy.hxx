#ifndef qelDWIStudy_hxx
#define qelDWIStudy_hxx

#include "qelDWIStudy.h"
#include "qelFileName.h"
#include "qelRobustMeanImageFilter.h"
#include "qelVectorImageUtils.h"

#include <itkImageFileReader.h>
#include <itkOrientImageFilter.h>

#include <iostream>
#include <sstream>

namespace qel
{

template<class T>
void
DWIStudy<T>::LoadStudy(const std::string & name)
{
  const std::string extension = FileName(name).getExtension();
  if (extension == "nhdr")
  {
    LoadNHDRStudy(name);
  }
  else if (extension == "nii" || extension == "nii.gz" || extension == "hdr")
  {
    LoadFSLStudy(name);
  }
  else
  {
    throw itk::ExceptionObject(
      __FILE__, __LINE__, "Error while opening " + name + ".\nDon't know how to open a '" + extension + "' DWI study",
      "");
  }
  fileName = name;
}

template<class T>
void
DWIStudy<T>::LoadNHDRStudy(const std::string & name)
{
  std::cout << "- Loading the DWI file <" << name << ">..." << std::endl;
  NHDR_CheckDetachedHeader(name);
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(name);
  reader->Update();
  image = reader->GetOutput();

  gradients.clear();
  bValues.clear();
  nominalBValue = 0.0;
  const NHDRDiffusionKeys keys = NHDR_ReadDiffusionKeys(image->GetMetaDataDictionary(), name);
  nominalBValue = keys.NominalBValue;
  if (nominalBValue == 0.0)
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "Nominal B-Value not found in the NHDR file", "");
  }
  std::cout << "  - Found " << keys.RawGradients.size() - keys.Unweighted << " gradient vectors, " << keys.Unweighted
            << " B=0 and a nominal B-value of " << nominalBValue << "." << std::endl;
  NHDR_UnitGradientsAndBValues(keys, true, gradients, bValues);
  checkVolumeCount(name);
  loadedGradients = gradients;
}

template<class T>
void
DWIStudy<T>::LoadFSLStudy(const std::string & name)
{
  std::cout << "- Loading the DWI file <" << name << ">..." << std::endl;
  auto reader = itk::ImageFileReader<itk::Image<T, 4>>::New();
  reader->SetFileName(name);
  reader->Update();
  image = ConvertNDToVectorImage<T, 4>(reader->GetOutput());

  ReadFSLGradientFiles(name, gradients, bValues);
  loadedGradients = gradients;
  checkVolumeCount(name);
}

template<class T>
void
DWIStudy<T>::checkVolumeCount(const std::string & name) const
{
  const unsigned int volumes = image->GetNumberOfComponentsPerPixel();
  if (gradients.size() != volumes || bValues.size() != volumes)
  {
    std::ostringstream message;
    message << "Error. The DWI file <" << name << "> holds " << volumes << " volumes but " << gradients.size()
            << " gradient vectors and " << bValues.size() << " b-values.";
    throw itk::ExceptionObject(__FILE__, __LINE__, message.str(), "");
  }
}

template<class T>
void
DWIStudy<T>::string2vector(const std::string & text, std::vector<double> & values)
{
  SplitNumbers(text, values);
}

template<class T>
void
DWIStudy<T>::OrientStudyInAxial()
{
  std::cout << "  - Orient the study to axial..." << std::endl;
  auto orienter = itk::OrientImageFilter<ImageType, ImageType>::New();
  orienter->SetInput(image);
  orienter->UseImageDirectionOn();
  orienter->SetDesiredCoordinateOrientation(itk::SpatialOrientation::ITK_COORDINATE_ORIENTATION_RAI);
  orienter->Update();
  typename ImageType::Pointer oriented = orienter->GetOutput();
  oriented->DisconnectPipeline();
  image = oriented;
}

template<class T>
typename DWIStudy<T>::ScalarImageType::Pointer
DWIStudy<T>::computeRobustMean(bool unweighted)
{
  std::cout << (unweighted ? "- Extract the B=0 images..." : "- Extract the B!=0 images...") << std::endl;
  auto filter = RobustMeanImageFilter<ScalarImageType, ScalarImageType>::New();
  if (!unweighted)
  {
    filter->SetShowTaskProgress(false);
  }
  unsigned int inputs = 0;
  for (size_t j = 0; j < bValues.size(); ++j)
  {
    // A NaN b-value is not equal to 0.
    if ((bValues[j] == 0.0) == unweighted)
    {
      filter->SetInput(inputs++, ExtractComponentOfVectorImage<T, 3>(image, static_cast<int>(j)));
    }
  }
  if (inputs == 0)
  {
    throw itk::ExceptionObject(__FILE__, __LINE__,
                               unweighted ? "ERROR. No null b-value found" : "ERROR. No non-null b-value found", "");
  }
  filter->Update();
  std::cout << std::endl;
  return filter->GetOutput();
}

template<class T>
typename DWIStudy<T>::ScalarImageType::Pointer
DWIStudy<T>::ComputeMeanB0()
{
  return computeRobustMean(true);
}

template<class T>
typename DWIStudy<T>::ScalarImageType::Pointer
DWIStudy<T>::ComputeMeanBNonNull()
{
  return computeRobustMean(false);
}

template<class T>
void
DWIStudy<T>::WriteStudyWithNewData(const std::string & name, const typename ImageType::Pointer & data, bool compress)
{
  NHDR_WriteFromVectorImage<T, 3>(data, gradients, bValues, name, compress, "");
  fileName = name;
}

} // namespace qel

#endif
