/*
 * Implements the study's loading, reorientation, averaging and writing for a sample type T. Both
 * loaders fill the image and the two lists, then require one gradient and one b-value per volume;
 * averaging relies on this when it pairs b-value j with image component j. Reorientation treats
 * each pixel as a block of bytes, so the orientation code need not be compiled per type, and then
 * reads the result in place as T. A study must hold an image before it is reoriented or averaged.
 */
#ifndef qelDWIStudy_hxx
#define qelDWIStudy_hxx

#include "qelDWIStudy.h"
#include "qelToolkitIOInstantiations.h"
#include "qelWriteImage.h"
#include "qelFileName.h"
#include "qelRobustMeanImageFilter.h"
#include "qelVectorImageUtils.h"

#include "qelImageIORegistration.h"

#include <itkImageFileReader.h>

#include <iostream>
#include <sstream>

namespace qel
{

/** A pixel container of T over a buffer that another container owns: it keeps
 *  that container alive and frees nothing itself. */
template<class T>
class ByteOwnedPixelContainer : public itk::ImportImageContainer<itk::SizeValueType, T>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ByteOwnedPixelContainer);
  using Self = ByteOwnedPixelContainer;
  using Superclass = itk::ImportImageContainer<itk::SizeValueType, T>;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  itkTypeMacro(ByteOwnedPixelContainer, ImportImageContainer);

  // The smart pointer adds a reference to the owner, so the memory lasts at least as long as this
  // container. The import pointer must be set with false for memory management, otherwise both
  // containers would free the same buffer.
  void
  SetOwner(const itk::Object * owner)
  {
    m_Owner = owner;
  }

protected:
  ByteOwnedPixelContainer() = default;
  ~ByteOwnedPixelContainer() override = default;

private:
  // Held as a plain itk::Object, so a container of bytes can own the memory behind a container of
  // T.
  itk::Object::ConstPointer m_Owner;
};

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
  // Reached only when the load succeeded. The two loaders do not set the name themselves when
  // called directly.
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
  SelectImageIOForReading(reader.GetPointer());
  reader->Update();
  image = reader->GetOutput();

  // The old values are dropped before the header's keys are interpreted, so an exception there
  // cannot leave the previous study's gradients beside the new image.
  gradients.clear();
  bValues.clear();
  nominalBValue = 0.0;
  const NHDRDiffusionKeys keys = NHDR_ReadDiffusionKeys(image->GetMetaDataDictionary(), name);
  nominalBValue = keys.NominalBValue;
  // Zero counts as missing, since the b-values are scaled from this number.
  if (nominalBValue == 0.0)
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "Nominal B-Value not found in the NHDR file", "");
  }
  // The raw list includes the unweighted entries: 65 raw gradients of which 5 are unweighted are
  // reported as 60 gradient vectors and 5 B=0.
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
  SelectImageIOForReading(reader.GetPointer());
  reader->Update();
  // The fourth dimension becomes the pixel components, one per volume. The nominal b-value is not
  // set on this path, so a fresh study keeps -1.
  image = ConvertNDToVectorImage<T, 4>(reader->GetOutput());

  ReadFSLGradientFiles(name, gradients, bValues);
  loadedGradients = gradients;
  checkVolumeCount(name);
}

template<class T>
void
DWIStudy<T>::checkVolumeCount(const std::string & name) const
{
  // The image must already be set. With 65 volumes, for example, 65 gradients and 64 b-values are
  // refused.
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
  // For 65 volumes of a two-byte type a pixel is 130 bytes, which the orientation step moves as
  // one block.
  const auto        bytesPerPixel = static_cast<unsigned int>(image->GetNumberOfComponentsPerPixel() * sizeof(T));
  const auto        oriented = OrientBytesToRAI(ByteViewOfVectorImage(image, image->GetBufferPointer(), bytesPerPixel));
  const auto &      from = *oriented;
  const std::size_t pixels = from.GetBufferedRegion().GetNumberOfPixels();

  // The oriented bytes, as pixels of T: the new image keeps their buffer
  // alive and reads it in place.
  auto container = ByteOwnedPixelContainer<T>::New();
  // The size is counted in elements of T, not in bytes. The false leaves freeing to the byte
  // container that allocated the buffer.
  container->SetImportPointer(reinterpret_cast<T *>(oriented->GetBufferPointer()),
                              pixels * image->GetNumberOfComponentsPerPixel(), false);
  // Without this reference the buffer would be freed when the local byte image goes out of scope,
  // leaving the study's image with a dangling pointer.
  container->SetOwner(oriented->GetPixelContainer());
  auto result = ImageType::New();
  // Regions and geometry come from the oriented image, because reorienting can permute or flip the
  // axes.
  result->SetLargestPossibleRegion(from.GetLargestPossibleRegion());
  result->SetBufferedRegion(from.GetBufferedRegion());
  result->SetRequestedRegion(from.GetRequestedRegion());
  result->SetSpacing(from.GetSpacing());
  result->SetOrigin(from.GetOrigin());
  result->SetDirection(from.GetDirection());
  result->SetMetaDataDictionary(from.GetMetaDataDictionary());
  // This count comes from the old image: the oriented one counts bytes, 130 instead of 65 in the
  // example above.
  result->SetNumberOfComponentsPerPixel(image->GetNumberOfComponentsPerPixel());
  result->SetPixelContainer(container);
  image = result;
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
  // Filter inputs are numbered without gaps, apart from the volume index. With b-values 0, 1000,
  // 0, 1000 the unweighted mean takes volumes 0 and 2 as inputs 0 and 1. The comparison with 0 is
  // exact, so a volume with b-value 5 counts as weighted.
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
  // The conversion to a smart pointer takes a reference before the local filter is destroyed,
  // which keeps the output alive for the caller.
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
  // The current gradients are written, not the loaded copy, so changes made by callers reach the
  // file. The study's own image is not replaced by the data, and the file name changes only once
  // the write has returned.
  NHDR_WriteFromVectorImage<T, 3>(data, gradients, bValues, name, compress, "");
  fileName = name;
}

} // namespace qel

/** What the library compiles for the sample type T: the study and the robust
 *  mean filter the diffusion programs share with it, declared extern in their
 *  headers. ITK's reader and writer of T have units of their own
 *  (QEL_TOOLKIT_IO_INSTANTIATIONS). */
#define QEL_DWI_STUDY_INSTANTIATIONS(T)                                                                                \
  template class qel::DWIStudy<T>;                                                                                     \
  template class qel::RobustMeanImageFilter<itk::Image<T, 3>, itk::Image<T, 3>>

#endif
