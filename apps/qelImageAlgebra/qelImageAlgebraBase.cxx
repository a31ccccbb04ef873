/*
 * Holds the pixel-type-independent steps of the two-image arithmetic, compiled once for the typed
 * workers. A worker's Execute first turns the operator word into an operation, then opens the
 * second image's header and checks it before reading that image's voxels. A pair that does not fit
 * is refused by an itk::ExceptionObject, which Execute catches and turns into the return value 1.
 */
#include "qelImageAlgebra.h"
#include "qelInstantiator.h"
#include "qelReadImage.h"
#include "qelStoredVoxels.h"

#include <itkImageFileReader.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <sstream>
#include <type_traits>

qelImageAlgebraBase::Operation
qelImageAlgebraBase::ParseOperator(const std::string & word)
{
  if (word.find("add") != std::string::npos)
  {
    return Operation::Add;
  }
  if (word.find("subtract") != std::string::npos)
  {
    return Operation::Subtract;
  }
  if (word.find("multiply") != std::string::npos)
  {
    return Operation::Multiply;
  }
  // An empty word or "Add" with a capital ends here, and Execute then returns 1 before it opens a
  // file.
  return Operation::None;
}

void
qelImageAlgebraBase::PrintUnknownOperator() const
{
  std::cerr << "Don't know how to carry out " << m_Operator << std::endl;
  std::cerr << "Valid options are : "
            << "add "
            << "subtract "
            << "multiply " << std::endl;
}

void
qelImageAlgebraBase::CheckSecondImage(const itk::ImageIOBase & io, unsigned int dimension,
                                      unsigned int components) const
{
  const unsigned int secondComponents = io.GetNumberOfComponents();
  // Different counts pass as long as one of them is 1: 3 against 1 is accepted, 3 against 2 is
  // refused.
  if (components > 1 && secondComponents > 1 && secondComponents != components)
  {
    std::ostringstream why;
    why << m_Input2FileName << " holds " << secondComponents << " components per voxel and " << m_Input1FileName << " "
        << components << ": the images cannot be combined.";
    throw itk::ExceptionObject(__FILE__, __LINE__, why.str(), ITK_LOCATION);
  }
  // A scalar second image is read into every component; otherwise the counts
  // match or the first image has a single component.
  qel::CheckImageFileFits(io, m_Input2FileName, dimension, std::max(components, secondComponents));
}

// The smart pointer returned holds its own reference to the ImageIO, so the header outlives the
// reader.
itk::ImageIOBase::Pointer
qelImageAlgebraBase::ReadHeader(const std::string & fileName)
{
  // The header alone: the reader's image type plays no part in it.
  return qel::OpenImageReader<itk::Image<float, 3>>(fileName)->GetImageIO();
}

itk::ImageIOBase::Pointer
qelImageAlgebraBase::ReadSecondImageHeader() const
{
  return ReadHeader(m_Input2FileName);
}

double
qelImageAlgebraBase::DefaultAlphaValue(itk::IOComponentEnum componentType)
{
  // An unsigned char file gives 255 and a float file 1.
  return qel::ForComponentType(componentType,
                               [](auto tag) -> double
                               {
                                 using T = typename decltype(tag)::type;
                                 return std::is_integral<T>::value ? static_cast<double>(std::numeric_limits<T>::max())
                                                                   : 1.0;
                               });
}
