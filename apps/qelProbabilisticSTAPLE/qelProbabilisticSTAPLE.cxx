// Fuses several segmentations of one image, each a class probability image
// (one probability per class and voxel), into an estimate of the true
// segmentation and of every rater's performance by probabilistic STAPLE.
// Writes the posterior class probabilities, the label map of the most
// probable class and the raters' performance parameters on request.

#include "itkProbabilisticSTAPLEImageFilter.h"
#include "qelCommandLine.h"
#include "qelImageIORegistration.h"
#include "qelImageListFile.h"
#include "qelInstantiator.h"
#include "qelLabelFusionProgram.h"
#include "qelWriteImage.h"

#include <itkTimeProbe.h>
#include <tclap/CmdLine.h>

#include <iostream>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

// The mask, prior and weight types, the same for every rater type.
using MaskImageType = qel::MaskImage<3>;
using GTPriorImageType = itk::VectorImage<float, 3>;
using WeightImageType = itk::Image<double, 3>;

/** The command line's values. */
struct Options
{
  // The only name the command line requires. Each of the other names may be empty, which turns off
  // the input or output it belongs to.
  std::string  list;
  std::string  weightList;
  std::string  output;
  std::string  mask;
  std::string  gtPrior;
  // When this is empty the filter's state is printed to standard output instead, so the run
  // reports in one form or the other.
  std::string  parameters;
  std::string  labelMap;
  // The real-valued options are parsed as floats and widened to double here, so the default 0.99
  // arrives as about 0.9900000095 rather than as the nearest double.
  double       initialDiagonal;
  double       threshold;
  int          numericalMethod;
  bool         diagonalMAP;
  bool         fullMAP;
  bool         updatePrior;
  bool         computeIntersection;
  bool         missingStructures;
  double       mapWeighting;
  double       priorWeighting;
  double       alpha;
  double       beta;
  // The two off-diagonal parameters are handed to the filter only when the full MAP estimator is
  // chosen; otherwise their values have no effect.
  double       alphaOffDiagonal;
  double       betaOffDiagonal;
  unsigned int iterations;
  unsigned int threads;
};

/** Reads every image of a list in order, printing a "Loading image" line for
 *  each, and hands it to `use` with its index. */
template<class TImage, class TUse>
void
LoadImages(const std::vector<std::string> & names, const std::string & listFile, TUse && use)
{
  for (unsigned int n = 0; n < names.size(); ++n)
  {
    std::cout << "Loading image " << n << " " << names[n] << "..." << std::endl;
    // This reference ends with the iteration, so an image stays in memory only if `use` stores it
    // somewhere, as a filter input for example.
    const typename TImage::Pointer image = qel::ReadListedImage<TImage>(names[n], listFile);
    use(n, image, names[n]);
  }
}

/** Reads every image of a list file in order, printing a "Loading image"
 *  line for each, and hands it to `use` with its index. False when the list
 *  cannot be opened (reported on the error stream). */
template<class TImage, class TUse>
bool
LoadImageList(const std::string & listFile, TUse && use)
{
  std::vector<std::string> names;
  // False is kept for a list that could not be read. A list without entries returns true and `use`
  // is not called at all, so a caller that needs images has to count them itself.
  if (!qel::ReadImageListOrReport(listFile, names, std::cerr))
  {
    return false;
  }
  // `use` is passed on as an lvalue, so the caller's own callable is invoked for each image and
  // state it captures by reference is updated in place.
  LoadImages<TImage>(names, listFile, use);
  return true;
}

/** The component type the raters are held in: the one their files share, so
 *  that a byte rater costs a byte per class and voxel; doubles when they
 *  differ, when one is stored in 64-bit integers or when a header cannot be
 *  read (the reader then reports that file when its turn comes). */
