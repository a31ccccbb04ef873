#ifndef qelReadImage_h
#define qelReadImage_h

#include "qelImageIORegistration.h"

#include <itkImageFileReader.h>
#include <itkImageIOFactory.h>

#include <string>
#include <type_traits>

namespace qel
{

/** Reads a whole image file through the system's image formats; the image
 *  lives on without its reader. Errors are the reader's exceptions. */
template<class TImage>
typename TImage::Pointer
ReadImage(const std::string & fileName)
{
  RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetFileName(fileName);
  reader->Update();
  typename TImage::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();
  return image;
}

/** Why the header of an image file does not fit the image type TImage: it
 *  must have the type's number of dimensions (a file of fewer dimensions
 *  would be padded by the reader) and, for scalar pixels, one value per
 *  voxel. Empty when it fits, and when the header cannot be read (the reader
 *  reports that). `what` names the file: "Error. The <what> <fileName> must
 *  be 3-dimensional (it has 2 dimensions)." or "... must hold one value per
 *  voxel (it holds 6)." */
template<class TImage>
std::string
ImageFileShapeError(const std::string & fileName, const std::string & what)
{
  RegisterImageIOFactories();
  itk::ImageIOBase::Pointer io =
    itk::ImageIOFactory::CreateImageIO(fileName.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  if (!io)
  {
    return std::string();
  }
  try
  {
    io->SetFileName(fileName);
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    return std::string();
  }
  const unsigned int dimensions = io->GetNumberOfDimensions();
  const unsigned int components = io->GetNumberOfComponents();
  if (dimensions != TImage::ImageDimension)
  {
    return "Error. The " + what + " <" + fileName + "> must be " + std::to_string(TImage::ImageDimension) +
           "-dimensional (it has " + std::to_string(dimensions) + (dimensions == 1 ? " dimension)." : " dimensions).");
  }
  if (std::is_arithmetic<typename TImage::PixelType>::value && components != 1)
  {
    return "Error. The " + what + " <" + fileName + "> must hold one value per voxel (it holds " +
           std::to_string(components) + ").";
  }
  return std::string();
}

/** Reads a whole image file, as `ReadImage`, after `ImageFileShapeError` has
 *  found nothing; raises itk::ExceptionObject with its text otherwise. */
template<class TImage>
typename TImage::Pointer
ReadImageOfShape(const std::string & fileName, const std::string & what)
{
  const std::string error = ImageFileShapeError<TImage>(fileName, what);
  if (!error.empty())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, error, "ReadImageOfShape");
  }
  return ReadImage<TImage>(fileName);
}

} // namespace qel

#endif
