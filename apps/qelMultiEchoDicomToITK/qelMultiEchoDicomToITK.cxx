// Splits a multi-echo DICOM acquisition into one volume file per echo: the
// series of a directory told apart by their Echo Numbers (0018,0086), echo i
// written to the i-th output in its own sample type.

#include "qelCommandLine.h"
#include "qelConvertDICOMWorkers.h"
#include "qelDICOMFile.h"
#include "qelDICOMLibraryGuard.h"
#include "qelDICOMSeriesFileNames.h"
#include "qelImageIORegistration.h"

#include <itkGDCMImageIO.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// Pairs each output name with one series of the directory. main has the generator group the files,
// checks that there are as many series as outputs, and lets seriesByEcho put them in echo order;
// from then on position i means the same echo in both lists. For each pair the first file's header
// decides the sample type in which the whole series is converted. ITK exceptions, including those
// raised here for an empty or unconvertible series, end the run with status 1.
struct EchoSeries
{
  // May be empty: both places that use the first name test for that beforehand.
  std::vector<std::string> names;
  // LONG_MAX stands for a series whose number could not be read.
  long                     echo;
};

// The series in the order of their numeric Echo Number (the generator keeps
// them in text order: 1, 10, 11, 2, ...); a series without one goes last.
std::vector<EchoSeries>
seriesByEcho(const qel::DICOMSeriesFileNames * generator, const std::vector<std::string> & identifiers)
{
  std::vector<EchoSeries> series;
  for (const auto & identifier : identifiers)
  {
    EchoSeries     s{ generator->GetFileNames(identifier), LONG_MAX };
    qel::DICOMFile first;
    // The emptiness test comes first because front() on an empty vector is undefined.
    if (!s.names.empty() && first.Read(s.names.front()))
    {
      const std::string text = first.Text(gdcm::Tag(0x0018, 0x0086));
      char *            end = nullptr;
      const long        echo = std::strtol(text.c_str(), &end, 10);
      // strtol leaves end at the start of the text when it finds no digits, which tells a missing
      // number from a real 0. Text such as "2 " still gives 2.
      if (end != text.c_str())
      {
        s.echo = echo;
      }
    }
    series.push_back(s);
  }
  // Numbers 10, none and 2 come out as 2, 10, none. The stable sort keeps series with equal
  // numbers in the order of the identifiers.
  std::stable_sort(series.begin(), series.end(),
                   [](const EchoSeries & a, const EchoSeries & b) { return a.echo < b.echo; });
  return series;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(
      argv[0], "DicomDirectory outputFileName [outputFileName...]",
      "Splits a multi-echo DICOM acquisition into one volume file per echo: the files of the directory\n"
      "(not of its subdirectories) are told apart by their Echo Numbers (0018,0086), and the echo of the\n"
      "i-th lowest number is written to the i-th output, in the series' own sample type.\n"
      "\n"
      "  DicomDirectory  the directory holding the acquisition (no default).\n"
      "  outputFileName  one output per echo (no default); its extension chooses the format (.nrrd, .nii,\n"
      "                  .nii.gz, ...). With one output the directory must hold one series, written whole.\n"
      "\n"
      "When the number of outputs differs from the number of echoes found, nothing is written and the\n"
      "status is 1.\n");
    return 0;
  }
  if (argc < 3)
  {
    std::cerr << "Usage: " << argv[0] << " DicomDirectory outputFileName [outputFileName...]" << std::endl
              << "if, for instance, three output files are specified, then " << std::endl
              << "it is assumed that this there are 3 echoes in the DICOM series " << std::endl
              << "and they will be written out separately with the first echo " << std::endl
              << "to the first file, etc." << std::endl;
    return 1;
  }
  const std::string              directory = argv[1];
  const std::vector<std::string> outputs(argv + 2, argv + argc);
  qel::ReportDICOMLibraryStops();
  try
  {
    qel::RegisterImageIOFactories();
    std::cout << "Scanning directory (" << directory << ") for DICOM files...";
    auto generator = qel::DICOMSeriesFileNames::New();
    generator->SetUseSeriesDetails(true);
    // Splitting on the echo number is asked for only when the number of outputs is not one; a
    // single output takes its series without that restriction. The restriction is added before the
    // series are requested below.
    if (outputs.size() != 1)
    {
      std::cout << " (restricting based on echo number)...";
      generator->AddSeriesRestriction("0018|0086");
    }
    generator->SetInputDirectory(directory);
    const std::vector<std::string> identifiers = generator->GetSeriesUIDs();
    std::cout << " found " << identifiers.size() << " series'" << std::endl;
    // Checked before anything is written; it also guarantees that series[i] exists for every
    // output in the loop below, as seriesByEcho returns one entry per identifier.
    if (identifiers.size() != outputs.size())
    {
      std::cerr << "You specified " << outputs.size() << " outputs, but "
                << " we found " << identifiers.size() << " series in the directory. " << std::endl
                << "You must specify one output for each." << std::endl;
      return 1;
    }
    const std::vector<EchoSeries> series = seriesByEcho(generator, identifiers);
    for (size_t i = 0; i < outputs.size(); ++i)
    {
      std::cout << "read/write output " << outputs[i] << "..." << std::flush;
      if (series[i].names.empty())
      {
        itkGenericExceptionMacro(<< "The series of " << outputs[i] << " holds no file.");
      }
      // Each echo in its own sample type (a phase series is signed, a
      // rescaled one floating point).
      auto io = itk::GDCMImageIO::New();
      // The image information is read here to learn the component type, which WriteSeriesAs is
      // then given at run time.
      io->SetFileName(series[i].names.front());
      io->ReadImageInformation();
      if (!qel::WriteSeriesAs(io->GetComponentType(), series[i].names, outputs[i]))
      {
        itkGenericExceptionMacro(<< "The series of " << outputs[i] << " has samples of type "
                                 << itk::ImageIOBase::GetComponentTypeAsString(io->GetComponentType())
                                 << ", which cannot be converted.");
      }
      std::cout << std::endl;
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e << std::endl;
    return 1;
  }
  return 0;
}
