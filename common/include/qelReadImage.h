#ifndef qelReadImage_h
#define qelReadImage_h

#include "qelHugePages.h"
#include "qelImageIORegistration.h"
#include "qelInstantiator.h"

#include <itkDefaultConvertPixelTraits.h>
#include <itkImageFileReader.h>
#include <itkImageIOFactory.h>
#include <itkPixelTraits.h>
#include <itkSymmetricSecondRankTensor.h>
#include <itkImageIORegion.h>

#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace qel
{

namespace detail
{

template<class TImage>
struct IsVectorImage : std::false_type
{
};
template<class T, unsigned int D>
struct IsVectorImage<itk::VectorImage<T, D>> : std::true_type
{
};

// Whether the file's voxels are the image's pixels byte for byte: the same
// number of dimensions, the same component type and number of components
// (any number for a vector image, whose components lie side by side as in
// the file).
template<class TImage>
bool
StoresPixelsAsRead(itk::ImageIOBase * io)
{
  using Traits = itk::DefaultConvertPixelTraits<typename TImage::IOPixelType>;
  using ComponentType = typename Traits::ComponentType;
  return io->GetNumberOfDimensions() == TImage::ImageDimension &&
         io->GetComponentType() == itk::ImageIOBase::MapPixelType<ComponentType>::CType &&
         (IsVectorImage<TImage>::value || io->GetNumberOfComponents() == Traits::GetNumberOfComponents());
}

// Whether the file holds scalars of another component type than the scalar
// image's, in as many dimensions: read, then converted as ITK's
// reader converts them.
template<class TImage>
bool
ConvertsScalarsAsRead(itk::ImageIOBase * io)
{
  using Traits = itk::DefaultConvertPixelTraits<typename TImage::IOPixelType>;
  return !IsVectorImage<TImage>::value && io->GetNumberOfDimensions() == TImage::ImageDimension &&
         io->GetNumberOfComponents() == 1 && Traits::GetNumberOfComponents() == 1;
}

// Whether c is one of the ten scalar component types of `ForComponentType`.
bool
IsScalarComponentType(itk::IOComponentEnum c);

// Reads the file's scalars (`count` of the file's component type) into a
// buffer of their own, backed by huge pages, and converts them into `out`,
// `count` scalars of component type `to`, as ITK's reader converts
// one scalar into another (a static_cast). Compiled once in the library for
// every pair of the ten component types; false (nothing read) when either is
// none of them.
bool
ReadConvertedScalars(itk::ImageIOBase * io, itk::IOComponentEnum to, void * out, size_t count);

// The component type of the scalar image's pixels.
template<class TImage>
itk::IOComponentEnum
ScalarComponentType()
{
  using Traits = itk::DefaultConvertPixelTraits<typename TImage::IOPixelType>;
  return itk::ImageIOBase::MapPixelType<typename Traits::ComponentType>::CType;
}

} // namespace detail

/** Reads a whole image file through the registered image formats; the image
 *  lives on without its reader. Errors are the reader's exceptions.
 *
 *  Where the file stores the image's own pixels, the format reads them
 *  straight into the image's buffer (no second buffer to convert from), and a
 *  large buffer is backed by huge pages (`AdviseHugePages`); scalars of
 *  another component type are read into a buffer of their own, backed alike,
 *  and converted as ITK's reader converts them; otherwise
 *  ITK's reader converts them. */
template<class TImage>
typename TImage::Pointer
ReadImage(const std::string & fileName)
{
  RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetFileName(fileName);
  SelectImageIOForReading(reader.GetPointer());
  reader->UpdateOutputInformation();
  itk::ImageIOBase * io = reader->GetImageIO();
  const bool         asRead = detail::StoresPixelsAsRead<TImage>(io);
  const bool         converted = !asRead && detail::ConvertsScalarsAsRead<TImage>(io) &&
                         detail::IsScalarComponentType(io->GetComponentType()) &&
                         detail::IsScalarComponentType(detail::ScalarComponentType<TImage>());
  if (!asRead && !converted)
  {
    reader->Update();
    typename TImage::Pointer image = reader->GetOutput();
    image->DisconnectPipeline();
    return image;
  }
  typename TImage::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();
  const typename TImage::RegionType region = image->GetLargestPossibleRegion();
  image->SetBufferedRegion(region);
  image->SetRequestedRegion(region);
  AllocateWithHugePages(image.GetPointer());
  itk::ImageIORegion ioRegion(TImage::ImageDimension);
  itk::ImageIORegionAdaptor<TImage::ImageDimension>::Convert(region, ioRegion, region.GetIndex());
  io->SetIORegion(ioRegion);
  if (asRead)
  {
    io->Read(image->GetBufferPointer());
  }
  else
  {
    detail::ReadConvertedScalars(io, detail::ScalarComponentType<TImage>(), image->GetBufferPointer(),
                                 region.GetNumberOfPixels());
  }
  return image;
}

/** Why an image file whose header `io` has read does not fit an image of
 *  `dimension` dimensions with at most `components` components per pixel;
 *  empty when it fits. The file must have those dimensions: fewer would be
 *  padded by ITK's reader, and a further dimension may only be one
 *  voxel wide (more would leave all but the first volume unread). It may hold
 *  fewer components (the reader spreads a scalar over every component) but
 *  not more (the reader would mix them without notice). The file is named as
 *  `role` `<fileName>` when a role is given ("The mask <m.nrrd> holds ..."),
 *  else by its name alone ("m.nrrd holds ..."). */
std::string
ImageFileFitError(const itk::ImageIOBase & io, const std::string & fileName, unsigned int dimension,
                  unsigned int components, const std::string & role = std::string());

/** Raises itk::ExceptionObject with the text of `ImageFileFitError` when the
 *  file does not fit. */
void
CheckImageFileFits(const itk::ImageIOBase & io, const std::string & fileName, unsigned int dimension,
                   unsigned int components, const std::string & role = std::string());

namespace detail
{

/** The most components per pixel a file may hold for the image type: a
 *  vector image takes any number, a symmetric tensor also the nine values of
 *  a full matrix, which ITK's reader folds into the six it keeps. */
template<class TImage>
unsigned int
MaximumFileComponents()
{
  using Traits = itk::DefaultConvertPixelTraits<typename TImage::IOPixelType>;
  if (IsVectorImage<TImage>::value)
  {
    return std::numeric_limits<unsigned int>::max();
  }
  using TensorType = itk::SymmetricSecondRankTensor<typename Traits::ComponentType, 3>;
  return std::is_base_of<TensorType, typename TImage::PixelType>::value ? 9u : Traits::GetNumberOfComponents();
}

} // namespace detail

/** `ImageFileFitError` for the image type TImage, the header read from the
 *  file. Empty when it fits, and when the header cannot be read (the reader
 *  reports that). */
template<class TImage>
std::string
ImageFileShapeError(const std::string & fileName, const std::string & role)
{
  RegisterImageIOFactories();
  // The IO the reader will choose, without loading the formats after it.
  itk::ImageIOBase::Pointer io = CreateImageIO(fileName, itk::IOFileModeEnum::ReadMode);
  if (!io)
  {
    return std::string();
  }
  try
  {
    io->SetFileName(fileName);
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    return std::string();
  }
  return ImageFileFitError(*io, fileName, TImage::ImageDimension, detail::MaximumFileComponents<TImage>(), role);
}

/** Reads a whole image file, as `ReadImage`, after `ImageFileShapeError`
 *  has found nothing; raises itk::ExceptionObject with its text otherwise: a
 *  file of more components or dimensions than the type holds is refused
 *  instead of being cut down. */
template<class TImage>
typename TImage::Pointer
ReadImageWithoutLoss(const std::string & fileName, const std::string & role = std::string())
{
  const std::string error = ImageFileShapeError<TImage>(fileName, role);
  if (!error.empty())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, error, "ReadImageWithoutLoss");
  }
  return ReadImage<TImage>(fileName);
}

