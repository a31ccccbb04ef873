// Fuses several continuous-valued vector images of one subject (the raters)
// into an estimate of the true vector image and of every rater's bias vector
// and noise covariance by continuous STAPLE. Writes the estimate over the
// computation mask's bounding box, the raters' parameters as a MATLAB script
// and, on request, the computation mask.

#include "itkContinuousSTAPLEImageFilter.h"
#include "qelCommandLine.h"
#include "qelImageListFile.h"
#include "qelLabelFusionProgram.h"
#include "qelWriteImage.h"

#include <itkTimeProbe.h>
#include <tclap/CmdLine.h>

#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using FilterType = itk::ContinuousSTAPLEImageFilter;
using ImageType = FilterType::ImageType;

/** The command line's values. */
struct Options
{
  std::string  list;
  std::string  output;
  // When empty, the filter is given no mask and makes a default one, which is announced on the
  // console.
  std::string  mask;
  // When empty, the computation mask is not written.
  std::string  maskOutput;
  std::string  report;
  bool         gaussianPrior;
  // This value, the initial variance and the threshold arrive as float options and are widened to
  // double, so the default threshold is the float nearest to 1.0e-8.
  double       initialBias;
  double       initialVariance;
  double       threshold;
  // An upper limit; the relative threshold can end the iterations earlier.
  unsigned int iterations;
  unsigned int threads;
};

/** The estimate as a file shows it: an image of the buffered region alone,
 *  its origin at the physical place of the region's first voxel, sharing the
 *  estimate's voxels. */
ImageType::Pointer
BufferedPart(const ImageType * estimate)
{
  const ImageType::RegionType & buffered = estimate->GetBufferedRegion();
  ImageType::PointType          origin;
  // With origin 0, spacing 1, identity direction and a buffered region that starts at (10, 20, 5),
  // the new origin is (10, 20, 5). Each voxel keeps its physical place although the new image
  // counts its indices from 0.
  estimate->TransformIndexToPhysicalPoint(buffered.GetIndex(), origin);
  ImageType::RegionType region;
  // Only the size is set; the region's index stays at its default of zero.
  region.SetSize(buffered.GetSize());
  auto image = ImageType::New();
  image->SetRegions(region);
  image->SetSpacing(estimate->GetSpacing());
  image->SetOrigin(origin);
  image->SetDirection(estimate->GetDirection());
  // The voxels lie in one flat container, so the component count is needed to tell where each
  // voxel begins.
  image->SetNumberOfComponentsPerPixel(estimate->GetNumberOfComponentsPerPixel());
  // No Allocate is called, because the image takes over the estimate's container, whose length
  // fits the buffered size. The const_cast is there because the setter wants a non-const pointer;
  // writing to this image would change the estimate too. The container is reference counted and
  // outlives the estimate if need be.
  image->SetPixelContainer(const_cast<ImageType::PixelContainer *>(estimate->GetPixelContainer()));
  return image;
}

// Sets up the filter, loads the raters, runs the fusion and writes the results. Returns
// ImageListMissingStatus when the list cannot be read, and 1 for an empty list, for memory running
// out during the fusion or for a failed report. Other exceptions leave this function and reach the
// wrapper in main. The timer has to be running on entry; it is stopped only on the way to success.
int
Run(const Options & o, itk::TimeProbe & timer)
{
  auto filter = FilterType::New();
  // The observers are attached before Update, as the events they print are raised while the filter
  // works.
  qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter,
                                                          "No computation mask specified... Creating a default one...");
  qel::PrintIterationLines(filter.GetPointer());
  qel::OnEvent<qel::TimedStepEvent>(filter,
                                    [](const qel::TimedStepEvent & step) {
                                      std::cout << step.GetText() << " estimated... " << step.GetNumber() << std::endl;
                                    });
  filter->SetMaximumIterations(o.iterations);
  filter->SetOverrideComputationRegion(false);
  filter->SetRelativeConvergenceThreshold(o.threshold);
  if (!o.mask.empty())
  {
    filter->SetComputationMask(qel::ReadImageFile<FilterType::MaskImageType>(o.mask));
  }

  std::vector<std::string> names;
  if (!qel::ReadImageListOrReport(o.list, names, std::cerr))
  {
    return qel::ImageListMissingStatus;
  }
  if (names.empty())
  {
    std::cerr << qel::NoImageInListMessage << std::endl;
    return 1;
  }
  for (unsigned int n = 0; n < names.size(); ++n)
  {
    std::cout << "Loading image " << n << " " << names[n] << "..." << std::endl;
    const ImageType::Pointer rater = qel::ReadListedImage<ImageType>(names[n], o.list);
    // The estimate has the first rater's components: a rater of more would
    // lose the others, one of fewer has none to give.
    const unsigned int components = rater->GetNumberOfComponentsPerPixel();
    // The first rater fixes NDim and the later ones are compared with it. If image 0 has 6
    // components and image 1 has 3, the run ends with "Rater image 1 has 3 components per voxel,
    // fewer than the 6 of the estimate".
    if (n == 0)
    {
      filter->SetNDim(components);
    }
    else if (components != filter->GetNDim())
    {
      std::ostringstream why;
      why << "Rater image " << n << " has " << components << " components per voxel, "
          << (components < filter->GetNDim() ? "fewer" : "more") << " than the " << filter->GetNDim()
          << " of the estimate";
      throw itk::ExceptionObject(__FILE__, __LINE__, why.str(), "qelContinuousSTAPLE");
    }
    filter->SetInput(n, rater);
  }

  filter->SetUseGaussianPrior(o.gaussianPrior);
  filter->SetNumberOfWorkUnits(o.threads);
  // The start values are set after the loading loop, when the number of raters and NDim are
  // settled; a bias vector and a covariance belong to each rater, with a size that follows from
  // NDim.
  filter->InitializeExpertBias(o.initialBias);
  filter->InitializeExpertCovariance(o.initialVariance);
  try
  {
    filter->Update();
  }
  catch (const std::bad_alloc &)
  {
    std::cerr << "std::bad_alloc exception caught !" << std::endl;
    std::cerr << "too much memory needed..." << std::endl;
    return 1;
  }

  // A report that cannot be written does not keep the estimate from being
  // written; the run then ends with the report's error.
  std::string reportError;
  try
  {
    filter->PrintPerformanceParameters(o.report);
  }
  catch (const itk::ExceptionObject & e)
  {
    reportError = e.GetDescription();
  }

  ImageType::Pointer estimate = filter->GetOutput();
  // Detaches the estimate from the filter, so that later work on the filter cannot replace or
  // regenerate it.
  estimate->DisconnectPipeline();
  // The temporary smart pointer lives until the end of this statement, which keeps the image valid
  // while it is being written.
  qel::WriteImage(BufferedPart(estimate).GetPointer(), o.output, true);
  if (!o.maskOutput.empty())
  {
    qel::WriteImage(filter->GetComputationMask().GetPointer(), o.maskOutput, false);
  }
  // The held-back error is reported once the images are written, and such a run prints no total
  // time.
  if (!reportError.empty())
  {
    std::cerr << "Error: " << reportError << std::endl;
    return 1;
  }

  timer.Stop();
  std::cout << "Total computation time: " << timer.GetTotal() << std::endl;
  return 0;
}

} // namespace

