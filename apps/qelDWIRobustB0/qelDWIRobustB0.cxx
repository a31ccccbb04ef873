// The robust b=0 volume of a diffusion-weighted series: the voxel-wise robust
// mean of every volume whose b-value is below a threshold, so that a volume
// spoiled by motion barely counts. Optionally the plain mean, the difference
// and a new series with the one robust b=0 volume.

#include "qelCommandLine.h"
#include "qelDWIRobustB0.h"
#include "qelImageIORegistration.h"
#include "qelInstantiator.h"
#include "qelVersion.h"

#include <tclap/CmdLine.h>

#include <iostream>

// Turns the command line into one run of a typed worker. The specialization ties the abstract base
// to the DWIRobustB0 template, so that main gets an object made for the input's sample type and
// handles it through the base pointer alone. main copies the options into the worker's public
// fields and then calls Execute, which reads them, so the fields have to be filled first. Execute
// signals failure by throwing; the handlers here turn an exception into a message and status 1.
template<>
itk::SmartPointer<qel::DWI::DWIRobustB0_Base>
qel::Instantiator::Instantiate<qel::DWI::DWIRobustB0_Base>(const ImageTypeInfos & infos)
{
  return InstantiateVectorImage3D<qel::DWI::DWIRobustB0_Base, qel::DWI::DWIRobustB0>(infos);
}

int
main(int argc, char * argv[])
{
  try
  {
    TCLAP::CmdLine cmd(
      "Computes the robust mean of the unweighted volumes (b-value below --b0threshold) of a diffusion "
      "series (NRRD diffusion header): a volume spoiled by motion barely counts. Messages and errors "
      "are written on the standard output; a failure ends with status 1. IMPORTANT REMARK: This tool "
      "keeps the input data type ",
      ' ', qel::VersionText);
    TCLAP::ValueArg<qel::Unsigned<unsigned int>> threads("p", "proc", "Number of processors", false, 1u, "Nb Proc",
                                                         cmd);
    TCLAP::ValueArg<float>                       b0Threshold("", "b0threshold",
                                                             "Define the maximum b-value to be considered a b=0 image (default: 10)", false,
                                                             10.0f, "b-value", cmd);
    TCLAP::ValueArg<std::string>                 newRaw("", "newraw",
                                                        "If set, output a new NHDR DWI raw file the only one B=0 robust image.", false,
                                                        "", "NHDR output file", cmd);
    TCLAP::ValueArg<std::string>                 diff("d", "diff",
                                                      "If set, output an image of the difference between the mean and the robust mean",
                                                      false, "", "Diff image file", cmd);
    TCLAP::ValueArg<std::string> mean("m", "mean", "If set, output the image of the non-robust mean", false, "",
                                      "Mean image file", cmd);
    TCLAP::ValueArg<std::string> output("o", "output", "Output file [default: [inputfile]_B0 ]", false, "",
                                        "Output file", cmd);
    TCLAP::ValueArg<std::string> input("i", "input", "Input NHDR file", true, "", "Input file", cmd);
    cmd.parse(argc, argv);

    try
    {
      // The factories are registered before anything below touches the input file.
      qel::RegisterImageIOFactories();
      qel::Instantiator instantiator;
      auto              worker = instantiator.Instantiate<qel::DWI::DWIRobustB0_Base>(input.getValue());
      if (!worker)
      {
        // A null worker means that no typed version fits the input. Throwing here sends the case
        // through the ITK handler below, with the same output and status as other failures.
        throw itk::ExceptionObject(__FILE__, __LINE__, "The input file type was not recognized.", "");
      }
      worker->m_InputFile = input.getValue();
      // May be empty: Execute then derives the name from the input's.
      worker->m_OutputFile = output.getValue();
      // The limit is applied while the value is still unsigned: 4294967295 becomes 128, whereas
      // casting it first would give a negative int.
      worker->m_NumberOfThreads = static_cast<int>(std::min<unsigned int>(threads.getValue(), 128u));
      worker->m_MeanFile = mean.getValue();
      worker->m_DiffFile = diff.getValue();
      worker->m_NewRawFile = newRaw.getValue();
      worker->m_B0Threshold = b0Threshold.getValue();
      worker->Execute();
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cout << "ITK EXCEPTION ERROR CAUGHT" << std::endl
                << e.GetDescription() << std::endl
                << "Cannot continue." << std::endl;
      return 1;
    }
    catch (...)
    {
      // Also takes standard exceptions that are not ITK's, such as std::bad_alloc, so their text
      // is not printed.
      std::cout << "UNKNOWN EXCEPTION ERROR." << std::endl << "Cannot continue." << std::endl;
      return 1;
    }
  }
  catch (const TCLAP::ArgException & e)
  {
    // With TCLAP's default handling parse() reports a bad argument and exits by itself, so this
    // handler is left for errors thrown while the arguments are declared, such as a flag used
    // twice.
    std::cerr << "Error: " << e.error() << " for argument " << e.argId() << std::endl;
    return 1;
  }
  std::cout << " Done" << std::endl << std::endl;
  return 0;
}
