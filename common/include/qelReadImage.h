#ifndef qelReadImage_h
#define qelReadImage_h

#include "qelImageIORegistration.h"

#include <itkImageFileReader.h>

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
  SelectImageIOForReading(reader.GetPointer());
  reader->Update();
  typename TImage::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();
  return image;
}

} // namespace qel

#endif
