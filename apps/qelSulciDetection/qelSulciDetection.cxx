// Cortical thickness by Laplace's equation and sulcus labelling: grows the
// cortex one voxel layer at a time from an inner label into a region, measures
// the thickness of what has grown after every layer and labels as sulcal the
// new voxels that are thicker than expected at that stage.

#include "qelImageLaplace.h"
#include "qelImageIORegistration.h"
#include "qelInstantiator.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace
{

void
printUsage(const char * program)
{
  std::cout << "Usage: " << program << " labelimage innerlabel outerlabel"
            << " solveregionlabel numIniticalCortialLayers excludeSulci checkTopology expandSulci "
            << " maxIterations outputSegmentation outputLaplaceImage outputTangentField"
            << " thicknessImageFileName displacementFieldFileName " << std::endl;
}

// A decimal number, optionally signed, with an optional fractional part that
// is cut off. False for text without a number, trailing text, or a value out
// of range.
bool
parseInteger(const std::string & text, long minimum, long maximum, long & value)
{
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
  {
    ++i;
  }
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
  {
    ++i;
  }
  std::size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
  {
    ++digits;
  }
  if (i < text.size() && text[i] == '.')
  {
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    {
      ++digits;
    }
  }
  if (digits == 0 || i != text.size())
  {
    return false;
  }
  errno = 0;
  value = std::strtol(text.c_str() + start, nullptr, 10);
  return errno != ERANGE && value >= minimum && value <= maximum;
}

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
  if (argc != 15)
  {
    printUsage(argv[0]);
    return 1;
  }

  // Arguments 2 to 9 are numbers; the counts must fit an int.
  static const char * const names[] = { "innerlabel",   "outerlabel",    "solveregionlabel", "numIniticalCortialLayers",
                                        "excludeSulci", "checkTopology", "expandSulci",      "maxIterations" };
  long                      numbers[8];
  for (int k = 0; k < 8; ++k)
  {
    const bool isCount = k == 3 || k == 7;
    if (!parseInteger(argv[2 + k], isCount ? INT_MIN : LONG_MIN, isCount ? INT_MAX : LONG_MAX, numbers[k]))
    {
      std::cerr << "The argument " << names[k] << " is not a whole number in range: \"" << argv[2 + k] << "\""
                << std::endl;
      printUsage(argv[0]);
      return 1;
    }
  }

  std::cout << " qelSulciDetection v1.0" << std::endl;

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
