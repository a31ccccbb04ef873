#ifndef qelMFMUtils_h
#define qelMFMUtils_h

#include "qelVectorImageUtils.h"

#include <itkImage.h>
#include "qelImageIORegistration.h"

#include <itkImageFileReader.h>
#include <itkImageIOFactory.h>
#include <itkMacro.h>
#include <itkVectorImage.h>

#include <string>
#include <vector>

/** \file
 *  Loading the images of a multi-fascicle model: its tensor images and its
 *  fractions image. */

namespace qel
{

/** \brief Empties `tensors`, then reads every file in order and appends the
 *  image, disconnected from the reader. Read errors of ITK pass
 *  through; the images read before stay in `tensors`. */
template<class TTensorImage>
void
MFM_LoadTensors(const std::vector<std::string> & fileNames, std::vector<typename TTensorImage::Pointer> & tensors)
{
  tensors.clear();
  for (const std::string & fileName : fileNames)
  {
    auto reader = itk::ImageFileReader<TTensorImage>::New();
    reader->SetFileName(fileName);
    SelectImageIOForReading(reader.GetPointer());
    reader->Update();
    typename TTensorImage::Pointer image = reader->GetOutput();
    image->DisconnectPipeline();
    tensors.push_back(image);
  }
}

/** \brief The fractions of a multi-fascicle model as a three-dimensional
 *  vector image with one component per fascicle.
 *
 *  The file holds either a three-dimensional image of vector pixels with more
 *  than one component, or a four-dimensional scalar image whose fourth axis
 *  runs over the components. Anything else, or a file no image format
 *  recognises, raises ITK's exception. */
template<class T>
typename itk::VectorImage<T, 3>::Pointer
MFM_OpenFractionsImageAsVectorImage(const std::string & fileName)
{
  itk::ImageIOBase::Pointer io = CreateImageIO(fileName, itk::IOFileModeEnum::ReadMode);
  if (!io)
  {
    throw itk::ExceptionObject("common/include/qelMFMUtils", __LINE__,
                               "Can't make image IO for image <" + fileName + ">. Possibly an unsupported type.",
                               "Unknown");
  }
  io->SetFileName(fileName);
  io->ReadImageInformation();

  if (io->GetNumberOfDimensions() == 3 && io->GetPixelType() == itk::IOPixelEnum::VECTOR &&
      io->GetNumberOfComponents() > 1)
  {
    auto reader = itk::ImageFileReader<itk::VectorImage<T, 3>>::New();
    reader->SetFileName(fileName);
    SelectImageIOForReading(reader.GetPointer());
    reader->Update();
    return reader->GetOutput();
  }
  if (io->GetNumberOfDimensions() == 4 && io->GetPixelType() == itk::IOPixelEnum::SCALAR &&
      io->GetNumberOfComponents() == 1)
  {
    auto reader = itk::ImageFileReader<itk::Image<T, 4>>::New();
    reader->SetFileName(fileName);
    SelectImageIOForReading(reader.GetPointer());
    reader->Update();
    return ConvertNDToVectorImage<T, 4>(reader->GetOutput());
  }
  throw itk::ExceptionObject("common/include/qelMFMUtils", __LINE__,
                             "Can't open the fractions file <" + fileName + ">: Invalid pixel type", "Unknown");
}

} // namespace qel

#endif
