#ifndef qelReadImage_h
#define qelReadImage_h

#include "qelImageIORegistration.h"

#include <itkImageFileReader.h>

#include <new>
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

/** `ReadImage` for a program's input files: any failure (a missing, damaged
 *  or unsupported file, too little memory) is raised as an
 *  itk::ExceptionObject "Could not read <fileName>: <reason>". */
template<class TImage>
typename TImage::Pointer
ReadImageFile(const std::string & fileName)
{
  std::string reason;
  try
  {
    return ReadImage<TImage>(fileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    reason = e.GetDescription();
  }
  catch (const std::bad_alloc &)
  {
    reason = "not enough memory";
  }
  // The toolkit's descriptions may end in line breaks and repeat the name.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
  {
    reason.pop_back();
  }
  throw itk::ExceptionObject(__FILE__, __LINE__, "Could not read " + fileName + ": " + reason, "qel::ReadImageFile");
}

} // namespace qel

#endif
