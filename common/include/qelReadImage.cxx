#include "qelReadImage.h"

#include <sstream>

namespace qel
{

void
CheckImageFileFits(const itk::ImageIOBase & io, const std::string & fileName, unsigned int dimension,
                   unsigned int components)
{
  std::ostringstream why;
  if (io.GetNumberOfComponents() > components)
  {
    why << fileName << " holds " << io.GetNumberOfComponents() << " components per voxel; ";
    if (components == 1)
    {
      why << "a scalar image is expected.";
    }
    else
    {
      why << "at most " << components << " are expected.";
    }
  }
  else
  {
    for (unsigned int d = dimension; d < io.GetNumberOfDimensions(); ++d)
    {
      if (io.GetDimensions(d) > 1)
      {
        why << fileName << " is a " << io.GetNumberOfDimensions() << "-D image; at most " << dimension
            << " dimensions are expected.";
        break;
      }
    }
  }
  if (!why.str().empty())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, why.str(), ITK_LOCATION);
  }
}

} // namespace qel
