#ifndef qelDICOMSeriesRead_h
#define qelDICOMSeriesRead_h

#include "qelConvertDICOMMOSAICBase.h"
#include "qelDICOMSlicePixels.h"
#include "qelHugePages.h"
#include "qelWriteImage.h"

#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>
#include <itkMath.h>
#include <itkMetaDataObject.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

namespace qel
{

/** A series reader through `io` that keeps no copy of every file's
 *  attributes (the converters use the image IO's own, those of the last file
 *  read). */
template<class TImage>
typename itk::ImageSeriesReader<TImage>::Pointer
NewSeriesReader(itk::ImageIOBase * io)
{
  auto reader = itk::ImageSeriesReader<TImage>::New();
  reader->SetImageIO(io);
  reader->MetaDataDictionaryArrayUpdateOff();
  return reader;
}

/** Reads the pixels of a series of two or more single-frame files whose
 *  output information the series reader holds, each file parsed once
 *  (`ReadDICOMSlicePixels`), into a fresh image with that information: the
 *  same volume the series reader's update gives. Null when a file does not
 *  fit that path or the slices are not evenly spaced (the series reader then
 *  reads the series and reports what it finds). */
template<class TImage>
typename TImage::Pointer
ReadSeriesSlices(itk::ImageSeriesReader<TImage> * seriesReader, const std::vector<std::string> & names)
{
  using PixelType = typename TImage::PixelType;
  const TImage * information = seriesReader->GetOutput();
  const auto     size = information->GetLargestPossibleRegion().GetSize();
  if (TImage::ImageDimension != 3 || size[2] != names.size())
  {
    return nullptr;
  }
  auto image = TImage::New();
  image->CopyInformation(information);
  image->SetRegions(information->GetLargestPossibleRegion());
  image->Allocate();
  const size_t slicePixels = size[0] * size[1];
  // Each slice is copied in as its file is decoded: the volume's first
  // writes fault its pages in, a few hundred of 2 MiB instead of one per
  // 4 KiB.
  AdviseHugePages(image->GetBufferPointer(), slicePixels * names.size() * sizeof(PixelType));
  const auto                          component = itk::ImageIOBase::MapPixelType<PixelType>::CType;
  std::vector<itk::Vector<double, 3>> origins(names.size());
  for (size_t i = 0; i < names.size(); ++i)
  {
    if (!ReadDICOMSlicePixels(names[i], component, size[0], size[1], image->GetBufferPointer() + i * slicePixels,
                              origins[i].GetDataPointer()))
    {
      return nullptr;
    }
  }
  // The series reader's check of the slice positions against its spacing,
  // made when the first and last slices lie apart: the largest deviation is
  // kept with the volume; beyond the reader's threshold the reader reads the
  // series itself (and warns).
  const double spacing = information->GetSpacing()[2];
  double       maximumDeviation = 0.0;
  if (!itk::Math::AlmostEquals((origins.back() - origins.front()).GetNorm(), 0.0))
  {
    for (size_t i = 1; i < origins.size(); ++i)
    {
      const double step = (origins[i] - origins[i - 1]).GetNorm();
      if (!itk::Math::AlmostEquals(step, spacing))
      {
        maximumDeviation = std::max(maximumDeviation, itk::Math::abs(spacing - step));
      }
    }
  }
  if (maximumDeviation > seriesReader->GetSpacingWarningRelThreshold() * spacing)
  {
    return nullptr;
  }
  if (maximumDeviation > 0.0)
  {
    itk::EncapsulateMetaData<double>(image->GetMetaDataDictionary(), "ITK_non_uniform_sampling_deviation",
                                     maximumDeviation);
  }
  return image;
}

/** Reads the files of a series: one file through the file reader, several
 *  through the series reader, whose list is replaced (and the reader marked
 *  modified) only when it differs. Only the header information when
 *  `informationOnly` is set; the image then stays in its reader's pipeline.
 *  The pixels of several files of scalar samples are read file by file
 *  (`ReadSeriesSlices`) where they can be, else by the series reader.
 *  Raises the readers' exceptions. */
template<class TImage>
typename TImage::Pointer
ReadSeriesFiles(itk::ImageFileReader<TImage> * fileReader, itk::ImageSeriesReader<TImage> * seriesReader,
                const std::vector<std::string> & names, bool informationOnly)
{
  itk::ImageSource<TImage> * reader = seriesReader;
  if (names.size() == 1)
  {
    fileReader->SetFileName(names.front());
    reader = fileReader;
  }
  else if (seriesReader->GetFileNames() != names)
  {
    seriesReader->SetFileNames(names);
    seriesReader->Modified();
  }
  if (informationOnly)
  {
    reader->UpdateOutputInformation();
    return reader->GetOutput();
  }
  if constexpr (std::is_arithmetic<typename TImage::PixelType>::value)
  {
    if (reader == seriesReader)
    {
      reader->UpdateOutputInformation();
      if (typename TImage::Pointer image = ReadSeriesSlices<TImage>(seriesReader, names))
      {
        return image;
      }
    }
  }
  reader->Update();
  return reader->GetOutput();
}

/** Writes a converted volume, uncompressed, under a name the worker claims
 *  for this run. On failure prints the exception and "Exception in <which>
 *  exception handler : writing the file failed." and returns false. */
template<class TImage>
bool
WriteConvertedVolume(qelConvertDICOMMOSAICBase & worker, const TImage * image, const std::string & fileName,
                     const char * which)
{
  try
  {
    worker.ClaimOutput(fileName);
    WriteImage<TImage>(image, fileName, false);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << e << std::endl
              << "Exception in " << which << " exception handler : writing the file failed." << std::endl;
    return false;
  }
  return true;
}

} // namespace qel

#endif
