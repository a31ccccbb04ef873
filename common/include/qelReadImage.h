#ifndef qelReadImage_h
#define qelReadImage_h

#include "qelHugePages.h"
#include "qelImageIORegistration.h"

#include <itkConvertPixelBuffer.h>
#include <itkImageFileReader.h>
#include <itkImageIORegion.h>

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

} // namespace detail

/** Reads a whole image file through the system's image formats; the image
 *  lives on without its reader. Errors are the reader's exceptions.
 *
 *  Where the file stores the image's own pixels, the format reads them
 *  straight into the image's buffer (no second buffer to convert from), and a
 *  large buffer is backed by huge pages (`AdviseHugePages`); otherwise the
 *  toolkit's reader converts them. */
template<class TImage>
typename TImage::Pointer
ReadImage(const std::string & fileName)
{
  RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetFileName(fileName);
  reader->UpdateOutputInformation();
  itk::ImageIOBase * io = reader->GetImageIO();
  if (!detail::StoresPixelsAsRead<TImage>(io))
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
  io->Read(image->GetBufferPointer());
  return image;
}

} // namespace qel

#endif