itk::IOComponentEnum
RatersComponentType(const std::vector<std::string> & names)
{
  using C = itk::IOComponentEnum;
  // The factories have to be registered before CreateImageIO is called, because it finds a reader
  // for a file among the registered ones.
  qel::RegisterImageIOFactories();
  // The unknown type means "no file looked at yet", which lets the first file set the shared type
  // without being compared with anything.
  C shared = C::UNKNOWNCOMPONENTTYPE;
  for (const std::string & name : names)
  {
    // Reset for every file, so that a file without a reader, or one whose header throws, stays
    // unknown and falls to the double case below instead of inheriting the type of the file before
    // it.
    C type = C::UNKNOWNCOMPONENTTYPE;
    try
    {
      if (itk::ImageIOBase::Pointer io = qel::CreateImageIO(name, itk::IOFileModeEnum::ReadMode))
      {
        io->SetFileName(name);
        // Reads the header alone; the voxels are loaded later by LoadImages, once the type to hold
        // them in is settled.
        io->ReadImageInformation();
        type = io->GetComponentType();
      }
    }
    catch (const itk::ExceptionObject &)
    {
    }
    // Lists the types the raters may be held in. 64-bit integers are left out, and so is the
    // unknown type, which makes an unreadable header count as "not held".
    const bool held = type == C::UCHAR || type == C::CHAR || type == C::USHORT || type == C::SHORT || type == C::UINT ||
                      type == C::INT || type == C::FLOAT || type == C::DOUBLE;
    // Three byte files give bytes; two byte files followed by a short one give doubles. The first
    // file that does not fit settles the answer, so the headers after it are not read.
    if (!held || (shared != C::UNKNOWNCOMPONENTTYPE && type != shared))
    {
      return C::DOUBLE;
    }
    shared = type;
  }
  // An empty list leaves the type unknown. Doubles are returned then merely to have a valid type
  // to run with, and RunWithRaters reports that there is no image.
  return shared == C::UNKNOWNCOMPONENTTYPE ? C::DOUBLE : shared;
}