/** The text with its carriage returns and other control characters (but
 *  line breaks and tabs) written as escapes: a backslash and r, or a
 *  backslash, x and two hexadecimal digits. A message then shows a name as it
 *  is instead of moving the cursor. */
inline std::string
PrintableText(const std::string & text)
{
  static const char hex[] = "0123456789abcdef";
  std::string       out;
  for (const char ch : text)
  {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r')
    {
      out += "\\r";
    }
    else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
    {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    else
    {
      out += ch;
    }
  }
  return out;
}

/** `ReadImage` for a program's input files: any failure (a missing, damaged
 *  or unsupported file, too little memory) is raised as an
 *  itk::ExceptionObject "Could not read <fileName>: <reason>", control
 *  characters in both shown as escapes. */
template<class TImage>
typename TImage::Pointer
ReadImageFile(const std::string & fileName)
{
  std::string reason;
  try
  {
    return ReadImage<TImage>(fileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    reason = e.GetDescription();
  }
  catch (const std::bad_alloc &)
  {
    reason = "not enough memory";
  }
  // ITK's descriptions may start with a blank and end in line breaks.
  const auto first = reason.find_first_not_of(" \n");
  const auto last = reason.find_last_not_of(" \n");
  reason = first == std::string::npos ? std::string("unknown error") : reason.substr(first, last - first + 1);
  throw itk::ExceptionObject(__FILE__, __LINE__, PrintableText("Could not read " + fileName + ": " + reason),
                             "qel::ReadImageFile");
}

} // namespace qel

#endif
