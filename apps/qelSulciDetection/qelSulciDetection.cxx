// Cortical thickness by Laplace's equation and sulcus labelling: grows the
// cortex one voxel layer at a time from an inner label into a region, measures
// the thickness of what has grown after every layer and labels as sulcal the
// new voxels that are thicker than expected at that stage.

#include "qelCommandLine.h"
#include "qelImageIORegistration.h"
#include "qelImageLaplace.h"
#include "qelInstantiator.h"
#include "qelFilterEvents.h"

#include <cmath>
#include <exception>
#include <iostream>
#include <string>

namespace
{

// Turns fourteen positional arguments into the settings of one worker object and runs it once.
// Control goes from main to run, which checks the argument count and parses the numbers before it
// touches a file, then reads the image header to choose the worker's dimension and pixel type. The
// worker's public fields carry the settings from there, so they are filled in before its neighbour
// tables are built, its observer is attached and Execute is called. A failure either makes run
// return 1 or reaches main as an exception, which ends in the same status.
void
printUsage(const char * program)
{
  std::cout << "Usage: " << program << " labelimage innerlabel outerlabel"
            << " solveregionlabel numIniticalCortialLayers excludeSulci checkTopology expandSulci "
            << " maxIterations outputSegmentation outputLaplaceImage outputTangentField"
            << " thicknessImageFileName displacementFieldFileName " << std::endl;
}

// The order of the arguments is spelled out here, in printUsage and in the argv indices that run
// uses. A new argument has to change all of them, and the expected count in run as well.
void
printHelp(const char * program)
{
  qel::PrintHelp(
    program,
    "labelimage innerlabel outerlabel solveregionlabel numIniticalCortialLayers excludeSulci checkTopology "
    "expandSulci maxIterations outputSegmentation outputLaplaceImage outputTangentField thicknessImageFileName "
    "displacementFieldFileName",
    "Cortical thickness and sulcus labelling: grows the cortex one voxel layer at a time from the inner label\n"
    "into the solve region of a label image (2-D or 3-D, scalar), measures the thickness of what has grown\n"
    "after every layer by Laplace's equation and the lengths of its streamlines, and labels sulcal the new\n"
    "voxels thicker than expected at that stage. The working labels are the largest label C (at least 0)\n"
    "plus 1 (new cortex), 2 (checked cortex), 3 (sulcal), 4 (temporary) and 5 (rejected by the topology\n"
    "test). Every stage leaves its images in the working directory (NewSeg<n>.nrrd, LapSol<n>.nrrd,\n"
    "TanSol<n>.nrrd, ThickSol<n>.nrrd).\n"
    "\n"
    "All fourteen arguments are required; none has a default. Labels and counts are numbers (a fraction is\n"
    "cut to its integer part); the three switches are 0 (off) or any other number (on).\n"
    "  labelimage                 the label image\n"
    "  innerlabel                 the label of the inner boundary (potential 1000)\n"
    "  outerlabel                 the label outside (potential 0)\n"
    "  solveregionlabel           the label of the region the layers grow into\n"
    "  numIniticalCortialLayers   layers grown before the first measurement; at most one more than the\n"
    "                             region takes (the last adding nothing)\n"
    "  excludeSulci               sulcal voxels count as outside in the solutions\n"
    "  checkTopology              test the local topology of new voxels (3-D images only)\n"
    "  expandSulci                grow the sulcal label by one layer in every iteration\n"
    "  maxIterations              at most maxIterations - 1 measured layers\n"
    "  outputSegmentation         the final label image\n"
    "  outputLaplaceImage         the final Laplace solution\n"
    "  outputTangentField         the final tangent field of the streamlines\n"
    "  thicknessImageFileName     the final thickness image\n"
    "  displacementFieldFileName  accepted; nothing is written under this name\n"
    "\n"
    "Exit status 0 on success, 1 on any failure.\n");
}

// A number cut to its integer part, in the range of int for a count and of
// long otherwise. False for text that is not a finite number, or a value out
// of range.
bool
parseInteger(const char * text, bool isCount, long & value)
{
  double number = 0.0;
  if (!qel::ParseFiniteNumber(text, number))
  {
    return false;
  }
  // The cut comes before the range check, so a count of 2147483647.9 becomes 2147483647 and
  // passes, while 2147483648 is refused. Cutting goes towards zero: 2.7 gives 2 and -2.7 gives -2.
  number = std::trunc(number);
  // Both limits are powers of two and therefore exact as doubles. 2^63 - 1 is not: it would round
  // up to 2^63 and let that value through. This is why the upper test is >= against the power
  // itself, while the lower limit, -2^31 or -2^63, is still an accepted value.
  const double limit = isCount ? 2147483648.0 : 9223372036854775808.0; // 2^31, 2^63
  if (number < -limit || number >= limit)
  {
    return false;
  }
  value = static_cast<long>(number);
  return true;
}

// The dimension is a template argument and must be known at compile time, so run branches on the
// header's dimension and calls one instance or the other. Codes 1 to 9 share the float worker and
// 10 gets the double one; a null pointer tells run that the component type has no worker.
template<unsigned int VDimension>
qelImageLaplaceBase::Pointer
createWorker(int componentCode)
{
  if (componentCode >= 1 && componentCode <= 9)
  {
    return qelImageLaplace<VDimension, float>::New().GetPointer();
  }
  if (componentCode == 10)
  {
    return qelImageLaplace<VDimension, double>::New().GetPointer();
  }
  return nullptr;
}

int
run(int argc, char * argv[])
{
  // Tested before the argument count, because a request for help need not come with the fourteen
  // arguments.
  if (qel::HelpRequested(argc, argv))
  {
    printHelp(argv[0]);
    return 0;
  }
  // The program name plus the fourteen arguments.
  if (argc != 15)
  {
    printUsage(argv[0]);
    return 1;
  }

  // Arguments 2 to 9 are numbers; the counts must fit an int.
  static const char * const names[] = { "innerlabel",   "outerlabel",    "solveregionlabel", "numIniticalCortialLayers",
                                        "excludeSulci", "checkTopology", "expandSulci",      "maxIterations" };
  // numbers[k] holds argv[2 + k]: numbers[3] is argv[5], the initial layers, and numbers[7] is
  // argv[9], the iterations.
  long                      numbers[8];
  for (int k = 0; k < 8; ++k)
  {
    // Positions 3 and 7 are the two counts. Holding them to the range of int here is what keeps
    // the casts to int further down from changing their values. The loop stops at the first
    // argument that fails.
    if (!parseInteger(argv[2 + k], k == 3 || k == 7, numbers[k]))
    {
      std::cerr << "The argument " << names[k] << " is not a whole number in range: \"" << argv[2 + k] << "\""
                << std::endl;
      printUsage(argv[0]);
      return 1;
    }
  }

  std::cout << " qelSulciDetection v1.0" << std::endl;

  // Has to come before GetImageType, which needs a registered reader to recognise the file's
  // format.
  qel::RegisterImageIOFactories();
  itk::IOPixelEnum          pixelType{ itk::IOPixelEnum::UNKNOWNPIXELTYPE };
  itk::IOComponentEnum      componentType{ itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE };
  itk::ImageIOBase::Pointer imageIO;
  unsigned int              dimension = 0;
  if (GetImageType(argv[1], pixelType, componentType, imageIO, dimension))
  {
    std::cerr << "Could not read the image header of " << argv[1] << std::endl;
    return 1;
  }

  // Stays null for pixels that are not scalar, for dimensions other than 2 and 3 and for component
  // codes without a worker, so the one test below covers all three cases.
  qelImageLaplaceBase::Pointer worker;
  if (pixelType == itk::IOPixelEnum::SCALAR)
  {
    const int code = qel::ComponentTypeCode(componentType);
    if (dimension == 2)
    {
      worker = createWorker<2>(code);
    }
    else if (dimension == 3)
    {
      worker = createWorker<3>(code);
    }
  }
  if (!worker)
  {
    std::cout << "qelImageLaplace not implemented for pixel type " << itk::ImageIOBase::GetPixelTypeAsString(pixelType)
              << " with dimensions " << imageIO->GetNumberOfDimensions() << std::endl;
    return 1;
  }

  worker->m_LabelImageFileName = argv[1];
  worker->m_InnerLabel = static_cast<double>(numbers[0]);
  worker->m_OuterLabel = static_cast<double>(numbers[1]);
  worker->m_SolveRegionLabel = static_cast<double>(numbers[2]);
  worker->m_NumberOfInitialCorticalLayers = static_cast<int>(numbers[3]);
  // The switches went through the same cut as the labels, so 0.5 has become 0 and means off, while
  // 1, 2 and -1 all mean on.
  worker->m_ExcludeSulci = numbers[4] != 0;
  std::cout << (worker->m_ExcludeSulci ? "Excluding Sulci from Computations" : "Including Sulci In Computations")
            << std::endl;
  worker->m_CheckTopology = numbers[5] != 0;
  std::cout << (worker->m_CheckTopology ? "Checking local topology when adding layers"
                                        : "NOT checking local topology when adding layers")
            << std::endl;
  worker->m_ExpandSulci = numbers[6] != 0;
  std::cout << (worker->m_ExpandSulci ? "Growing sulci after adding cortical layer"
                                      : "NOT growing sulci after adding cortical layer")
            << std::endl;
  worker->m_MaximumNumberOfIterations = static_cast<int>(numbers[7]);
  worker->m_OutputSegmentationFileName = argv[10];
  worker->m_OutputLaplaceImageFileName = argv[11];
  worker->m_OutputTangentFieldFileName = argv[12];
  worker->m_ThicknessImageFileName = argv[13];
  worker->m_DisplacementFieldFileName = argv[14];

  // The topology tests look at a 5x5x5 block: there is none in a plane.
  if (worker->m_CheckTopology && dimension != 3)
  {
    std::cerr << "Checking local topology needs a three-dimensional label image; " << argv[1] << " has " << dimension
              << " dimensions" << std::endl;
    return 1;
  }

  worker->FillNeighbourTables();
  // Attached before Execute so that the report events raised during the run reach the printer.
  worker->AddObserver(qel::ReportEvent(), qel::ReportPrinter::New());

  // Any code but 0 ends as exit status 1; the code itself appears only in the message.
  const int result = worker->Execute();
  if (result != 0)
  {
    std::cerr << argv[0] << " returned an error code " << result << " from Execute()" << std::endl;
    return 1;
  }
  return 0;
}

} // namespace

int
main(int argc, char * argv[])
{
  // The ITK handler has to stand before the general one: itk::ExceptionObject derives from
  // std::exception, and the first handler that matches is taken.
  try
  {
    return run(argc, argv);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e << std::endl;
  }
  catch (const std::exception & e)
  {
    std::cerr << "Error: " << e.what() << std::endl;
  }
  return 1;
}
