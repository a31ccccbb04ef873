/*
 * Decodes one DICOM file straight into the caller's slice of a volume. The checks run before any
 * pixel is decoded: stream and layout, parsing, shape, stored type, then byte length. The pixels
 * then go directly into the buffer when no rescale applies, or through a temporary array and the
 * rescaler. Any mismatch returns false, which callers take as a signal to use the slower reader.
 */
#include "qelDICOMSlicePixels.h"

#include "qelDICOMLayoutCheck.h"

#include <gdcmImageHelper.h>
#include <gdcmImageReader.h>
#include <gdcmRescaler.h>

#include <memory>

namespace qel
{

namespace
{

// The image IO's component type of the DICOM library's scalar types, as far
// as this path takes them.
bool
componentOf(gdcm::PixelFormat::ScalarType type, itk::IOComponentEnum & component)
{
  using C = itk::IOComponentEnum;
  // Types not listed, such as single-bit or 12-bit packed ones, leave `component` unset, so the
  // result must be tested before it is used.
  switch (type)
  {
    case gdcm::PixelFormat::UINT8:
      component = C::UCHAR;
      return true;
    case gdcm::PixelFormat::INT8:
      component = C::CHAR;
      return true;
    case gdcm::PixelFormat::UINT16:
      component = C::USHORT;
      return true;
    case gdcm::PixelFormat::INT16:
      component = C::SHORT;
      return true;
    case gdcm::PixelFormat::UINT32:
      component = C::UINT;
      return true;
    case gdcm::PixelFormat::INT32:
      component = C::INT;
      return true;
    case gdcm::PixelFormat::FLOAT32:
      component = C::FLOAT;
      return true;
    case gdcm::PixelFormat::FLOAT64:
      component = C::DOUBLE;
      return true;
    default:
      return false;
  }
}

} // namespace

bool
ReadDICOMSlicePixels(const std::string & fileName, itk::IOComponentEnum component, size_t width, size_t height,
                     void * buffer, double origin[3])
{
  // As the image IO has it for every file it reads: the rescale attributes
  // count whatever the modality.
  gdcm::ImageHelper::SetForceRescaleInterceptSlope(true);
  // Declared before the reader so that it outlives it: the reader works on the stream obtained
  // from this object.
  CheckedDICOMFile  checked(fileName);
  std::string       damaged;
  gdcm::ImageReader reader;
  std::istream *    stream = checked.Stream();
  if (stream == nullptr || !checked.Fits(damaged))
  {
    return false;
  }
  reader.SetStream(*stream);
  if (!reader.Read())
  {
    return false;
  }
  const gdcm::Image &       image = reader.GetImage();
  const gdcm::PixelFormat & format = image.GetPixelFormat();
  const unsigned int *      dimensions = image.GetDimensions();
  // dimensions[2] is looked at only once the image is known to have three dimensions.
  if (format.GetSamplesPerPixel() != 1 || image.GetPlanarConfiguration() != 0 ||
      image.GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::PALETTE_COLOR ||
      image.GetNumberOfDimensions() < 2 || image.GetNumberOfDimensions() > 3 || dimensions[0] != width ||
      dimensions[1] != height || (image.GetNumberOfDimensions() == 3 && dimensions[2] != 1))
  {
    return false;
  }
  itk::IOComponentEnum stored;
  if (!componentOf(format.GetScalarType(), stored))
  {
    return false;
  }
  const size_t length = image.GetBufferLength();
  // The decoder is given no buffer size, so this equality keeps it inside the slice: 256 x 256
  // pixels of 2 bytes must give exactly 131072 bytes.
  if (length != width * height * format.GetPixelSize())
  {
    return false;
  }
  const double slope = image.GetSlope();
  const double intercept = image.GetIntercept();
  if (slope == 1.0 && intercept == 0.0)
  {
    // Nothing converts the values on this branch, so the stored type must already be the volume's.
    if (stored != component || !image.GetBuffer(static_cast<char *>(buffer)))
    {
      return false;
    }
  }
  else
  {
    gdcm::Rescaler rescaler;
    rescaler.SetIntercept(intercept);
    rescaler.SetSlope(slope);
    rescaler.SetPixelFormat(format);
    itk::IOComponentEnum rescaled;
    // The rescaled type follows from slope, intercept and stored format: a slope of 0.5 yields a
    // floating-point type, which a volume of shorts refuses.
    if (!componentOf(rescaler.ComputeInterceptSlopePixelType(), rescaled) || rescaled != component)
    {
      return false;
    }
    // The stored values need their own array because a rescaled value may take more bytes than a
    // stored one; `length` counts the input bytes.
    const std::unique_ptr<char[]> stored_values(new char[length]);
    if (!image.GetBuffer(stored_values.get()) ||
        !rescaler.Rescale(static_cast<char *>(buffer), stored_values.get(), length))
    {
      return false;
    }
  }
  const double * position = image.GetOrigin();
  for (unsigned int i = 0; i < 3; ++i)
  {
    origin[i] = position[i];
  }
  return true;
}

} // namespace qel
