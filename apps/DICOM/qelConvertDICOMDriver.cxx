/*
 * Takes a DICOM conversion from the command line to the exit status. After the options are
 * checked, one name generator scans the input directory; each series is then probed for its
 * component type, given a worker of that type and converted. The workers share the generator and
 * the set of written file names. Their diffusion records gather across series and reach the header
 * stage only after the last one, because the first failure ends the run with status 1.
 */
#include "qelConvertDICOMDriver.h"

#include "qelCommandLine.h"
#include "qelConvertDICOMWorkers.h"
#include "qelDICOMFile.h"
#include "qelDICOMLibraryGuard.h"
#include "qelDICOMSeriesRead.h"
#include "qelDiffusionHeaderStage.h"
#include "qelImageIORegistration.h"
#include "qelInstantiator.h"
#include "qelVersion.h"

#include <itkGDCMImageIO.h>
#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>

#include <tclap/CmdLine.h>

#include <cctype>
#include <iostream>
#include <memory>

#ifdef __GLIBC__
#  include <malloc.h>
#endif

namespace qel
{

namespace
{

const char * const description =
  "Mervale program to convert from DICOM format. Some useful tags to restrict the set of images included in a "
  "volume are: Series Number 0020|0011, Series Date 0008|0021, Series Time 0008|0031, Series Description "
  "0008|103e, Echo Number 0018|0086, Instance Number 0020|0013, Rescale Intercept 0028|1052 and Rescale Slope "
  "0028|1053. The volumes (and, for diffusion series, the NRRD diffusion headers listing them) are written into "
  "the current folder, their names starting with \"out\", unless -p gives another prefix.";

// The value of a boolean option: a whole number, 0 for off and any other for
// on, read whole (blanks around it aside), so that an empty value, "1.5" or
// "-1" is refused rather than taken as the default, as 1 or as a huge count.
struct BooleanIndicator
{
  using ValueCategory = TCLAP::StringLike;

  // Being implicit, this constructor lets the options below give their defaults as plain 0 or 1.
  BooleanIndicator(unsigned int v = 0)
    : value(v)
  {
  }

  // TCLAP assigns the argument's whole text through this operator because the type is declared
  // StringLike; the exception thrown here becomes its usual usage error.
  BooleanIndicator &
  operator=(const std::string & text)
  {
    int v = 0;
    if (!ParseWholeNumber(text.c_str(), v) || v < 0)
    {
      throw TCLAP::ArgParseException("Couldn't read argument value from string '" + text + "'");
    }
    value = static_cast<unsigned int>(v);
    return *this;
  }

  bool
  On() const
  {
    return value != 0;
  }

