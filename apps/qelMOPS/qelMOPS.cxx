// Lesion segmentation of a subject's co-registered scans against a
// population model of normal tissue: tissue class probabilities and
// classification by expectation-maximisation, a lesion probability from how
// badly the model explains each voxel, and the lesions cut out by a graph cut.

#include "itkMOPSImageFilter.h"
#include "qelCommandLine.h"
#include "qelInstantiator.h"
#include "qelMOPSModel.h"
#include "qelMOPSTool.h"
#include "qelReadImage.h"

#include <tclap/CmdLine.h>

#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Prints to the error stream and returns the exit status 1, so that a refusal in main is a single
// return statement.
int
fail(const std::string & message)
{
  std::cerr << "Error: " << message << std::endl;
  return 1;
}

} // namespace

// Parses the options, lets the first scan's header choose a typed worker, copies the checked
// options into one parameter set and runs the worker. The exit status is 0 on success and 1 for a
// refusal or failure, except for a missing image list, which gives -1.
int
main(int argc, char * argv[])
{
  using UnsignedArg = TCLAP::ValueArg<qel::Unsigned<unsigned int>>;
  // Each argument below registers itself with this object, so it must be declared before them and
  // outlive them.
  TCLAP::CmdLine cmd("Segments lesions in one subject's co-registered scans against a population model built from "
                     "registered population scans and their tissue label images: tissue class probabilities and "
                     "classification, a lesion probability and the lesions cut out of it by a graph cut, written "
                     "as four images after the output prefix.",
                     ' ', "1.0");
  try
  {
    // The option is repeated once per scan. The order on the command line matters: the first scan
    // chooses the worker, and -m counts the scans in this order.
    TCLAP::MultiArg<std::string> input("i", "input", "Input Images", true, "Input Images", cmd);
    TCLAP::ValueArg<std::string> output("o", "outputimage", "Output Image Prefix", true, "/dev/null",
                                        "Output Image Prefix", cmd);
    // The "/dev/null" defaults here and below are placeholders: the optional paths are copied only
    // when their option is set, and -o is required.
    TCLAP::ValueArg<std::string> mask("M", "maskimage", "Computation Mask Image", false, "/dev/null",
                                      "Computation Mask Image", cmd);
    TCLAP::ValueArg<std::string> population("P", "population", "Path to population grayscale images", false,
                                            "/dev/null", "Population Scans Path", cmd);
    TCLAP::ValueArg<std::string> populationLabel("L", "populationlabel", "Path to population label images", false,
                                                 "/dev/null", "Population Labeled Scans Path", cmd);
    UnsignedArg featureRadius("R", "featureradius", "Neighborhood size to calculate intensity population model", false,
                              0, "Label neighborhood size", cmd);
    UnsignedArg labelRadius("S", "labelradius", "Neighborhood size to calculate tissue population model", false, 0,
                            "Feature neighborhood size", cmd);
    TCLAP::ValueArg<int>   threads("p", "threads", "Number of threads", false, 1, "Number of threads", cmd);
    // A default value given here does not reach the computation: without -I the worker keeps the
    // value that MOPSParameters starts with. The same holds for the other optional numeric
    // settings, so a change of default belongs in that structure.
    TCLAP::ValueArg<int>   iterations("I", "iterations", "Maximum number of iterations in EM algorithm", false, 100,
                                      "Maximum number of iterations", cmd);
    // This option is required, so its default value is never used.
    TCLAP::ValueArg<float> threshold("t", "threshold", "Minimum log-likelihood difference in EM algorithm", true,
                                     0.0001f, "Stopping criteria", cmd);
    TCLAP::ValueArg<float> trimming("k", "trimming", "Trimming proportion (Implies use of TLE)", false, 0.8f,
                                    "TLE trimming proportion", cmd);
    // Accepted for the command lines of existing pipelines; not used.
    UnsignedArg                  bias("b", "bias", "Polynomial order for intensity normalization", false, 4,
                                      "Intensity Normalization Polynomial Order", cmd);
    // The default must stay one of the two accepted names, because the check further down also
    // runs when -n is absent.
    TCLAP::ValueArg<std::string> normalization(
      "n", "normalization", "Reference Population Intensity Normalization Strategy (histogram/iterative)", false,
      "histogram", "Reference Population Intensity Normalization Strategy", cmd);
    TCLAP::ValueArg<float> lesionThreshold("l", "lesionthreshold", "Lesion Probability Threshold", false, 0.82f,
                                           "Lesion Probability Threshold", cmd);
    UnsignedArg modality("m", "modalityconstrain", "Image Modality Constrain for Lesion Segmentation Initialization",
                         false, 0, "Image Modality Constrain for Lesion Segmentation Initialization", cmd);
    TCLAP::ValueArg<std::string> tissue("c", "tissueconstrain", "Tissue Constrain for Lesion Segmentation", false,
                                        "/dev/null", "Tissue Constrain for Lesion Segmentation", cmd);
    // TCLAP handles a bad command line, --help and --version inside this call by printing and
    // ending the program, so the code below sees only a complete set of required options.
    cmd.parse(argc, argv);

    // Typed dispatch on the header of the first input.
    const std::vector<std::string> inputs = input.getValue();
    itk::IOPixelEnum               pixelType{};
    itk::IOComponentEnum           componentType{};
    itk::ImageIOBase::Pointer      imageIO;
    unsigned int                   dimension = 0;
    // The first element exists because -i is required. A true result means that the probe failed.
    if (GetImageType(inputs[0], pixelType, componentType, imageIO, dimension))
    {
      // The probe has printed why the header cannot be read.
      return 1;
    }
    // The number of scans takes part in the choice along with the dimension. A scalar image of
    // integers passes false for both component flags, and a null result means that no worker fits.
    qel::MOPSBase::Pointer worker =
      qel::CreateMOPSWorker(pixelType == itk::IOPixelEnum::SCALAR, componentType == itk::IOComponentEnum::FLOAT,
                            componentType == itk::IOComponentEnum::DOUBLE, dimension, inputs.size());
    if (!worker)
    {
      std::cout << "qelMOPS not implemented for pixel type " << itk::ImageIOBase::GetPixelTypeAsString(pixelType)
                << " with dimensions " << dimension << std::endl;
      return 1;
    }

    // Only the options given reach the worker.
    qel::MOPSParameters p;
    p.InputImages = inputs;
    p.OutputPrefix = output.getValue();
    if (mask.isSet())
    {
      p.MaskImage = mask.getValue();
      p.MaskGiven = true;
      // An empty argument after -M still counts as set, so it is refused here before the worker
      // starts.
      if (p.MaskImage.empty())
      {
        return fail("the computation mask path (-M) is empty");
      }
    }
    if (population.isSet())
    {
      p.PopulationFeatureList = population.getValue();
      // This flag records that the option was on the command line, which the text alone cannot
      // show when it is empty.
      p.PopulationListGiven = true;
    }
    if (populationLabel.isSet())
    {
      p.PopulationLabelList = populationLabel.getValue();
      p.PopulationLabelListGiven = true;
    }
    if (featureRadius.isSet())
    {
      p.FeatureRadius = featureRadius.getValue();
    }
    if (labelRadius.isSet())
    {
      p.LabelRadius = labelRadius.getValue();
    }
    if (threads.isSet())
    {
      // The option is read as a signed int, so 0 and negative numbers arrive here and get a
      // message of their own.
      if (threads.getValue() < 1)
      {
        return fail("the number of threads (-p) must be at least 1");
      }
      p.NumberOfThreads = threads.getValue();
    }
    if (iterations.isSet())
    {
      // Zero is accepted; only negative limits are refused.
      if (iterations.getValue() < 0)
      {
        return fail("the maximum number of iterations (-I) must not be negative");
      }
      p.MaximumIterations = iterations.getValue();
    }
    if (threshold.isSet())
    {
      p.ConvergenceThreshold = threshold.getValue();
    }
    if (trimming.isSet())
    {
      // The condition is written as a negated range so that a NaN, for which every comparison is
      // false, is refused too. 0 is accepted and 1 is not.
      if (!(trimming.getValue() >= 0.0f && trimming.getValue() < 1.0f))
      {
        return fail("the trimming proportion (-k) must lie in [0, 1)");
      }
      p.TrimmingProportion = trimming.getValue();
      // Giving -k is what requests trimming, even when its value equals the default of 0.8.
      p.TrimmingRequested = true;
    }
    if (lesionThreshold.isSet())
    {
      // Unlike the trimming proportion, both ends of the range are allowed. The negated form again
      // refuses a NaN.
      if (!(lesionThreshold.getValue() >= 0.0f && lesionThreshold.getValue() <= 1.0f))
      {
        // A stream prints the value briefly, 1.2 as "1.2", where std::to_string would give
        // "1.200000".
        std::ostringstream why;
        why << "the lesion probability threshold (-l) must lie in [0, 1], not " << lesionThreshold.getValue();
        return fail(why.str());
      }
      p.LesionThreshold = lesionThreshold.getValue();
    }
    // The normalisation strategy is not used, but only its two names are one.
    if (normalization.getValue() != "histogram" && normalization.getValue() != "iterative")
    {
      // The comparison is case-sensitive, so "Histogram" is refused.
      return fail("the normalization strategy (-n) must be histogram or iterative, not '" +
                  qel::PrintableText(normalization.getValue()) + "'");
    }
    if (modality.isSet())
    {
      const unsigned int m = modality.getValue();
      // The user counts scans from 1. With two scans, 1 and 2 pass, while 0 and 3 are refused.
      if (m < 1 || m > inputs.size())
      {
        return fail("the modality constraint (-m) " + std::to_string(m) + " is outside 1.." +
                    std::to_string(inputs.size()));
      }
      // The worker gets a zero-based index: -m 2 becomes 1. The check above must come first, since
      // 0 - 1 would wrap round to the largest unsigned value.
      p.ModalityConstrain = m - 1;
      p.ModalityConstrainGiven = true;
    }
    if (tissue.isSet())
    {
      // The argument is parsed here rather than in the worker, and an exception it raises goes to
      // the handlers at the end of main.
      p.TissueConstrain = qel::mops::ParseTissueConstrain(tissue.getValue());
    }
    // The parameters are handed over in one piece after the checks, so a refused option ends the
    // program before the worker receives any setting. This must precede Execute.
    worker->SetParameters(p);

    const int result = worker->Execute();
    if (result != 0)
    {
      // The worker's own code appears only in this message; the program's exit status is 1
      // whatever its value.
      std::cerr << "qelMOPS return error code " << result << std::endl;
      return 1;
    }
    return 0;
  }
  catch (const TCLAP::ArgException & e)
  {
    // ArgException derives from std::exception, so this handler must stay above the general one to
    // name the argument at fault.
    std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
    return 1;
  }
  catch (const qel::mops::ImageListMissingError & e)
  {
    // This handler stands before the broader ones so that the error keeps its own exit status,
    // which a POSIX shell shows as 255, and is printed without the "Error: " prefix.
    std::cerr << e.GetDescription() << std::endl;
    return -1;
  }
  catch (const itk::ExceptionObject & e)
  {
    // GetDescription gives the bare message, whereas what() of an ITK exception also carries the
    // source file and line.
    return fail(e.GetDescription());
  }
  catch (const std::bad_alloc &)
  {
    // Caught before std::exception, its base class, to replace the library's terse what() text
    // with a readable one.
    return fail("not enough memory");
  }
  catch (const std::exception & e)
  {
    // Takes the remaining standard exceptions and must stay last, as it would otherwise catch the
    // derived types handled above.
    return fail(e.what());
  }
}
