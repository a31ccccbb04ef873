#ifndef qelWriteImage_h
#define qelWriteImage_h

#include "qelImageIORegistration.h"
#include "qelOutputFile.h"

#include <itkImageFileWriter.h>

#include <string>

namespace qel
{

/** Writes an image to `path` through the registered image formats and checks
 *  that the file holds all its data. `path` is a file of an `OutputFile`
 *  (its own path, or one of `GetPathFor`) that becomes `reportedName`; errors,
 *  ITK's own included, are raised as itk::ExceptionObject
 *  "Could not write <reportedName>: ...". */
template<class TImage>
void
WriteImageFile(const TImage * image, const std::string & path, const std::string & reportedName, bool useCompression)
{
  RegisterImageIOFactories();
  auto writer = itk::ImageFileWriter<TImage>::New();
  writer->SetInput(image);
  writer->SetFileName(path);
  SelectImageIOForWriting(writer.GetPointer());
  writer->SetUseCompression(useCompression);
  try
  {
    writer->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::string reason = e.GetDescription();
    for (size_t at = reason.find(path); at != std::string::npos; at = reason.find(path, at + reportedName.size()))
    {
      reason.replace(at, path.size(), reportedName);
    }
    RaiseWriteError(reportedName, reason);
  }
  VerifyImageFile(path, reportedName);
}

/** Writes an image through the registered image formats, all or nothing (see
 *  `OutputFile`): the file is written beside the target, checked to hold all
 *  its data, then put in place. Raises itk::ExceptionObject
 *  "Could not write <fileName>: ..." on any failure, ITK's own errors
 *  included; the target is then left as it was. */
template<class TImage>
void
WriteImage(const TImage * image, const std::string & fileName, bool useCompression = false)
{
  OutputFile out(fileName);
  WriteImageFile(image, out.GetPath(), fileName, useCompression);
  out.Commit();
}

// Instantiated in the library for scalar volumes of the ten component types.
extern template void
WriteImageFile(const itk::Image<char, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<char, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<unsigned char, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<unsigned char, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<short, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<short, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<unsigned short, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<unsigned short, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<int, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<int, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<unsigned int, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<unsigned int, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<long, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<long, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<unsigned long, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<unsigned long, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<float, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<float, 3> *, const std::string &, bool);
extern template void
WriteImageFile(const itk::Image<double, 3> *, const std::string &, const std::string &, bool);
extern template void
WriteImage(const itk::Image<double, 3> *, const std::string &, bool);

} // namespace qel

#endif
