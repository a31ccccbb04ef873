// Lists the text attributes of the first DICOM series of a directory, as the
// DICOM image IO reports them ("gggg|eeee = value"), then the patient's name.

#include "qelCommandLine.h"
#include "qelDICOMFile.h"
#include "qelDICOMLibraryGuard.h"
#include "qelDICOMSeriesFileNames.h"

#include <itkGDCMImageIO.h>
#include <itkImageSeriesReader.h>
#include <itkMetaDataObject.h>

#include <iostream>
#include <string>

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "DicomDirectory",
                   "Lists the text attributes of the first DICOM series found in a directory (its subdirectories are\n"
                   "not scanned), as the DICOM image reader reports them for the series' last file, one\n"
                   "\"gggg|eeee = value\" line each, then the patient's name.\n"
                   "\n"
                   "  DicomDirectory  the directory to scan (no default).\n"
                   "\n"
                   "Ends with status 1 when the directory holds no DICOM series or the series cannot be read.\n");
    return 0;
  }
  if (argc < 2)
  {
    std::cerr << "Usage: " << argv[0] << " DicomDirectory " << std::endl;
    return 1;
  }
  qel::ReportDICOMLibraryStops();
  using ImageType = itk::Image<short, 3>;
  auto reader = itk::ImageSeriesReader<ImageType>::New();
  auto io = itk::GDCMImageIO::New();
  reader->SetImageIO(io);
  // ITK's generator's series with its defaults; files whose elements
  // run past their end are left out with a warning.
  auto generator = qel::DICOMSeriesFileNames::New();
  try
  {
    generator->SetInputDirectory(argv[1]);
    const auto names = generator->GetInputFileNames();
    if (names.empty())
    {
      std::cout << "No DICOM series were identified in directory " << argv[1] << std::endl;
      return 1;
    }
    if (reader->GetFileNames() != names)
    {
      reader->SetFileNames(names);
    }
    reader->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << e << std::endl;
    return 1;
  }

  // The dictionary holds what the last file read holds.
  const itk::MetaDataDictionary & dictionary = io->GetMetaDataDictionary();
  for (auto it = dictionary.Begin(); it != dictionary.End(); ++it)
  {
    const auto * entry = dynamic_cast<const itk::MetaDataObject<std::string> *>(it->second.GetPointer());
    if (entry != nullptr)
    {
      std::cout << it->first << " = " << qel::UpToNul(entry->GetMetaDataObjectValue()) << std::endl;
    }
  }
  const std::string key = "0010|0010";
  std::string       name;
  if (itk::ExposeMetaData<std::string>(dictionary, key, name))
  {
    std::cout << "Patient's Name (" << key << ") "
              << " is: " << qel::UpToNul(name) << std::endl;
  }
  else
  {
    std::cerr << "Tag " << key << " not found in the DICOM header" << std::endl;
  }
  return 0;
}
