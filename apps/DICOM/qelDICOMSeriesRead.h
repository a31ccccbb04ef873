#ifndef qelDICOMSeriesRead_h
#define qelDICOMSeriesRead_h

#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>

#include <string>
#include <vector>

namespace qel
{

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

} // namespace qel

#endif