  unsigned int value;
};

// A restriction tag must read as group|element in hexadecimal.
bool
isTagText(const std::string & text)
{
  // The text is split at the first bar, and each side needs one to four hexadecimal digits:
  // 0020|0011 and 20|11 pass, while 0020|0011|1 fails because its second part is too long.
  const size_t bar = text.find('|');
  const auto   hex = [](const std::string & part)
  {
    if (part.empty() || part.size() > 4)
    {
      return false;
    }
    for (const char c : part)
    {
      // The cast matters because isxdigit is undefined for negative values, which a plain char can
      // hold.
      if (!std::isxdigit(static_cast<unsigned char>(c)))
      {
        return false;
      }
    }
    return true;
  };
  // The test for npos has to come first: without a bar both substr calls would return the whole
  // text, and "20" would pass as group and element alike.
  return bar != std::string::npos && hex(text.substr(0, bar)) && hex(text.substr(bar + 1));
}

} // namespace

int
RunDICOMConverter(int argc, char * argv[], const DICOMConverterProgram & program)
{
  using BooleanArg = TCLAP::ValueArg<BooleanIndicator>;
  // Each option registers itself with cmd on construction, so cmd comes first and has to outlive
  // them all.
  TCLAP::CmdLine               cmd(description, ' ', qel::VersionText);
  TCLAP::ValueArg<std::string> dicomDirectory(
    "d", "dicomDir", "Input DICOM Directory Name (with -c 1, the default, its subdirectories are scanned too)", true,
    "/dev/null", "file name", cmd);
  TCLAP::ValueArg<std::string> outputPrefix(
    "p", "outputPrefix",
    "Output Prefix to File Name, put before every volume and header name (default out: the files are written "
    "into the current folder as out...; a prefix naming a folder, which must exist, ends in \"/\")",
    false, "out", "file name", cmd);
  TCLAP::ValueArg<std::string> outputSuffix(
    "s", "outputSuffix",
    "Output Suffix to File Name, whose extension chooses the volumes' format (default .nrrd; only .nrrd and .nii "
    "volumes can be listed in a diffusion header)",
    false, ".nrrd", "file name extension", cmd);
  TCLAP::ValueArg<std::string> seriesName(
    "n", "seriesName", "Identifier for a particular series, as the run prints it (default: every series found)", false,
    "", "DICOM series identifier string", cmd);
  BooleanArg processOtherData(
    "o", "processOtherData",
    "Process and convert other (i.e. non-MOSAIC) data: with 0 only multi-frame mosaics and the series of the "
    "manufacturers whose diffusion attributes are read (SIEMENS, PHILIPS) are written (default 1: on)",
    false, 1, "Boolean indicator", cmd);
  BooleanArg recursive("c", "recursiveConversion",
                       "Convert input directory and all subdirectories (default 1: on; 0 scans the directory alone)",
                       false, 1, "Boolean indicator", cmd);
  BooleanArg fMRI("f", "fMRI", std::string(program.fMRIHelp) + program.fMRIDefault, false, 0, "Boolean indicator", cmd);
  TCLAP::MultiArg<std::string>                  restrictions("r", "restrictSeries",
                                                             "Tag ID group|element to restrict file names (default: none)", false,
                                                             program.restrictTypeDescription, cmd);
  // Only some programs offer -m, so the option is built on demand. The pointer lives at function
  // scope because cmd still refers to the option during parse, and it stays null where -m does not
  // exist.
  std::unique_ptr<TCLAP::ValueArg<std::string>> mosaicOrientation;
  if (program.mosaicOrientationOption)
  {
    mosaicOrientation = std::make_unique<TCLAP::ValueArg<std::string>>(
      "m", "mosaicOrientation",
      "Orientation of the MOSAIC images (default axial; kept for older scripts, it changes no output: mosaics are "
      "untiled in the orientation their files give)",
      false, "axial", "image orientation", cmd);
  }
  BooleanArg color("l", "color", "Convert RGB DICOM images, every series as colour (default 0: off)", false, 0,
                   "Boolean indicator", cmd);
  // On bad arguments or a help request TCLAP prints its message and exits the process here. Option
  // values are meaningful only after this call.
  cmd.parse(argc, argv);

  // Tags are checked before the scan, so a mistyped one ends the run before any file is read.
  for (const auto & tag : restrictions.getValue())
  {
    if (!isTagText(tag))
    {
      std::cerr << "Invalid series restriction tag " << tag
                << ": expected group|element in hexadecimal, such as 0020|0011." << std::endl;
      return 1;
    }
  }

  ReportDICOMLibraryStops();
#ifdef __GLIBC__
  // Every file read allocates its pixel data (a slice or a mosaic, a few
  // hundred KiB) and frees it again. With the allocator's adaptive limits
  // each of them grows the heap, faults in fresh zeroed pages and gives them
  // back to the system at its free: blocks below 16 MiB come from the heap,
  // which keeps up to 64 MiB of free space for the next file.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  // Setting these limits also switches off glibc's own adjustment of them, so they hold for the
  // rest of the process.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  try
  {
    RegisterImageIOFactories();
    using ProbeImageType = itk::Image<unsigned char, 3>;
    // The probe's pixel type does not matter: what is wanted is the component type that the image
    // IO reports after the read, and that selects the real worker.
    auto fileProbe = itk::ImageFileReader<ProbeImageType>::New();
    auto seriesProbe = NewSeriesReader<ProbeImageType>(nullptr);
    auto runIO = itk::GDCMImageIO::New();
    if (!program.freshProbeIO)
    {
      fileProbe->SetImageIO(runIO);
      seriesProbe->SetImageIO(runIO);
    }

    auto generator = DICOMSeriesFileNames::New();
    // Grouping, recursion and restrictions are set before the directory and the first query, so
    // that the identifiers come from a fully configured generator. The workers query this same
    // object later.
    generator->SetUseSeriesDetails(true);
    generator->SetRecursive(recursive.getValue().On());
    for (const auto & tag : restrictions.getValue())
    {
      std::cout << "Setting a series restriction with tag " << tag << std::endl;
      generator->AddSeriesRestriction(tag);
    }
    generator->SetInputDirectory(dicomDirectory.getValue());
    const std::vector<std::string> identifiers = generator->GetSeriesUIDs();
    if (identifiers.empty())
    {
      std::cout << "No DICOM series were identified in directory " << dicomDirectory.getValue() << std::endl;
      return 1;
    }
    std::cout << "Found " << identifiers.size() << " series." << std::endl;

    // A series named with -n replaces the list without being looked up in it; an identifier that
    // yields no files is caught by the empty-names test below.
    const std::vector<std::string> toConvert =
      seriesName.getValue().empty() ? identifiers : std::vector<std::string>{ seriesName.getValue() };
    // One set serves the whole run, so a name claimed by the first series is still refused to the
    // last.
    auto                 writtenFiles = std::make_shared<std::set<std::string>>();
    std::vector<DWIData> records;
    for (const auto & identifier : toConvert)
    {
      std::cout << "Finding names for " << identifier << std::endl;
      const std::vector<std::string> names = generator->GetFileNames(identifier);
      // Both readers get the new IO, since the number of files decides only later which of them is
      // used.
      if (program.freshProbeIO)
      {
        auto io = itk::GDCMImageIO::New();
        fileProbe->SetImageIO(io);
        seriesProbe->SetImageIO(io);
      }
      if (names.empty())
      {
        std::cerr << "Failed to find any files. " << std::endl;
        return 1;
      }
      itk::ImageIOBase * io = nullptr;
      try
      {
        ReadSeriesFiles<ProbeImageType>(fileProbe, seriesProbe, names, true);
        // This is a borrowed pointer to the IO of the reader that handled the series: the file
        // reader for one name, the series reader for several. It is used only within this pass of
        // the loop.
        io = names.size() == 1 ? fileProbe->GetImageIO() : seriesProbe->GetImageIO();
      }
      catch (const itk::ExceptionObject & e)
      {
        std::cerr << (names.size() == 1 ? "Failed to read from file " : "Failed to read from files starting with ")
                  << names.front() << std::endl
                  << "Exception error message is : " << e << std::endl;
        return 1;
      }

      // The vendor's diffusion series are told by their own first file.
      bool vendorTag = false;
      // A null function pointer doubles as the switch: vendorTag then stays false, so the call
      // through the pointer further down is never made on null.
      if (program.createVendorTagWorker != nullptr)
      {
        DICOMFile first;
        first.Read(names.front(), generator);
        vendorTag = first.Has(gdcm::Tag(0x2005, 0x10b0));
      }

      qelConvertDICOMMOSAICBase::Pointer worker;
      // With -l neither the component type nor the vendor tag is consulted; every series gets the
      // RGB worker.
      if (color.getValue().On())
      {
        worker = CreateRGBMosaicWorker();
      }
      else
      {
        const int code = ComponentTypeCode(io->GetComponentType());
        // A code outside 1 to 10 leaves the worker null, which the test below reports as an
        // unknown component type.
        if (code >= 1 && code <= 10)
        {
          worker = vendorTag ? program.createVendorTagWorker(io->GetComponentType())
                             : CreateMosaicWorker(io->GetComponentType());
        }
      }
      if (!worker)
      {
        std::cerr << "The was a problem determining the file component type." << std::endl;
        return 1;
      }
      worker->m_DicomDirectory = dicomDirectory.getValue();
      worker->m_OutputPrefix = outputPrefix.getValue();
      worker->m_OutputSuffix = outputSuffix.getValue();
      // This limits the worker to one series. Left empty, it would make SeriesToConvert return
      // every series of the shared generator.
      worker->m_SeriesIdentifier = identifier;
      if (!restrictions.getValue().empty())
      {
        worker->m_SeriesRestrictions = restrictions.getValue();
      }
      worker->m_ProcessOtherData = processOtherData.getValue().On();
      worker->m_RecursiveConversion = recursive.getValue().On();
      worker->m_FMRI = fMRI.getValue().On();
      if (mosaicOrientation)
      {
        worker->m_MosaicOrientation = mosaicOrientation->getValue();
      }
      worker->m_NameGenerator = generator;
      worker->m_WrittenFiles = writtenFiles;
      // One failed series ends the run. Volumes written before it stay on disk, but the records
      // gathered so far are dropped with this return.
      if (worker->Execute() != 0)
      {
        std::cerr << program.name << ": the conversion of series " << identifier
                  << " failed (see the message above); no diffusion header is written." << std::endl;
        return 1;
      }
      // A worker can also hand back a record for a plain volume without diffusion data. The flag
      // and the file name of the first record keep such records out of the headers.
      if (worker->m_IsDWI && !worker->m_DWIDataList.empty() && !worker->m_DWIDataList.front().fileName.empty())
      {
        records.insert(records.end(), worker->m_DWIDataList.begin(), worker->m_DWIDataList.end());
      }
    }
    // The header stage receives the written names too, so its own files cannot replace a volume of
    // this run. Its result is the exit status.
    return WriteDiffusionHeaders(records, outputPrefix.getValue(), *writtenFiles);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << e << std::endl;
    return 1;
  }
}

} // namespace qel