/** The run with the raters held as vector images of `TRaterValue`. */
template<class TRaterValue>
int
RunWithRaters(const Options & o, const std::vector<std::string> & raterNames, MaskImageType * mask,
              GTPriorImageType * gtPrior, itk::TimeProbe & timer)
{
  using ImageType = itk::VectorImage<TRaterValue, 3>;
  using FilterType = itk::ProbabilisticSTAPLEImageFilter<ImageType>;
  // The filter is set up in a fixed order: observers and settings, then mask and prior, then
  // raters and weights, and last the initialisation, which draws on the raters.
  auto filter = FilterType::New();
  qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter, qel::WholeImageMaskLine);
  qel::PrintIterationLines(filter.GetPointer());
  qel::OnEvent<qel::TimedStepEvent>(
    filter, [](const qel::TimedStepEvent & step)
    { std::cout << step.GetText() << " estimated in " << step.GetNumber() << "..." << std::endl; });
  if (o.updatePrior)
  {
    filter->SetPriorUpdate(true);
  }
  filter->SetOverrideComputationRegion(false);
  filter->SetMAPWeighting(o.mapWeighting);
  filter->SetPriorWeighting(o.priorWeighting);
  filter->SetAccountForMissingStructures(o.missingStructures);
  filter->SetMaximumIterations(o.iterations);
  filter->SetRelativeConvergenceThreshold(o.threshold);
  filter->SetUnderflowProtection(o.numericalMethod);
  if (o.computeIntersection)
  {
    filter->SetComputeIntersectionMask(true);
  }

  // A null mask or prior means that none was named on the command line. The setter is then skipped
  // and the filter keeps its own default.
  if (mask)
  {
    filter->SetComputationMask(mask);
  }
  if (gtPrior)
  {
    filter->SetGTPriorImage(gtPrior);
  }

  // Written by the callback below, which captures it by reference. It ends as the number of raters
  // loaded, or stays 0 when the list has no entries.
  unsigned int raters = 0;
  LoadImages<ImageType>(raterNames, o.list,
                        [&](unsigned int n, const typename ImageType::Pointer & rater, const std::string & name)
                        {
                          // A single component is a scalar image (a label map, say), not one
                          // probability per class.
                          if (rater->GetNumberOfComponentsPerPixel() < 2)
                          {
                            // The exception leaves the loading loop at once, so later raters are
                            // not read and nothing is estimated or written. A label map with one
                            // value per voxel ends here, while a two-class probability image
                            // passes.
                            throw itk::ExceptionObject(
                              __FILE__, __LINE__,
                              "Rater image " + name +
                                " holds one value per voxel: every rater must be a class probability image "
                                "with one component per class",
                              ITK_LOCATION);
                          }
                          filter->SetInput(n, rater);
                          raters = n + 1;
                        });
  // Has to precede the use of GetInput(0) below, which would have no image to ask for its
  // component count.
  if (raters == 0)
  {
    std::cout << qel::NoImageInListMessage << std::endl;
    return 1;
  }
  if (!o.weightList.empty())
  {
    // Weights are added in the order of their list file; the callback ignores index and name. The
    // call comes after the raters are loaded, so a missing weight list is noticed only then and
    // ends the run before any estimation.
    const bool weightsRead =
      LoadImageList<WeightImageType>(o.weightList, [&](unsigned int, const WeightImageType::Pointer & weight,
                                                       const std::string &) { filter->AddWeightImage(weight); });
    if (!weightsRead)
    {
      return qel::ImageListMissingStatus;
    }
  }

  // The first rater decides the number of classes: with 4 components per voxel, 4 classes are
  // estimated. It is set before the expert parameters are initialised, as their size depends on
  // it.
  filter->SetnbClasses(filter->GetInput(0)->GetNumberOfComponentsPerPixel());
  filter->InitializeExpertParameters(o.initialDiagonal);
  filter->InitializePriorFromData();

  // -D wins over -F.
  if (o.diagonalMAP)
  {
    // The update mode is 1 for the diagonal estimator, 2 for the full one and 0 for none. The
    // alpha and beta values are set only in the modes that use them.
    filter->SetMAPUpdate(1);
    filter->SetAlphaMAP(o.alpha);
    filter->SetBetaMAP(o.beta);
  }
  else if (o.fullMAP)
  {
    filter->SetMAPUpdate(2);
    filter->SetAlphaMAP(o.alpha);
    filter->SetBetaMAP(o.beta);
    filter->SetAlphaMAPNonDiag(o.alphaOffDiagonal);
    filter->SetBetaMAPNonDiag(o.betaOffDiagonal);
  }
  else
  {
    filter->SetMAPUpdate(0);
  }

  filter->SetNumberOfWorkUnits(o.threads);
  // Everything written below is read from the filter after this call, so the outputs must stay
  // behind it.
  filter->Update();

  if (!o.output.empty())
  {
    qel::WriteImage(filter->GetOutput(), o.output, false);
  }
  if (!o.labelMap.empty())
  {
    // The label map has its own switch, separate from the posterior image above: either can be
    // requested without the other, and with neither name given no image of the segmentation is
    // written.
    qel::WriteImage(filter->GetClassificationAsLabelMap(), o.labelMap, false);
  }
  if (!o.parameters.empty())
  {
    qel::WriteImage(filter->GetExpertParametersAsImage().GetPointer(), o.parameters, false);
  }
  else
  {
    filter->PrintSelf(std::cout, itk::Indent(0));
  }

  // Stopped after the outputs are written, so the printed time covers reading and writing as well
  // as the estimation. Runs that return early or throw do not print it.
  timer.Stop();
  std::cout << "Total computation time: " << timer.GetTotal() << std::endl;
  return 0;
}

