// Motion and eddy-current correction of a diffusion-weighted series: every
// volume is registered to a reference, resampled on its grid and its gradient
// turned by the inverse of the rotation found.

#include "qelDWIMotionCorrection.h"
#include "qelDocumentedToolOutput.h"
#include "qelImageIORegistration.h"
#include "qelInstantiator.h"
#include "qelOptimizerUtils.h"
#include "qelVersion.h"

#include <tclap/CmdLine.h>

#include <iostream>
#include <string>
#include <vector>

// Command-line front end of the correction: it declares the options, replaces out-of-range level
// and sample settings, and lets the instantiator pick the class template for the component type of
// the input file. The options are then copied into public fields of the tool, which must all be
// set before Execute runs the whole correction. Failures travel as exceptions up to main, which
// prints them and returns 1.
template<>
itk::SmartPointer<qelDWIMotionCorrection_Base>
qel::Instantiator::Instantiate<qelDWIMotionCorrection_Base>(const ImageTypeInfos & infos)
{
  return qel::InstantiateVectorImage3D<qelDWIMotionCorrection_Base, qelDWIMotionCorrection>(infos);
}

int
main(int argc, char * argv[])
{
  qel::DocumentedToolOutput output("Correct RAW diffusion data for (1) motion and (2) eddy-current correction by "
                                   "computing an affine transform for every image acquisition.",
                                   "Talvex developers", "2010");
  output.SetKeepsDataType(true);
  output.SetExamplesText("Messages and errors are written on the standard output; a failure ends with status 1 and "
                         "writes no corrected series.");
  TCLAP::CmdLine cmd("", ' ', qel::VersionText);
  cmd.setOutput(&output);

  std::vector<std::string>             algorithms = qel::OptimizerUtils::GetOptimizerSetStringVector(7);
  std::vector<std::string>             interpolations = { "nearest", "linear", "bspline", "sinc" };
  std::vector<std::string>             metrics = { "mi", "nmi", "ncorr" };
  // TCLAP refuses a value outside these lists while parsing. The arguments keep pointers to the
  // constraints, so the constraints are declared first and outlive them.
  TCLAP::ValuesConstraint<std::string> algorithmValues(algorithms);
  TCLAP::ValuesConstraint<std::string> interpolationValues(interpolations);
  TCLAP::ValuesConstraint<std::string> metricValues(metrics);

  // -1 stands for "not set": NumberOfWorkUnits then falls back on ITK's global default, and
  // DoRegistration leaves the counts of the metric and the pyramids alone.
  TCLAP::ValueArg<int>   threads("p", "proc", "Set the number of processors", false, -1, "Nb Proc", cmd);
  TCLAP::SwitchArg       noz("", "noz", "If set, do not compress output files.", cmd, false);
  // DoRegistration divides this length by the scale of each parameter for NLopt's algorithms: with
  // newuoa, 0.01 gives a first step of 0.01 / 1 = 0.01 for a versor entry and 0.01 / 0.01 = 1 mm
  // for a translation.
  TCLAP::ValueArg<float> stepLength("", "steplength", "Step length for the optimizer (default: 0.01)", false, 0.01f,
                                    "length", cmd);
  TCLAP::ValueArg<float> stepTolerance("", "steptol", "Step tolerance for the optimizer (default: 0.001)", false,
                                       0.001f, "tol", cmd);
  TCLAP::ValueArg<float> valueTolerance("", "valtol", "Value tolerance for the optimizer (default: 0.001)", false,
                                        0.001f, "tol", cmd);
  // Read by "mi" and "nmi" alone. CheckRegistrationSettings refuses fewer than 5 bins for "mi" or
  // 2 for "nmi", and more than the machine's memory can hold as joint histograms.
  TCLAP::ValueArg<int>   bins("", "nbins", "Number of bins for the histgram (MI, NMI metrics) (default: 32)", false, 32,
                              "nb bins", cmd);
  TCLAP::ValueArg<std::string> algorithm("a", "algo", "Optimization algorithm", false, "newuoa", &algorithmValues, cmd);
  TCLAP::ValueArg<std::string> interpolation("", "interp", "Interpolation style for the resampling (default: linear)",
                                             false, "linear", &interpolationValues, cmd);
  TCLAP::ValueArg<std::string> metric(
    "", "metric",
    "Metric for the registration (Mutual Information, Normalized MI, Normalized Correlation) (default: mi)", false,
    "mi", &metricValues, cmd);
  // The rigid transform has 6 parameters (versor, translation); the affine one adds scales and
  // skews, 15 in all, so the optimiser searches a much larger space.
  TCLAP::SwitchArg             rigid("", "rigid", "Use rigid registration instead of affine registration", cmd, false);
  TCLAP::ValueArg<std::string> exportedReference("", "oref", "Export the file used as a reference.", false, "",
                                                 "FileName", cmd);
  TCLAP::ValueArg<int>   iterations("", "maxiter", "Number of maximum iterations for the optimizer (Default: 200).",
                                    false, 200, "Nb iter", cmd);
  TCLAP::ValueArg<int>   levels("", "multireslevels", "Multi-resolution levels to use (Default: 3).", false, 3,
                                "Nb Levels", cmd);
  // Read by "mi" alone, and taken of the full-size reference at every level. For 128 x 128 x 60
  // voxels, 0.5 asks for 491520 samples; a level shrunk by 2 has only 122880 voxels, so without a
  // mask all of them are used.
  TCLAP::ValueArg<float> samples("n", "nbsamples",
                                 "Proportion of spatial samples to use for the registration (in [0,1]). Default: 0.5",
                                 false, 0.5f, "proportion [0,1]", cmd);
  TCLAP::ValueArg<std::string> referenceMask("", "refmask", "Optional mask for the reference image.", false, "",
                                             "Mask filename", cmd);
  TCLAP::ValueArg<std::string> inputMask("", "inmask", "Optional mask for the input image.", false, "", "Mask filename",
                                         cmd);
  // Execute tests the reference file name first, so this switch has no effect when -r is given.
  TCLAP::SwitchArg             meanWeightedReference(
                "", "refMD", "if -r not used, use the MD image for the reference (by default, use the first B0)", cmd, false);
  TCLAP::ValueArg<std::string> reference("r", "reference", "Optional reference image to register the images to.", false,
                                         "", "Reference filename", cmd);
  TCLAP::ValueArg<std::string> outputFile("o", "output", "Output file", true, "", "Output filename", cmd);
  TCLAP::ValueArg<std::string> inputFile("i", "input", "Input file", true, "", "Input filename", cmd);
  // A missing -i or -o, or a value outside the constraint lists, is handled by TCLAP here, before
  // any image is touched.
  cmd.parse(argc, argv);

  // Only the lower limit can be tested here, as the upper one depends on the image size: 3 levels
  // shrink by 4 and need at least 4 voxels along the shortest axis. CheckRegistrationSettings does
  // that once the images are loaded, and throws instead of substituting a value.
  int numberOfLevels = levels.getValue();
  if (numberOfLevels < 1)
  {
    std::cout << "- Warning. Invalid multi-resolution levels number. Set to 3" << std::endl;
    numberOfLevels = 3;
  }
  // Zero must not get through: the sampling code takes a proportion of 0 as "every voxel", whereas
  // here "-n 0" becomes 0.5. To use every voxel, pass 1.
  float sampleProportion = samples.getValue();
  if (sampleProportion <= 0.0f)
  {
    std::cout << "- Warning. Invalid spatial sample ratio levels number. Set to 0.5" << std::endl;
    sampleProportion = 0.5f;
  }
  else if (sampleProportion > 1.0f)
  {
    std::cout << "- Warning. Invalid spatial sample ratio levels number. Set to 1" << std::endl;
    sampleProportion = 1.0f;
  }

  try
  {
    // The factories are registered before the first file access, since ITK finds its readers
    // through them.
    qel::RegisterImageIOFactories();
    qelDWIMotionCorrection_Base::Pointer tool =
      qel::Instantiator().Instantiate<qelDWIMotionCorrection_Base>(inputFile.getValue());
    // A null tool means that no instantiation fits the file. Throwing sends this case through the
    // same message and status as the other failures.
    if (!tool)
    {
      throw itk::ExceptionObject("dti/code/qelDWIMotionCorrection", __LINE__, "The input file type was not recognized.",
                                 "");
    }
    // Options left out arrive as empty strings, which is how Execute recognises that no reference
    // was given.
    tool->InputFileName = inputFile.getValue();
    tool->OutputFileName = outputFile.getValue();
    tool->ReferenceFileName = reference.getValue();
    tool->ExportedReferenceFileName = exportedReference.getValue();
    tool->InputMaskFileName = inputMask.getValue();
    tool->ReferenceMaskFileName = referenceMask.getValue();
    tool->SampleProportion = sampleProportion;
    tool->NumberOfLevels = numberOfLevels;
    tool->NumberOfBins = bins.getValue();
    tool->MaximumIterations = iterations.getValue();
    tool->StepLength = stepLength.getValue();
    tool->StepTolerance = stepTolerance.getValue();
    tool->ValueTolerance = valueTolerance.getValue();
    // The identifier selects the optimiser and also the parameter scales, so a new algorithm needs
    // an entry in ScaleOfParameter or its translations keep scale 1.
    tool->OptimizerId = qel::OptimizerUtils::GetOptimizerIdFromString(algorithm.getValue());
    tool->InterpolationName = interpolation.getValue();
    tool->MetricName = metric.getValue();
    tool->Rigid = rigid.getValue();
    tool->MeanWeightedReference = meanWeightedReference.getValue();
    tool->NumberOfThreads = threads.getValue();
    tool->Compress = !noz.getValue();
    // The result is not tested because Execute reports failure by throwing.
    tool->Execute();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ITK EXCEPTION ERROR CAUGHT" << std::endl;
    std::cout << e.GetDescription() << std::endl;
    std::cout << "Cannot continue." << std::endl;
    return 1;
  }
  catch (...)
  {
    // Exceptions not derived from itk::ExceptionObject, such as std::bad_alloc, end here without
    // their own text.
    std::cout << "UNKNOWN EXCEPTION ERROR." << std::endl;
    std::cout << "Cannot continue." << std::endl;
    return 1;
  }
  std::cout << " Done" << std::endl << std::endl;
  return 0;
}
