#ifndef qelSurfaceImage_h
#define qelSurfaceImage_h

#include <itkImage.h>
#include <itkRGBPixel.h>
#include <vtkSmartPointer.h>

#include <string>

class vtkTransform;

namespace qel
{
namespace surface
{

/** Scalar images of the surface programs. */
using FloatImageType = itk::Image<float, 3>;
/** Colour images of the surface programs. */
using RGBImageType = itk::Image<itk::RGBPixel<unsigned char>, 3>;

/** Reads an image (pixels converted to TImage's) and reorients it to RAI
 *  with ITK's orientation filter, the input orientation taken from
 *  the image's direction. An oblique image keeps the rotation that remains
 *  as its direction. Raises itk::ExceptionObject. */
template<class TImage>
typename TImage::Pointer
ReadImageInRAI(const std::string & fileName);

/** The transform between the frame of an image handed to VTK (index times
 *  spacing plus origin, no direction) and the physical frame: p becomes
 *  o + D (p - o), D the image's direction and o its origin; with `inverse`,
 *  o + D^-1 (p - o). */
vtkSmartPointer<vtkTransform>
PhysicalFrameTransform(const itk::ImageBase<3> * image, bool inverse);

/** A number given as a program argument: the whole text read as a double
 *  (strtod). False for text that is no number (empty, trailing text, NaN). */
bool
ParseNumber(const std::string & text, double & value);

/** An integer given as a program argument: the whole text read as a base-10
 *  integer (strtol). False for text that is no integer or out of range. */
bool
ParseInteger(const std::string & text, long & value);

} // namespace surface
} // namespace qel

#endif