// Declares the options, copies their values into Options and hands them to Run. Each argument
// registers itself with cmd through its last parameter or the one before, so all of them have to
// be declared before parse.
int
main(int argc, char * argv[])
{
  TCLAP::CmdLine               cmd("Fuses several continuous-valued vector images of one subject (scalar maps, tensors), "
                                   "listed in a text file, by continuous STAPLE: the estimated true image, and every "
                                   "rater's bias and noise covariance as a MATLAB script.",
                                   ' ', "1.0");
  TCLAP::ValueArg<std::string> list("l", "listname", "File containing a list of images", true, "", "image list", cmd);
  TCLAP::ValueArg<std::string> output("o", "outputname", "Result image", true, "", "result image", cmd);
  TCLAP::ValueArg<std::string> mask("m", "maskname", "Computation mask (highly recommended)", false, "",
                                    "computation mask", cmd);
  TCLAP::ValueArg<std::string> maskOutput("r", "resmaskname", "Outputs the computation mask", false, "",
                                          "computation mask output", cmd);
  TCLAP::ValueArg<std::string> report("O", "matlabname", "Result parameters as a matlab file", false, "",
                                      "result matlab file", cmd);
  TCLAP::SwitchArg gaussianPrior("G", "gaussprior", "Activate gaussian prior for gound truth estimation (default: no)",
                                 cmd, false);
  TCLAP::ValueArg<float> initialBias("b", "initialbias", "Initial value of bias parameters (default: 0.0)", false, 0.0f,
                                     "initial bias", cmd);
  TCLAP::ValueArg<float> initialVariance("v", "initialvar", "Initial value of variance parameters (default: 2.0)",
                                         false, 2.0f, "initial variance", cmd);
  TCLAP::ValueArg<float> threshold("t", "relativethreshold",
                                   "Relative stopping criterion for Staple (default : 1.0e-8)", false, 1.0e-8f,
                                   "stopping criterion", cmd);
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> iterations(
    "i", "iterations", "Maximum number of iterations (default: 100)", false, 100u, "number of iterations", cmd);
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> threads(
    "p", "numberofthreads", "Number of threads to run on (default : 1)", false, 1u, "number of threads", cmd);
  cmd.parse(argc, argv);

  itk::TimeProbe timer;
  // Started after the parsing, so the total covers reading, fusion and writing.
  timer.Start();

  Options o;
  o.list = list.getValue();
  o.output = output.getValue();
  o.mask = mask.getValue();
  o.maskOutput = maskOutput.getValue();
  o.report = report.getValue();
  o.gaussianPrior = gaussianPrior.getValue();
  o.initialBias = initialBias.getValue();
  o.initialVariance = initialVariance.getValue();
  o.threshold = threshold.getValue();
  o.iterations = iterations.getValue();
  o.threads = threads.getValue();

  // The options and the timer are captured by reference; both are locals of main and outlive the
  // call.
  return qel::RunReportingErrors([&] { return Run(o, timer); });
}
