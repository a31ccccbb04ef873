// Streamline tractography through a multi-fascicle tensor model (one tensor
// image per fascicle, optionally a fractions image), written as one polyline
// per streamline.

#include "qelCommandLine.h"
#include "qelImageIORegistration.h"
#include "qelMFMTractGenerator.h"
#include "qelMFMTractGeneratorConsole.h"
#include "qelVersion.h"
#include "qelVtkMeshIO.h"

#include <itkImageFileReader.h>
#include <itkSymmetricSecondRankTensor.h>
#include <tclap/CmdLine.h>

#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// Turns the command line into the settings of a tract generator, runs it and reports the outcome
// as an exit code. After parsing, the header of the first tensor file is read, and its component
// type, double or float, picks the generator to create. From then on main works through the
// generator's base class: it copies the options in, spreads the chosen row of the interpolation
// table over four setters, and attaches a console object before calling Execute. An unreadable
// header, another component type, a standard exception from Execute or a nonzero result gives exit
// code 1.
struct InterpolationSettings
{
  // The word typed after --interp. It is both an allowed value of the option and the key by which
  // the row is found again, so it must be unique.
  const char * name;
  // Three rows share mode 1, so the mode alone does not identify a choice; the flags below tell
  // them apart.
  unsigned int mode;
  // Handed to SetUseGMMSimplification; it is on for both quaternion rows.
  bool         mixture;
  bool         quaternion;
  // Set only together with the quaternion flag: it is the one difference between cquaternion and
  // quaternion.
  bool         constrained;
};

// Counts refuse negative numbers instead of wrapping them around.
using Count = qel::Unsigned<unsigned int>;

// A row added here is accepted on the command line and applied without further changes. The
// option's default, cquaternion, must remain in the table; it stands for mode 1 with all three
// flags on.
constexpr InterpolationSettings kInterpolations[] = {
  { "none", 0, false, false, false },         { "euclidean", 1, false, false, false },
  { "logeuclidean", 2, false, false, false }, { "quaternion", 1, true, true, false },
  { "cquaternion", 1, true, true, true },
};

} // namespace