// Reads what does not depend on the rater type, picks that type from the files' headers and hands
// over to RunWithRaters, whose status it returns. Mask and prior are read before the list, so a
// problem with either of them shows up first.
int
Run(const Options & o, itk::TimeProbe & timer)
{
  // Stays null when no mask is named; the same holds for the prior below. RunWithRaters takes null
  // as "not given".
  MaskImageType::Pointer mask;
  if (!o.mask.empty())
  {
    mask = qel::ReadImageFile<MaskImageType>(o.mask);
  }
  GTPriorImageType::Pointer gtPrior;
  if (!o.gtPrior.empty())
  {
    gtPrior = qel::ReadImageFile<GTPriorImageType>(o.gtPrior);
  }
  std::vector<std::string> names;
  if (!qel::ReadImageListOrReport(o.list, names, std::cerr))
  {
    return qel::ImageListMissingStatus;
  }
  // Turns the component type known at run time into a compile-time one: the lambda is called with
  // a tag whose `type` is the matching C++ type, and its result becomes the result of Run.
  return qel::ForComponentType(RatersComponentType(names),
                               [&](auto tag)
                               {
                                 using T = typename decltype(tag)::type;
                                 // RatersComponentType gives none of the 64-bit integers.
                                 using Held = std::conditional_t<sizeof(T) == 8 && std::is_integral_v<T>, double, T>;
                                 // The lambda is compiled for the 64-bit integer tags too,
                                 // although they do not occur at run time. Mapping those to double
                                 // avoids building the whole filter for types that are not needed:
                                 // a 64-bit integer gives double, while float and unsigned char
                                 // stay as they are.
                                 return RunWithRaters<Held>(o, names, mask, gtPrior, timer);
                               });
}

} // namespace

