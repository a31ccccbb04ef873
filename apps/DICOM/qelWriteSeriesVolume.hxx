/*
 * Reads the named files of a series into one three-dimensional image with samples of type T and
 * writes it to fileName. The series reader and the single-file reader are given the same GDCM
 * image IO.
 */
#ifndef qelWriteSeriesVolume_hxx
#define qelWriteSeriesVolume_hxx

#include "qelConvertDICOMWorkers.h"
#include "qelDICOMSeriesRead.h"
#include "qelWriteImage.h"

#include <itkGDCMImageIO.h>

namespace qel
{

template<class T>
void
WriteSeriesVolume(const std::vector<std::string> & names, const std::string & fileName)
{
  using ImageType = itk::Image<T, 3>;
  auto io = itk::GDCMImageIO::New();
  auto seriesReader = NewSeriesReader<ImageType>(io);
  auto fileReader = itk::ImageFileReader<ImageType>::New();
  fileReader->SetImageIO(io);
  WriteImage<ImageType>(ReadSeriesFiles<ImageType>(fileReader, seriesReader, names, false), fileName, false);
}

} // namespace qel

#endif
