#ifndef qelReadImage_h
#define qelReadImage_h

#include "qelImageIORegistration.h"

#include <itkImageFileReader.h>
#include <itkPixelTraits.h>

#include <string>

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

/** Raises itk::ExceptionObject when the image file `fileName`, whose header
 *  `io` has read, holds more than an image of `dimension` dimensions with
 *  `components` components per pixel can take: a pixel of more components,
 *  or a further dimension of more than one voxel. The toolkit's reader would
 *  keep a mix of the components, or the first volume, without notice. */
void
CheckImageFileFits(const itk::ImageIOBase & io, const std::string & fileName, unsigned int dimension,
                   unsigned int components);

/** Reads a whole image file as `ReadImage` does, after `CheckImageFileFits`
 *  for the image type: a file of more components or dimensions is refused
 *  with an itk::ExceptionObject instead of being cut down. */
template<class TImage>
typename TImage::Pointer
ReadImageWithoutLoss(const std::string & fileName)
{
  RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetFileName(fileName);
  reader->UpdateOutputInformation();
  CheckImageFileFits(*reader->GetImageIO(), fileName, TImage::ImageDimension,
                     itk::PixelTraits<typename TImage::PixelType>::Dimension);
  reader->Update();
  typename TImage::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();
  return image;
}

} // namespace qel

#endif
