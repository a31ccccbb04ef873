#ifndef qelStoredVoxels_h
#define qelStoredVoxels_h

#include "qelReadImage.h"

#include <itkImageIOBase.h>
#include <itkImportImageContainer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qel
{

/** The voxels of an image file taken as the file stores them, without the
 *  image IO's own buffer: where an uncompressed or gzip-compressed single-file
 *  NIfTI-1 image holds them as its IO reads them (this machine's byte order,
 *  no scaling, one scalar component of the IO's type and size). The file is
 *  then mapped into memory, or read slab by slab; every other file is left to
 *  its IO. Floating-point voxels that are not finite numbers become 0, as the
 *  NIfTI reader makes them. */

/** \brief The voxels of an image file mapped into memory, private to the
 *  process: pages are read from the file as they are first used, and a write
 *  copies the page instead of changing the file. */
class MappedVoxels
{
public:
  MappedVoxels(void * mapping, std::size_t mappedBytes, std::size_t dataOffset, std::size_t dataBytes);
  ~MappedVoxels();
  MappedVoxels(const MappedVoxels &) = delete;
  MappedVoxels &
  operator=(const MappedVoxels &) = delete;

  void *
  GetData() const
  {
    return static_cast<char *>(m_Mapping) + m_DataOffset;
  }
  std::size_t
  GetDataBytes() const
  {
    return m_DataBytes;
  }

private:
  void *      m_Mapping;
  std::size_t m_MappedBytes;
  std::size_t m_DataOffset;
  std::size_t m_DataBytes;
};

/** The voxels of the uncompressed image file `fileName`, whose header `io` has
 *  read, mapped into memory when the file stores them as described above, its
 *  data aligned for their type and wholly inside the file. Null otherwise and
 *  when the file cannot be mapped: the caller then reads the file. */
std::shared_ptr<MappedVoxels>
MapImageVoxels(const std::string & fileName, const itk::ImageIOBase & io);

/** \brief The voxels of an image file read in turn, a slab at a time, from
 *  the file itself: only the slab being read is held. */
class VoxelStream
{
public:
  ~VoxelStream();
  VoxelStream(const VoxelStream &) = delete;
  VoxelStream &
  operator=(const VoxelStream &) = delete;

  /** A stream over the voxels of the image file `fileName`, uncompressed or
   *  gzip-compressed, whose header `io` has read, when the file stores them as
   *  described above and holds as many as its header says (for a compressed
   *  file, as its gzip trailer gives the size); null otherwise. */
  static std::unique_ptr<VoxelStream>
  Open(const std::string & fileName, const itk::ImageIOBase & io);

  /** The number of bytes of voxels. */
  std::uint64_t
  GetDataBytes() const
  {
    return m_DataBytes;
  }

  /** Reads the next `bytes` bytes of voxels into `buffer`, whole voxels;
   *  raises itk::ExceptionObject "Could not read <file>: ..." when the file
   *  ends before or cannot be read. */
  void
  Read(void * buffer, std::size_t bytes);

  /** Goes back to the first voxel. */
  void
  Rewind();

private:
  VoxelStream(std::string fileName, void * file, std::uint64_t dataOffset, std::uint64_t dataBytes,
              std::size_t realSize);

  [[noreturn]] void
  Fail(const std::string & reason) const;

  std::string   m_FileName;
  void *        m_File; // a zlib file, which reads uncompressed files as they are
  std::uint64_t m_DataOffset;
  std::uint64_t m_DataBytes;
  std::size_t   m_RealSize; // the size of floating-point voxels, else 0
  std::uint64_t m_Position{ 0 };
};

/** \brief The pixel container of an image whose voxels are `MappedVoxels`:
 *  it keeps the mapping for as long as the image uses it. */
template<class TElement>
class MappedImageContainer : public itk::ImportImageContainer<itk::SizeValueType, TElement>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MappedImageContainer);

  using Self = MappedImageContainer;
  using Superclass = itk::ImportImageContainer<itk::SizeValueType, TElement>;
  using Pointer = itk::SmartPointer<Self>;

  itkNewMacro(Self);
  itkTypeMacro(MappedImageContainer, ImportImageContainer);

  /** Points the container at the first `count` elements of the voxels. */
  void
  SetVoxels(std::shared_ptr<MappedVoxels> voxels, itk::SizeValueType count)
  {
    this->SetImportPointer(static_cast<TElement *>(voxels->GetData()), count, false);
    m_Voxels = std::move(voxels);
  }

protected:
  MappedImageContainer() = default;
  ~MappedImageContainer() override = default;

private:
  std::shared_ptr<MappedVoxels> m_Voxels;
};

/** A reader of an image file through the registered image formats, its header
 *  read (`UpdateOutputInformation`) as `ReadImage` reads it; raises the
 *  reader's exception when the header cannot be read. */
template<class TImage>
typename itk::ImageFileReader<TImage>::Pointer
OpenImageReader(const std::string & fileName)
{
  RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetFileName(fileName);
  SelectImageIOForReading(reader.GetPointer());
  reader->UpdateOutputInformation();
  return reader;
}

