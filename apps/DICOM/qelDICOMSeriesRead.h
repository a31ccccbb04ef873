#ifndef qelDICOMSeriesRead_h
#define qelDICOMSeriesRead_h

#include "qelConvertDICOMMOSAICBase.h"
#include "qelWriteImage.h"

#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>

#include <iostream>

#include <string>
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

/** Reads the files of a series: one file through the file reader, several
 *  through the series reader, whose list is replaced (and the reader marked
 *  modified) only when it differs. Only the header information when
 *  `informationOnly` is set. Returns the image of the reader used, which
 *  stays in its pipeline; raises the readers' exceptions. */
template<class TImage>
TImage *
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
  }
  else
  {
    reader->Update();
  }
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