int
main(int argc, char * argv[])
{
  // Each argument below registers itself with this object through its last constructor parameters,
  // so all of them must be declared before parse is called, and the object must outlive them.
  TCLAP::CmdLine               cmd("Fuses several segmentations of one image, given as class probability images listed in a "
                                   "text file, by probabilistic STAPLE: the posterior class probabilities, the label "
                                   "map and every rater's performance parameters.",
                                   ' ', "1.0");
  TCLAP::ValueArg<std::string> list("l", "listname", "File containing a list of segmentations", true, "", "image list",
                                    cmd);
  TCLAP::ValueArg<std::string> weightList("P", "listweight", "File containing a list of weight images", false, "",
                                          "weight image list", cmd);
  TCLAP::ValueArg<std::string> output("o", "outputname", "Result image", false, "", "result image", cmd);
  TCLAP::ValueArg<std::string> mask("m", "maskname", "Computation mask (highly recommended)", false, "",
                                    "computation mask", cmd);
  TCLAP::ValueArg<std::string> gtPrior("g", "gtprior",
                                       "Vector image of ground truth prior probabilities (for advanced use)", false, "",
                                       "GT prior probabilities", cmd);
  TCLAP::ValueArg<std::string> parameters("s", "outputparameters", "Outputs expert parameters as an image", false, "",
                                          "output parameters image", cmd);
  TCLAP::ValueArg<std::string> labelMap("O", "outputlabelmap", "Outputs the classification as a label map", false, "",
                                        "output label map", cmd);
  TCLAP::ValueArg<float>       initialDiagonal("d", "initialparametervalue",
                                               "Initial value of the diagonal parameters in STAPLE (default : 0.99)", false,
                                               0.99f, "initial diagonal parameters", cmd);
  TCLAP::ValueArg<float>       threshold("t", "relativethreshold",
                                         "Relative stopping criterion for Staple (default : 1.0e-8)", false, 1.0e-8f,
                                         "stopping criterion", cmd);
  TCLAP::ValueArg<int>         numericalMethod("u", "numericalMethod", "Numerical method (default : 0)", false, 0,
                                               "Numerical Method", cmd);
  TCLAP::SwitchArg             diagonalMAP("D", "diagonalmap", "Activate diagonal MAP estimator", cmd, false);
  TCLAP::SwitchArg fullMAP("F", "fullmap", "Activate full MAP estimator (overrides diagonal MAP)", cmd, false);
  TCLAP::SwitchArg updatePrior("U", "updateprior", "Update Prior Iteratively", cmd, false);
  TCLAP::SwitchArg computeIntersection("C", "computeintersectionmask", "Compute Intersection Mask", cmd, false);
  TCLAP::SwitchArg missingStructures(
    "M", "missingstr", "Account for missing structures. Used only if together with full MAP estimator", cmd, false);
  TCLAP::ValueArg<float>                       mapWeighting("w", "mapweighting",
                                                            "Parameter to increase the weight of the prior in MAP estimation (default : 0.5)",
                                                            false, 0.5f, "MAP weighting parameter", cmd);
  TCLAP::ValueArg<float>                       priorWeighting("c", "priorweighting",
                                                              "Parameter to set the weight of the global prior (default : 0.01)", false,
                                                              0.01f, "Prior weighting parameter", cmd);
  TCLAP::ValueArg<float>                       alpha("a", "alphadiagonalmap",
                                                     "Alpha parameter for the diagonal beta distributions (default : 5.0)", false, 5.0f,
                                                     "diagonal alpha parameter", cmd);
  TCLAP::ValueArg<float>                       beta("b", "betadiagonalmap",
                                                    "Beta parameter for the diagonal beta distributions (default : 1.5)", false, 1.5f,
                                                    "diagonal beta parameter", cmd);
  TCLAP::ValueArg<float>                       alphaOffDiagonal("A", "alphaoffdiagonalmap",
                                                                "Alpha parameter for the off-diagonal beta distributions (default : 1.5)",
                                                                false, 1.5f, "off-diagonal alpha parameter", cmd);
  TCLAP::ValueArg<float>                       betaOffDiagonal("B", "betaoffdiagonalmap",
                                                               "Beta parameter for the off-diagonal beta distributions (default : 5.0)",
                                                               false, 5.0f, "off-diagonal beta parameter", cmd);
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> iterations(
    "i", "iterations", "Maximum number of iterations (default: 100)", false, 100u, "number of iterations", cmd);
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> threads(
    "p", "numberofthreads", "Number of threads to run on (default : 1)", false, 1u, "number of threads", cmd);
  // TCLAP handles a bad command line or a help request itself and exits, so the code below runs
  // only with parsed values. The timer starts afterwards and leaves parsing out of the measured
  // time.
  cmd.parse(argc, argv);

  itk::TimeProbe timer;
  timer.Start();

  // Options has no default member values, so its numbers and flags are indeterminate until
  // assigned. A field added to the struct needs its own assignment in this block.
  Options o;
  o.list = list.getValue();
  o.weightList = weightList.getValue();
  o.output = output.getValue();
  o.mask = mask.getValue();
  o.gtPrior = gtPrior.getValue();
  o.parameters = parameters.getValue();
  o.labelMap = labelMap.getValue();
  o.initialDiagonal = initialDiagonal.getValue();
  o.threshold = threshold.getValue();
  o.numericalMethod = numericalMethod.getValue();
  o.diagonalMAP = diagonalMAP.getValue();
  o.fullMAP = fullMAP.getValue();
  o.updatePrior = updatePrior.getValue();
  o.computeIntersection = computeIntersection.getValue();
  o.missingStructures = missingStructures.getValue();
  o.mapWeighting = mapWeighting.getValue();
  o.priorWeighting = priorWeighting.getValue();
  o.alpha = alpha.getValue();
  o.beta = beta.getValue();
  o.alphaOffDiagonal = alphaOffDiagonal.getValue();
  o.betaOffDiagonal = betaOffDiagonal.getValue();
  o.iterations = iterations.getValue();
  o.threads = threads.getValue();

  return qel::RunReportingErrors(
    [&]
    {
      try
      {
        // The handler sits inside the wrapped function, so this one error is dealt with before
        // RunReportingErrors can see it; all other exceptions pass through to the wrapper.
        return Run(o, timer);
      }
      catch (const itk::ProbabilisticSTAPLEPriorClassesError & e)
      {
        // Prints just the description, without the file and line details an ITK exception also
        // carries. The status -1 is seen as 255 by a POSIX shell, which sets it apart from the 1
        // returned for an empty list.
        std::cerr << e.GetDescription() << std::endl;
        return -1;
      }
    });
}
