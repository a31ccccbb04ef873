/*
 * Loads images in RAI orientation, builds the VTK transform that applies or undoes an image's
 * direction about its origin, and converts argument text to numbers.
 */
#include "qelSurfaceImage.h"

#include "qelOrientImage.h"
#include "qelReadImage.h"

#include <itkSpatialOrientation.h>
#include <vtkMatrix4x4.h>
#include <vtkTransform.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qel
{
namespace surface
{

// ITK's code of the orientation the surface programs reorient to.
static_assert(static_cast<long>(itk::SpatialOrientation::ITK_COORDINATE_ORIENTATION_RAI) == 525570,
              "RAI orientation code");

template<class TImage>
typename TImage::Pointer
ReadImageInRAI(const std::string & fileName)
{
  return qel::OrientToRAI(qel::ReadImage<TImage>(fileName).GetPointer());
}

// The template's body is visible only in this source file, so another pixel type needs its own
// instantiation here to link.
template FloatImageType::Pointer
ReadImageInRAI<FloatImageType>(const std::string &);
template RGBImageType::Pointer
ReadImageInRAI<RGBImageType>(const std::string &);

vtkSmartPointer<vtkTransform>
PhysicalFrameTransform(const itk::ImageBase<3> * image, bool inverse)
{
  auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      matrix->SetElement(i, j, image->GetDirection()(i, j));
    }
  }
  if (inverse)
  {
    matrix->Invert();
  }
  const auto & o = image->GetOrigin();
  auto         transform = vtkSmartPointer<vtkTransform>::New();
  // Makes each later call act after the earlier ones: shift the origin to zero, rotate, shift
  // back. VTK's default of premultiplying would reverse that order.
  transform->PostMultiply();
  transform->Translate(-o[0], -o[1], -o[2]);
  transform->Concatenate(matrix);
  transform->Translate(o[0], o[1], o[2]);
  return transform;
}

bool
ParseNumber(const std::string & text, double & value)
{
  const char * begin = text.c_str();
  char *       end = nullptr;
  value = std::strtod(begin, &end);
  // No character consumed means no number, and a leftover character means trailing text. Infinity
  // is accepted.
  return end != begin && *end == '\0' && !std::isnan(value);
}

bool
ParseInteger(const std::string & text, long & value)
{
  const char * begin = text.c_str();
  char *       end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a valid number.
  errno = 0;
  value = std::strtol(begin, &end, 10);
  return end != begin && *end == '\0' && errno != ERANGE;
}

} // namespace surface
} // namespace qel
