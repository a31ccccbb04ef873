// Prints the patient and study attributes of one DICOM file, a fixed list of
// acquisition attributes and any attributes named on the command line
// ("gggg|eeee", lower-case hexadecimal digits; private attributes under the
// numbers the file stores them with, as dcmdump lists them).

#include "qelCommandLine.h"
#include "qelDICOMFile.h"
#include "qelDICOMLayoutCheck.h"
#include "qelDICOMLibraryGuard.h"

#include <itkGDCMImageIO.h>
#include <itkImageFileReader.h>
#include <itkMetaDataObject.h>

#include <iostream>
#include <string>

namespace
{

// A dictionary value up to its first NUL; false when absent, `isText` false
// when it holds no text.
bool
lookUp(const itk::MetaDataDictionary & dictionary, const std::string & key, std::string & value, bool & isText)
{
  // On a missing key neither value nor isText is touched, so the callers initialise both.
  if (!dictionary.HasKey(key))
  {
    return false;
  }
  // The call gives false when the entry is stored as another type than a string. The function
  // still returns true then, and the callers print nothing at all for that attribute: neither a
  // value nor a "not found" line.
  isText = itk::ExposeMetaData<std::string>(dictionary, key, value);
  value = qel::UpToNul(value);
  return true;
}

} // namespace

// Reads the file once and prints three groups from the same GDCM reader object: the patient and
// study values through its getters, then the fixed attributes and the requested ones through its
// metadata dictionary. An attribute that is missing does not change the exit status, which is 1
// only for a missing file argument or a file that cannot be read.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "DicomFile [tag]*",
                   "Prints the patient and study attributes of one DICOM file (name, ID, sex, age, study description\n"
                   "and date, modality, manufacturer, institution, model), then its Series Description, Series\n"
                   "Number, Sequence Name, Slice Thickness, Rows, Columns, Image Position (Patient), Image\n"
                   "Orientation (Patient) and Pixel Spacing, then each attribute named by a further argument.\n"
                   "\n"
                   "  DicomFile  the DICOM file to read (no default).\n"
                   "  tag        an attribute to print, as group|element in lower-case hexadecimal (0020|0013);\n"
                   "             private attributes under the numbers the file stores them with (0019|100c, as\n"
                   "             dcmdump lists them); none by default.\n"
                   "\n"
                   "An attribute the file lacks is reported as not found. Ends with status 1 when the file cannot be\n"
                   "read.\n");
    return 0;
  }
  if (argc < 2)
  {
    std::cerr << "Usage: " << argv[0] << " DicomFile "
              << "[tag]*" << std::endl;
    return 1;
  }
  qel::ReportDICOMLibraryStops();
  using ImageType = itk::Image<short, 3>;
  // The pixel values are not used; the read serves to fill the header fields and the dictionary of
  // io.
  auto reader = itk::ImageFileReader<ImageType>::New();
  auto io = itk::GDCMImageIO::New();
  // Private attributes too, for the attributes named on the command line.
  io->LoadPrivateTagsOn();
  // Naming the reader object here skips ITK's search for a suitable one and leaves io at hand for
  // the queries below.
  reader->SetImageIO(io);
  reader->SetFileName(argv[1]);
  std::string damaged;
  // The lengths are checked before the ITK reader runs; on failure, damaged holds the text for the
  // message.
  if (!qel::DICOMFileLengthsFit(argv[1], damaged))
  {
    std::cerr << "Could not read " << damaged << std::endl;
    return 1;
  }
  try
  {
    reader->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << e << std::endl;
    return 1;
  }

  using Getter = void (itk::GDCMImageIO::*)(char *, size_t);
  // The getters share one signature, so a table of member pointers can drive the loop below. The
  // order of the rows is the order of the printed lines, and a further attribute needs only a new
  // row.
  const struct
  {
    Getter       get;
    const char * label;
  } patient[] = { { &itk::GDCMImageIO::GetPatientName, "Patient Name : " },
                  { &itk::GDCMImageIO::GetPatientID, "Patient ID   : " },
                  { &itk::GDCMImageIO::GetPatientSex, "Patient Sex  : " },
                  { &itk::GDCMImageIO::GetPatientAge, "Patient Age  : " },
                  { &itk::GDCMImageIO::GetStudyDescription, "Study Description : " },
                  { &itk::GDCMImageIO::GetStudyDate, "Study Date   : " },
                  { &itk::GDCMImageIO::GetModality, "Modality     : " },
                  { &itk::GDCMImageIO::GetManufacturer, "Manufacturer : " },
                  { &itk::GDCMImageIO::GetInstitution, "Institution  : " },
                  { &itk::GDCMImageIO::GetModel, "Model        : " } };
  for (const auto & p : patient)
  {
    // One byte kept back for the end of the text, whatever the value's length.
    char buffer[2048] = {};
    ((*io).*(p.get))(buffer, sizeof(buffer) - 1);
    // The buffer is zeroed anew for each row, so no text of an earlier attribute can show up here.
    // The getter is told of 2047 of the 2048 bytes, which leaves the last one zero.
    std::cout << p.label << buffer << std::endl;
  }

  // A reference into io, valid as long as io lives, which is to the end of main.
  const itk::MetaDataDictionary & dictionary = io->GetMetaDataDictionary();
  // Keys are compared as exact strings, so the hexadecimal digits have to be lower case:
  // "0008|103e" matches where "0008|103E" would not.
  const struct
  {
    const char * key;
    const char * label;
  } fixed[] = { { "0008|103e", "Series Description " },
                { "0020|0011", "Series Number " },
                { "0018|0024", "Sequence Name " },
                { "0018|0050", "Slice Thickness " },
                { "0028|0010", "Number of Rows " },
                { "0028|0011", "Number of Columns " },
                { "0020|0032", "Image Position (Patient)" },
                { "0020|0037", "Image Orientation (Patient)" },
                { "0028|0030", "Pixel Spacing" } };
  for (const auto & f : fixed)
  {
    std::string value;
    bool        isText = false;
    if (!lookUp(dictionary, f.key, value, isText))
    {
      // A missing fixed attribute is reported on the error stream, whereas a missing one from the
      // command line is reported on standard output below.
      std::cerr << "Value for tag " << f.label << " " << f.key << " not found in the DICOM header" << std::endl;
    }
    else if (isText)
    {
      std::cout << f.label << " (" << f.key << ") "
                << " : " << value << std::endl;
    }
  }
  // Requested attributes begin at the third entry of argv, after the program and file names. They
  // are printed in the order given, and one named twice is printed twice.
  for (int i = 2; i < argc; ++i)
  {
    const std::string key = argv[i];
    std::string       value;
    bool              isText = false;
    if (!lookUp(dictionary, key, value, isText))
    {
      std::cout << "tag " << key << " not found." << std::endl;
    }
    else if (isText)
    {
      std::cout << "tag (" << key << ") "
                << " : " << value << std::endl;
    }
  }
  return 0;
}