/** Reads a whole image file as `ReadImage` does; where `MapImageVoxels` maps
 *  the file's voxels and they are the image's pixels byte for byte, the
 *  image's buffer is that mapping instead of a copy: the voxels go from the
 *  file to their user without passing through a buffer of the program's own. */
template<class TImage>
typename TImage::Pointer
ReadImageMapped(const std::string & fileName)
{
  const auto                    reader = OpenImageReader<TImage>(fileName);
  itk::ImageIOBase *            io = reader->GetImageIO();
  std::shared_ptr<MappedVoxels> voxels;
  if (!detail::IsVectorImage<TImage>::value && detail::StoresPixelsAsRead<TImage>(io))
  {
    voxels = MapImageVoxels(fileName, *io);
  }
  if (!voxels)
  {
    return ReadImage<TImage>(fileName);
  }
  typename TImage::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();
  const typename TImage::RegionType region = image->GetLargestPossibleRegion();
  image->SetBufferedRegion(region);
  image->SetRequestedRegion(region);
  using ContainerType = MappedImageContainer<typename TImage::PixelContainer::Element>;
  auto container = ContainerType::New();
  container->SetVoxels(std::move(voxels), region.GetNumberOfPixels());
  image->SetPixelContainer(container);
  return image;
}

/** Converts `n` scalars of the component type `type`, from the one at index
 *  `first` of `data` on, into `out`, as ITK's reader converts one
 *  scalar into another (a static_cast). False, converting nothing, when `type`
 *  is none of the ten scalar component types. */
template<class T>
bool
ConvertScalars(const void * data, itk::IOComponentEnum type, std::size_t first, std::size_t n, T * out)
{
  return ForComponentType(type,
                          [&](auto tag)
                          {
                            using From = typename decltype(tag)::type;
                            const From * in = static_cast<const From *>(data) + first;
                            for (std::size_t i = 0; i < n; ++i)
                            {
                              out[i] = static_cast<T>(in[i]);
                            }
                            return true;
                          });
}

/** The number of scalars converted at a time: a slab that stays in the
 *  processor's cache. */
constexpr std::size_t kScalarSlab = std::size_t(1) << 14;

/** Calls `f(const T * values, std::size_t n)` on the `count` scalars of the
 *  component type `type` at `data`, in order, a slab of at most `kScalarSlab`
 *  at a time, each converted as `ConvertScalars` converts them; scalars
 *  already of type T are handed on where they are. False, calling nothing,
 *  when `type` is none of the ten scalar component types. */
template<class T, class F>
bool
ForEachConvertedSlab(const void * data, itk::IOComponentEnum type, std::size_t count, F && f)
{
  if (!detail::IsScalarComponentType(type))
  {
    return false;
  }
  if (type == itk::ImageIOBase::MapPixelType<T>::CType)
  {
    const T * values = static_cast<const T *>(data);
    for (std::size_t first = 0; first < count; first += kScalarSlab)
    {
      f(values + first, std::min(kScalarSlab, count - first));
    }
    return true;
  }
  std::unique_ptr<T[]> slab(new T[std::min(kScalarSlab, count)]);
  for (std::size_t first = 0; first < count; first += kScalarSlab)
  {
    const std::size_t n = std::min(kScalarSlab, count - first);
    ConvertScalars(data, type, first, n, slab.get());
    f(static_cast<const T *>(slab.get()), n);
  }
  return true;
}

/** \brief A scalar image as its file stores it: the image in the file's
 *  component type (the type `ForComponentType` names for it) and its voxels,
 *  mapped where `ReadImageMapped` maps them. */
template<unsigned int VDimension>
struct StoredScalarImage
{
  typename itk::ImageBase<VDimension>::Pointer Image;
  itk::IOComponentEnum                         ComponentType{ itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE };
  const void *                                 Buffer{ nullptr };
  std::size_t                                  Count{ 0 };
};

/** Reads the image file `fileName`, whose header `io` has read, as a scalar
 *  image of VDimension dimensions in its own component type when it holds one
 *  component of one of the ten scalar types; otherwise as an image of
 *  TFallback, converted by ITK's reader (several components become
 *  one). The voxels are those that `ReadImage` gives an image of VDimension
 *  dimensions, each equal to its conversion to TFallback. Errors are the
 *  reader's exceptions. */
template<unsigned int VDimension, class TFallback>
StoredScalarImage<VDimension>
ReadStoredScalarImage(const std::string & fileName, const itk::ImageIOBase & io)
{
  const auto read = [&fileName](auto tag)
  {
    using T = ScalarPixelType<typename decltype(tag)::type>;
    const auto                    image = ReadImageMapped<itk::Image<T, VDimension>>(fileName);
    StoredScalarImage<VDimension> stored;
    stored.Image = image;
    stored.ComponentType = itk::ImageIOBase::MapPixelType<T>::CType;
    stored.Buffer = image->GetBufferPointer();
    stored.Count = image->GetBufferedRegion().GetNumberOfPixels();
    return stored;
  };
  if (io.GetNumberOfComponents() == 1 && detail::IsScalarComponentType(io.GetComponentType()))
  {
    return ForComponentType(io.GetComponentType(), read);
  }
  return read(TypeTag<TFallback>{});
}

} // namespace qel

#endif
