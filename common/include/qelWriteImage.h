#ifndef qelWriteImage_h
#define qelWriteImage_h

#include "qelImageIORegistration.h"
#include "qelOutputFile.h"

#include <itkImageFileWriter.h>

#include <string>

namespace qel
{

/** Writes an image through the system's image formats, all or nothing (see
 *  `OutputFile`): the file is written beside the target, checked to hold all
 *  its data, then put in place. Raises itk::ExceptionObject
 *  "Could not write <fileName>: ..." on any failure, the toolkit's own errors
 *  included; the target is then left as it was. */
template<class TImage>
void
WriteImage(const TImage * image, const std::string & fileName, bool useCompression = false)
{
  RegisterImageIOFactories();
  OutputFile out(fileName);
  auto       writer = itk::ImageFileWriter<TImage>::New();
  writer->SetInput(image);
  writer->SetFileName(out.GetPath());
  SelectImageIOForWriting(writer.GetPointer());
  writer->SetUseCompression(useCompression);
  try
  {
    writer->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    out.Fail(e.GetDescription());
  }
  VerifyImageFile(out.GetPath(), fileName);
  out.Commit();
}

} // namespace qel

#endif