// Every option is declared before parsing, and every setting is made before Execute. The early
// returns for a bad first file come before any generator is configured.
int
main(int argc, char * argv[])
{
  // ITK finds file formats through registered factories, so this precedes the creation of the
  // first reader.
  qel::RegisterImageIOFactories();

  // Each option below registers itself with cmd in its constructor, so it has to be declared
  // before cmd.parse to be recognised.
  TCLAP::CmdLine         cmd("Traces streamlines through a multi-fascicle tensor model (one tensor image per fascicle, "
                                     "optionally a fractions image) from the labelled voxels of a seed image, on several threads, "
                                     "and writes them to one tract file, one polyline per streamline, in the order of their seed "
                                     "voxels. The seed points are jittered within their voxels by random numbers seeded from the "
                                     "clock: two runs give different streamlines.",
                             ' ', qel::VersionText);
  // The switch is negative while the generator's setting is positive, so the value is inverted
  // when it is passed on.
  TCLAP::SwitchArg       noProgress("", "noprogress",
                                    "Disable the output of the tract generator progress (useful for debugging).", cmd, false);
  TCLAP::ValueArg<Count> proc("p", "proc", "Set the number of processors", false, 1, "Nb Proc", cmd);
  TCLAP::ValueArg<std::string> stopImage("", "stoptracts_roi",
                                         "Define an image used as an additional stopping criteria during the tract "
                                         "generation. A tract will be terminated as soon as it touches a non-null "
                                         "voxel of this image.",
                                         false, "", "Image File", cmd);
  // The labels stay one string here; main hands the text over without splitting it or checking it
  // for integers.
  TCLAP::ValueArg<std::string> touch("", "select_touch",
                                     "Integrated simple tract selector. A string of integer labels that each tract "
                                     "must touch.",
                                     false, "", "String of integer label values", cmd);
  TCLAP::ValueArg<std::string> dontTouch("", "select_donttouch",
                                         "Integrated simple tract selector. A string of integer labels that each "
                                         "tract must not touch.",
                                         false, "", "String of integer label values", cmd);
  TCLAP::ValueArg<std::string> selectorImage("", "select_roi",
                                             "Integrated simple tract selector. Define the ROI label image file name. ",
                                             false, "", "Image File", cmd);
  TCLAP::ValueArg<float>       simplify("", "tractsimplify",
                                        "Define the minimum angle (in degrees) that two consecutive points inside the same "
                                              "voxel should have along each tract. Used to prune the tracts. (default: "
                                              "1degree. 0degrees = OFF)",
                                        false, 1, "Angle", cmd);
  TCLAP::ValueArg<float>       faMomentum("", "famomentum", "Fractional Anisotropy Momentum (default: 0.5)", false, 0.5,
                                          "fa momentum", cmd);
  TCLAP::ValueArg<float>       angleMomentum("", "anglemomentum", "Angle Momentum (default: 0.5)", false, 0.5,
                                             "angle momentum", cmd);
  TCLAP::ValueArg<float>   directionMomentum("d", "directionmomentum", "Direction Momentum (default: 0.5)", false, 0.5,
                                             "direction momentum", cmd);
  TCLAP::ValueArg<float>   tendFraction("t", "tendfraction",
                                        "Tensor Deflection Fraction vs Eigenvector Fraction (default: 0.9)", false, 0.9,
                                        "tensor deflection fraction", cmd);
  // Limits the points of a tract, not its length in mm, so a change of the steps per voxel can
  // change the distance that the same limit covers.
  TCLAP::ValueArg<Count>   maxLength("m", "maxlength",
                                     "Max tract length (WARNING. Number of points, not mm) (default: 2000)", false, 2000,
                                     "Number of points", cmd);
  TCLAP::ValueArg<Count>   seedsPerVoxel("n", "numtractseeds", "Number of Tract Seeds Per Voxel", false, 1,
                                         "Number of tract seeds per voxel (default: 1)", cmd);
  TCLAP::ValueArg<Count>   stepsPerVoxel("s", "stepspervoxel", "Number of Steps per Voxel (default: 3)", false, 3,
                                         "number of steps per voxel", cmd);
  // The allowed names are taken from the table, which keeps the option and the settings applied
  // later in agreement.
  std::vector<std::string> interpolationNames;
  for (const auto & settings : kInterpolations)
  {
    interpolationNames.emplace_back(settings.name);
  }
  // The constraint takes its list when constructed, so the names must be complete by now.
  TCLAP::ValuesConstraint<std::string> interpolationConstraint(interpolationNames);
  TCLAP::ValueArg<std::string>         interpolation(
            "", "interp",
            "Tensor interpolation mode : none, euclidean , log-euclidean (logeuclidean), Quaternion for FA preserving "
                    "(quaternion), or Constrained Quaternion (cquaternion). Default: cquaternion",
            false, "cquaternion", &interpolationConstraint, cmd);
  TCLAP::ValueArg<std::string> fractions("", "fractions", "Input 4D Fraction of Occupancy File Name", false, "",
                                         "input 4D file name", cmd);
  // This option is required, so the default path never takes effect; the same holds for the
  // defaults of the other required options below.
  TCLAP::ValueArg<std::string> output("o", "outputFile",
                                      "Output Tract File Name " + qelVtkMeshIO::supportedFileExtension, true,
                                      "/dev/null", "output tract file name", cmd);
  TCLAP::ValueArg<float>       minimumFA("f", "famin", "Minimum FA Value", true, 0.15, "minimum fa value", cmd);
  TCLAP::ValueArg<float>       maximumAngle("a", "anglemax", "Maximum Angle Value in degrees", true, 80,
                                            "maximum angle value", cmd);
  // Repeated options accumulate: -l 1 -l 4 gives the labels 1 and 4.
  TCLAP::MultiArg<Count>       seedLabels("l", "labelofseed",
                                          "Label of Seed Value. Several -l options can be defined to use several ROIs.", true,
                                          "label of seed value", cmd);
  TCLAP::ValueArg<std::string> roi("r", "roiFile", "Input ROI File Name", true, "/dev/null", "input roi file name",
                                   cmd);
  // One file per fascicle, each with its own -i, kept in command-line order. The first one also
  // decides the component type of the generator.
  TCLAP::MultiArg<std::string> inputs("i", "inputFile", "Input Tensor File Name", true, "input tensor file name", cmd);
  // On a missing required option or a value outside its constraint, TCLAP prints the error and
  // exits, so the code below runs only with accepted options.
  cmd.parse(argc, argv);

  // The list cannot be empty here because -i is required.
  const std::string first = inputs.getValue().front();
  using ProbeImageType = itk::Image<itk::SymmetricSecondRankTensor<float, 3>, 3>;
  // Used for the header only. The float pixel type of the probe does not matter, since the
  // component type is asked of the image IO and no voxels are loaded.
  auto reader = itk::ImageFileReader<ProbeImageType>::New();
  reader->SetFileName(first);
  qel::SelectImageIOForReading(reader.GetPointer());
  try
  {
    reader->UpdateOutputInformation();
  }
  catch (const itk::ExceptionObject & e)
  {
    // Reported here with the file's name, before a generator exists.
    std::cerr << "Failed to read from file " << first << std::endl;
    std::cerr << "Exception error message is : " << e << std::endl;
    return 1;
  }

  qel::MFMTractGeneratorBase::Pointer generator;
  // Only the first file is probed; the other inputs do not influence the choice.
  switch (reader->GetImageIO()->GetComponentType())
  {
    case itk::IOComponentEnum::DOUBLE:
      // The base-class pointer takes its own reference before the temporary smart pointer is
      // released at the end of the statement, so the new object stays alive.
      generator = qel::MFMTractGenerator<3, double>::New().GetPointer();
      break;
    case itk::IOComponentEnum::FLOAT:
      generator = qel::MFMTractGenerator<3, float>::New().GetPointer();
      break;
    default:
      // Integer tensors, for example, end here: there is no conversion, and the user is told to
      // cast the file first.
      std::cerr << "File component type does not match expected type " << std::endl;
      std::cerr << "Use qelCastSymMat* to change the type of the components." << std::endl;
      return 1;
  }

  generator->InputFileNames = inputs.getValue();
  generator->ROIFileName = roi.getValue();
  generator->OutputFileName = output.getValue();
  generator->FractionsFileName = fractions.getValue();
  // Copying by range converts each Count to the element type of SeedLabels.
  generator->SeedLabels.assign(seedLabels.getValue().begin(), seedLabels.getValue().end());
  generator->SetMinimumFA(minimumFA.getValue());
  generator->SetFractionalAnisotropyMomentum(faMomentum.getValue());
  // Despite its name this holds degrees times pi; the division by 180 on the next line completes
  // the conversion to radians.
  const float degrees = maximumAngle.getValue() * generator->Pi;
  // An 80 degree limit becomes 1.396 radians and a cosine of about 0.174. The cosine falls as the
  // angle grows, so a larger permitted angle gives a smaller threshold.
  generator->CosMaxAngle = static_cast<float>(std::cos(static_cast<double>(degrees) / 180.0));
  generator->SetAngleThresholdMomentum(angleMomentum.getValue());
  generator->SetTractsPerVoxel(seedsPerVoxel.getValue());
  generator->SetStepsPerVoxel(stepsPerVoxel.getValue());
  generator->SetDirectionMomentum(directionMomentum.getValue());
  generator->SetTendFraction(tendFraction.getValue());
  generator->MaxNumberOfPoints = maxLength.getValue();
  generator->SetShowProgress(!noProgress.getValue());
  generator->SetTractSimplificationMinAngle(simplify.getValue());
  generator->SetSelectorROIFile(selectorImage.getValue());
  generator->SetSelectorTouchStr(touch.getValue());
  generator->SetSelectorDontTouchStr(dontTouch.getValue());
  generator->SetStopTractImageFile(stopImage.getValue());
  generator->SetNbThreads(static_cast<int>(proc.getValue()));
  // The constraint on --interp admits only names from this table, so exactly one row matches and
  // all four settings are made together.
  for (const auto & settings : kInterpolations)
  {
    if (interpolation.getValue() == settings.name)
    {
      generator->SetTensorInterpolationMode(settings.mode);
      generator->SetUseGMMSimplification(settings.mixture);
      generator->SetUseQuaternion(settings.quaternion);
      generator->SetUseConstrainedInterpolation(settings.constrained);
    }
  }

  // The generator's lines and progress on the console.
  const qel::MFMTractGeneratorConsole console(generator);
  // Starts as a failure, so that an exception, which skips the assignment below, still leads to
  // the error exit.
  int                                 result = 1;
  try
  {
    // ITK's exceptions derive from std::exception, so their handler has to come first for its
    // shorter description to be printed.
    result = generator->Execute();
  }
  catch (const itk::ExceptionObject & e)
  {
    // A worker thread has printed what stopped it; nothing was written.
    std::cerr << "Error. The tract generation stopped: " << e.GetDescription() << std::endl;
  }
  catch (const std::exception & e)
  {
    // Covers standard exceptions from outside ITK, such as a failed memory allocation.
    std::cerr << "Error. The tract generation stopped: " << e.what() << std::endl;
  }
  // Any nonzero result is printed as it is, but the process itself exits with 1.
  if (result != 0)
  {
    std::cerr << argv[0] << " failed with return error code " << result << std::endl;
    return 1;
  }
  return 0;
}
