#include "qelConvertDICOMDriver.h"

#include "qelCommandLine.h"
#include "qelConvertDICOMWorkers.h"
#include "qelDICOMFile.h"
#include "qelDICOMLibraryGuard.h"
#include "qelDICOMSeriesRead.h"
#include "qelDiffusionHeaderStage.h"
#include "qelImageIORegistration.h"
#include "qelInstantiator.h"

#include <itkGDCMImageIO.h>
#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>

#include <tclap/CmdLine.h>

#include <cctype>
#include <iostream>
#include <memory>

namespace qel
{

namespace
{

const char * const description =
  "Mervale program to convert from DICOM format. Some useful tags to restrict the set of images included in a "
  "volume are: Series Number 0020|0011, Series Date 0008|0021, Series Time 0008|0031, Series Description "
  "0008|103e, Echo Number 0018|0086, Instance Number 0020|0013, Rescale Intercept 0028|1052 and Rescale Slope "
  "0028|1053";

// A restriction tag must read as group|element in hexadecimal.
bool
isTagText(const std::string & text)
{
  const size_t bar = text.find('|');
  const auto   hex = [](const std::string & part)
  {
    if (part.empty() || part.size() > 4)
    {
      return false;
    }
    for (const char c : part)
    {
      if (!std::isxdigit(static_cast<unsigned char>(c)))
      {
        return false;
      }
    }
    return true;
  };
  return bar != std::string::npos && hex(text.substr(0, bar)) && hex(text.substr(bar + 1));
}

} // namespace

int
RunDICOMConverter(int argc, char * argv[], const DICOMConverterProgram & program)
{
  using UnsignedArg = TCLAP::ValueArg<qel::Unsigned<unsigned int>>;
  TCLAP::CmdLine               cmd(description, ' ', "1.6.0 (2307)");
  TCLAP::ValueArg<std::string> dicomDirectory("d", "dicomDir", "Input DICOM Directory Name", true, "/dev/null",
                                              "file name", cmd);
  TCLAP::ValueArg<std::string> outputPrefix("p", "outputPrefix", "Output Prefix to File Name", false, "out",
                                            "file name", cmd);
  TCLAP::ValueArg<std::string> outputSuffix("s", "outputSuffix", "Output Suffix to File Name", false, ".nrrd",
                                            "file name extension", cmd);
  TCLAP::ValueArg<std::string> seriesName("n", "seriesName", "Identifier for a particular series", false, "",
                                          "DICOM series identifier string", cmd);
  UnsignedArg processOtherData("o", "processOtherData", "Process and convert other (i.e. non-MOSAIC) data", false, 1,
                               "Boolean indicator", cmd);
  UnsignedArg recursive("c", "recursiveConversion", "Convert input directory and all subdirectories", false, 1,
                        "Boolean indicator", cmd);
  UnsignedArg fMRI("f", "fMRI", program.fMRIHelp, false, 0, "Boolean indicator", cmd);
  TCLAP::MultiArg<std::string> restrictions("r", "restrictSeries", "Tag ID group|element to restrict file names", false,
                                            program.restrictTypeDescription, cmd);
  std::unique_ptr<TCLAP::ValueArg<std::string>> mosaicOrientation;
  if (program.mosaicOrientationOption)
  {
    mosaicOrientation = std::make_unique<TCLAP::ValueArg<std::string>>(
      "m", "mosaicOrientation", "Orientation of the MOSAIC images", false, "axial", "image orientation", cmd);
  }
  UnsignedArg color("l", "color", "Convert RGB DICOM images", false, 0, "Boolean indicator", cmd);
  cmd.parse(argc, argv);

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
  try
  {
    RegisterImageIOFactories();
    using ProbeImageType = itk::Image<unsigned char, 3>;
    auto fileProbe = itk::ImageFileReader<ProbeImageType>::New();
    auto seriesProbe = NewSeriesReader<ProbeImageType>(nullptr);
    auto runIO = itk::GDCMImageIO::New();
    if (!program.freshProbeIO)
    {
      fileProbe->SetImageIO(runIO);
      seriesProbe->SetImageIO(runIO);
    }

    auto generator = DICOMSeriesFileNames::New();
    generator->SetUseSeriesDetails(true);
    generator->SetRecursive(recursive.getValue() != 0);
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

    const std::vector<std::string> toConvert =
      seriesName.getValue().empty() ? identifiers : std::vector<std::string>{ seriesName.getValue() };
    auto                 writtenFiles = std::make_shared<std::set<std::string>>();
    std::vector<DWIData> records;
    for (const auto & identifier : toConvert)
    {
      std::cout << "Finding names for " << identifier << std::endl;
      const std::vector<std::string> names = generator->GetFileNames(identifier);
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
      if (program.createVendorTagWorker != nullptr)
      {
        DICOMFile first;
        first.Read(names.front(), generator);
        vendorTag = first.Has(gdcm::Tag(0x2005, 0x10b0));
      }

      qelConvertDICOMMOSAICBase::Pointer worker;
      if (color.getValue() != 0)
      {
        worker = CreateRGBMosaicWorker();
      }
      else
      {
        const int code = ComponentTypeCode(io->GetComponentType());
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
      worker->m_SeriesIdentifier = identifier;
      if (!restrictions.getValue().empty())
      {
        worker->m_SeriesRestrictions = restrictions.getValue();
      }
      worker->m_ProcessOtherData = processOtherData.getValue() != 0;
      worker->m_RecursiveConversion = recursive.getValue() != 0;
      worker->m_FMRI = fMRI.getValue() != 0;
      if (mosaicOrientation)
      {
        worker->m_MosaicOrientation = mosaicOrientation->getValue();
      }
      worker->m_NameGenerator = generator;
      worker->m_WrittenFiles = writtenFiles;
      if (worker->Execute() != 0)
      {
        std::cerr << "qelConvertDICOMMOSAIC returned error code " << std::endl;
        return 1;
      }
      if (worker->m_IsDWI && !worker->m_DWIDataList.empty() && !worker->m_DWIDataList.front().fileName.empty())
      {
        records.insert(records.end(), worker->m_DWIDataList.begin(), worker->m_DWIDataList.end());
      }
    }
    return WriteDiffusionHeaders(records, outputPrefix.getValue(), *writtenFiles);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << e << std::endl;
    return 1;
  }
}

} // namespace qel
