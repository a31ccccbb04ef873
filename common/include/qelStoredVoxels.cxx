/*
 * Checks the raw header of a NIfTI-1 file to decide whether its voxels can be used byte for byte,
 * then hands them out as a private memory mapping or as a zlib stream. Both ways share the header
 * check and then compare the extent of the voxels with the size of the file. A null result while
 * opening is no error but sends the caller to another way of reading; once a stream exists, its
 * failures are exceptions. Reading and rewinding a stream move one shared position, so calls on
 * the same stream must not overlap.
 */
#include "qelStoredVoxels.h"

#include <itkMacro.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qel
{

// Takes over the mapping, which the destructor unmaps. `mappedBytes` is the length given to mmap,
// not that of the voxels, and `dataOffset` counts from the start of the mapping.
MappedVoxels::MappedVoxels(void * mapping, std::size_t mappedBytes, std::size_t dataOffset, std::size_t dataBytes)
  : m_Mapping(mapping)
  , m_MappedBytes(mappedBytes)
  , m_DataOffset(dataOffset)
  , m_DataBytes(dataBytes)
{
}

// Pointers from GetData are invalid from here on, so whoever uses the voxels must hold on to this
// object.
MappedVoxels::~MappedVoxels()
{
  ::munmap(m_Mapping, m_MappedBytes);
}

namespace
{

constexpr std::size_t kNiftiHeaderBytes = 348;
// The header is followed by four bytes that announce extensions, so voxels start at 348 + 4 = 352
// at the earliest.
constexpr std::size_t kNiftiSingleFileStart = 352;

// Copies the bytes out, so the header needs no alignment for T. Nothing is swapped or checked:
// `offset + sizeof(T)` must lie within the header.
template<class T>
T
field(const unsigned char * header, std::size_t offset)
{
  T value;
  std::memcpy(&value, header + offset, sizeof(T));
  return value;
}

enum class Kind
{
  Unsigned,
  Signed,
  Real,
  Other
};

// The kind and size of a NIfTI data type code.
Kind
niftiKind(std::int16_t datatype, std::size_t & size)
{
  struct Type
  {
    std::int16_t Code;
    Kind         TypeKind;
    std::size_t  Size;
  };
  // Codes not listed, such as those for complex or RGB voxels, end as Other with size 0.
  static const Type types[] = { { 2, Kind::Unsigned, 1 },    { 256, Kind::Signed, 1 },   { 512, Kind::Unsigned, 2 },
                                { 4, Kind::Signed, 2 },      { 768, Kind::Unsigned, 4 }, { 8, Kind::Signed, 4 },
                                { 1280, Kind::Unsigned, 8 }, { 1024, Kind::Signed, 8 },  { 16, Kind::Real, 4 },
                                { 64, Kind::Real, 8 } };
  for (const Type & t : types)
  {
    if (t.Code == datatype)
    {
      size = t.Size;
      return t.TypeKind;
    }
  }
  size = 0;
  return Kind::Other;
}

Kind
componentKind(itk::IOComponentEnum c)
{
  using C = itk::IOComponentEnum;
  // Only the kind is told here, since a long has 4 or 8 bytes depending on the platform; the
  // caller compares the size separately.
  switch (c)
  {
    case C::UCHAR:
    case C::USHORT:
    case C::UINT:
    case C::ULONG:
    case C::ULONGLONG:
      return Kind::Unsigned;
    case C::CHAR:
    case C::SHORT:
    case C::INT:
    case C::LONG:
    case C::LONGLONG:
      return Kind::Signed;
    case C::FLOAT:
    case C::DOUBLE:
      return Kind::Real;
    default:
      return Kind::Other;
  }
}

bool
littleEndianMachine()
{
  const std::uint16_t one = 1;
  unsigned char       low;
  std::memcpy(&low, &one, 1);
  return low == 1;
}

// Where the voxels of the single-file NIfTI-1 image whose header this is
// begin, when the file holds them as `io` reads them: this machine's byte
// order (a header of the other order has its voxels swapped on reading), no
// scaling (scaled voxels are converted), the IO's component kind and size and
// its number of voxels, at an offset that keeps them aligned. `real` tells
// floating-point voxels.
bool
storedVoxelsStart(const unsigned char * header, const itk::ImageIOBase & io, std::uint64_t & offset, bool & real)
{
  // A header of the other byte order fails on its first field: 348 stored big-endian reads here as
  // 1543569408. So does a gzip file that is mapped without being decompressed.
  if (!littleEndianMachine() || std::strcmp(io.GetNameOfClass(), "NiftiImageIO") != 0 ||
      io.GetNumberOfComponents() != 1 ||
      field<std::int32_t>(header, 0) != static_cast<std::int32_t>(kNiftiHeaderBytes) ||
      std::memcmp(header + 344, "n+1\0", 4) != 0)
  {
    return false;
  }
  std::size_t size = 0;
  const Kind  kind = niftiKind(field<std::int16_t>(header, 70), size);
  // Other is refused first, so two unknown types never count as equal. The kind is needed besides
  // the size to tell short from unsigned short, and the header's bits per voxel must agree too:
  // code 4 has 2 bytes and needs 16.
  if (kind == Kind::Other || kind != componentKind(io.GetComponentType()) || size != io.GetComponentSize() ||
      field<std::int16_t>(header, 72) != static_cast<std::int16_t>(8 * size))
  {
    return false;
  }
  // The reader takes a slope or intercept that is not a finite number as 0,
  // and a slope of 0 as 1; any other slope or intercept scales.
  const auto  finiteOrZero = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  const float slope = finiteOrZero(field<float>(header, 112));
  const float intercept = finiteOrZero(field<float>(header, 116));
  // A slope of 1 with an intercept of -1024 is refused; a NaN slope with an intercept of 0 passes
  // as unscaled.
  if (!((slope == 0.0f || slope == 1.0f) && intercept == 0.0f))
  {
    return false;
  }
  const std::int16_t dimensions = field<std::int16_t>(header, 40);
  if (dimensions < 1 || dimensions > 7)
  {
    return false;
  }
  std::uint64_t voxels = 1;
  for (int d = 1; d <= dimensions; ++d)
  {
    const std::int16_t n = field<std::int16_t>(header, 40 + 2 * d);
    if (n < 1)
    {
      return false;
    }
    voxels *= static_cast<std::uint64_t>(n);
  }
  // The products are compared rather than the dimensions, so trailing dimensions of 1 do not
  // matter: 64 x 64 x 30 x 1 and 64 x 64 x 30 both give 122880.
  std::uint64_t ioVoxels = 1;
  for (unsigned int d = 0; d < io.GetNumberOfDimensions(); ++d)
  {
    ioVoxels *= io.GetDimensions(d);
  }
  const float start = field<float>(header, 108);
  // The negated range test also refuses NaN, and its upper bound keeps the cast to an integer
  // defined.
  if (voxels != ioVoxels || !(start >= static_cast<float>(kNiftiSingleFileStart) && start <= 1e9f) ||
      start != std::floor(start))
  {
    return false;
  }
  offset = static_cast<std::uint64_t>(start);
  real = kind == Kind::Real;
  // A mapping starts on a page boundary, so an aligned offset gives an aligned pointer: 356 suits
  // float but not double. The outputs are already set when this is false and must then be ignored.
  return offset % size == 0;
}

// The NIfTI reader sets every voxel that is not a finite number to 0; stored
// voxels get the same.
template<class T>
void
zeroNonFinite(void * data, std::size_t count)
{
  T * values = static_cast<T *>(data);
  for (std::size_t i = 0; i < count; ++i)
  {
    if (!std::isfinite(values[i]))
    {
      values[i] = 0;
    }
  }
}

void
zeroNonFinite(void * data, std::size_t bytes, std::size_t componentSize)
{
  // Real voxels have 4 or 8 bytes by the type table, so the other branch is double.
  if (componentSize == sizeof(float))
  {
    zeroNonFinite<float>(data, bytes / sizeof(float));
  }
  else
  {
    zeroNonFinite<double>(data, bytes / sizeof(double));
  }
}

// The voxels' bytes as the IO reads them.
std::uint64_t
dataBytes(const itk::ImageIOBase & io)
{
  return static_cast<std::uint64_t>(io.GetImageSizeInBytes());
}

// The uncompressed size modulo 2^32 that the trailer of a gzip file gives.
bool
gzipSize(int descriptor, std::uint64_t fileBytes, std::uint32_t & size)
{
  unsigned char trailer[4];
  // A gzip header of 10 bytes and a trailer of 8 make 18 the least size. pread leaves the file
  // position alone, which zlib later needs at the start.
  if (fileBytes < 18 || ::pread(descriptor, trailer, 4, static_cast<off_t>(fileBytes - 4)) != 4)
  {
    return false;
  }
  size = static_cast<std::uint32_t>(trailer[0]) | (static_cast<std::uint32_t>(trailer[1]) << 8) |
         (static_cast<std::uint32_t>(trailer[2]) << 16) | (static_cast<std::uint32_t>(trailer[3]) << 24);
  return true;
}

} // namespace

std::shared_ptr<MappedVoxels>
MapImageVoxels(const std::string & fileName, const itk::ImageIOBase & io)
{
  const int descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
  {
    return nullptr;
  }
  struct stat                   status;
  std::shared_ptr<MappedVoxels> voxels;
  // The least size also guarantees that the header check stays inside the mapping.
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) >= kNiftiSingleFileStart &&
      static_cast<std::uint64_t>(status.st_size) <= std::numeric_limits<std::size_t>::max())
  {
    const auto fileBytes = static_cast<std::size_t>(status.st_size);
    // A private mapping may be writable although the file is open for reading only. It outlives
    // the descriptor, which is closed below.
    void *     mapping = ::mmap(nullptr, fileBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, 0);
    if (mapping != MAP_FAILED)
    {
      std::uint64_t       offset = 0;
      bool                real = false;
      const std::uint64_t bytes = dataBytes(io);
      // The offset is compared first so that the subtraction cannot wrap. With offset 352 and 1000
      // bytes of voxels, the file needs at least 1352 bytes; more may follow.
      if (storedVoxelsStart(static_cast<const unsigned char *>(mapping), io, offset, real) && offset <= fileBytes &&
          bytes <= fileBytes - offset)
      {
        ::madvise(mapping, fileBytes, MADV_WILLNEED);
        voxels = std::make_shared<MappedVoxels>(mapping, fileBytes, static_cast<std::size_t>(offset),
                                                static_cast<std::size_t>(bytes));
        if (real)
        {
          // Only the pages written are copied.
          zeroNonFinite(voxels->GetData(), voxels->GetDataBytes(), io.GetComponentSize());
        }
      }
      else
      {
        ::munmap(mapping, fileBytes);
      }
    }
  }
  ::close(descriptor);
  return voxels;
}

VoxelStream::VoxelStream(std::string fileName, void * file, std::uint64_t dataOffset, std::uint64_t dataBytes,
                         std::size_t realSize)
  : m_FileName(std::move(fileName))
  , m_File(file)
  , m_DataOffset(dataOffset)
  , m_DataBytes(dataBytes)
  , m_RealSize(realSize)
{
}

VoxelStream::~VoxelStream()
{
  // Closes the descriptor as well.
  gzclose(static_cast<gzFile>(m_File));
}

std::unique_ptr<VoxelStream>
VoxelStream::Open(const std::string & fileName, const itk::ImageIOBase & io)
{
  const int descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
  {
    return nullptr;
  }
  struct stat   status;
  unsigned char magic[2] = { 0, 0 };
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || ::pread(descriptor, magic, 2, 0) != 2)
  {
    ::close(descriptor);
    return nullptr;
  }
  const auto          fileBytes = static_cast<std::uint64_t>(status.st_size);
  const bool          compressed = magic[0] == 0x1f && magic[1] == 0x8b;
  std::uint32_t       trailerSize = 0;
  const bool          trailer = compressed && gzipSize(descriptor, fileBytes, trailerSize);
  const std::uint64_t bytes = dataBytes(io);
  // zlib takes the descriptor over.
  gzFile file = gzdopen(descriptor, "rb");
  if (file == nullptr)
  {
    ::close(descriptor);
    return nullptr;
  }
  // The buffer size must be set before the first read.
  gzbuffer(file, 1 << 18);
  unsigned char header[kNiftiHeaderBytes];
  std::uint64_t offset = 0;
  bool          real = false;
  // The order matters: the header check supplies the offset that the later tests use, and the seek
  // leaves the stream at the first voxel. The trailer holds the size modulo 2^32, so the sum is
  // cut the same way: 352 bytes plus 5 GiB compare as 1073742176. A compressed file must match
  // exactly, while an uncompressed one may have bytes after its voxels.
  const bool    found = gzread(file, header, kNiftiHeaderBytes) == static_cast<int>(kNiftiHeaderBytes) &&
                     storedVoxelsStart(header, io, offset, real) &&
                     (compressed ? trailer && trailerSize == static_cast<std::uint32_t>(offset + bytes)
                                 : offset <= fileBytes && bytes <= fileBytes - offset) &&
                     gzseek(file, static_cast<z_off_t>(offset), SEEK_SET) == static_cast<z_off_t>(offset);
  if (!found)
  {
    gzclose(file);
    return nullptr;
  }
  // A real size of 0 for integer voxels turns off both the whole-voxel check and the zeroing in
  // Read.
  return std::unique_ptr<VoxelStream>(
    new VoxelStream(fileName, file, offset, bytes, real ? static_cast<std::size_t>(io.GetComponentSize()) : 0));
}

void
VoxelStream::Fail(const std::string & reason) const
{
  throw itk::ExceptionObject(__FILE__, __LINE__, "Could not read " + m_FileName + ": " + reason, "qel::VoxelStream");
}

void
VoxelStream::Read(void * buffer, std::size_t bytes)
{
  // The position never exceeds the data size, so the difference cannot wrap.
  if (bytes > m_DataBytes - m_Position)
  {
    Fail("more voxels were asked for than the file holds");
  }
  // Half a floating-point value could not be tested for being finite: 6 bytes of float voxels are
  // refused.
  if (m_RealSize > 0 && (m_Position % m_RealSize != 0 || bytes % m_RealSize != 0))
  {
    Fail("voxels must be read whole");
  }
  auto * const start = static_cast<char *>(buffer);
  auto *       out = start;
  const auto   asked = bytes;
  while (bytes > 0)
  {
    // gzread returns an int, so a piece is at most 1 GiB; 2.5 GiB take at least three calls.
    const unsigned int piece = static_cast<unsigned int>(std::min<std::size_t>(bytes, 1u << 30));
    const int          n = gzread(static_cast<gzFile>(m_File), out, piece);
    // Zero means the end of the data and a negative number an error; gzerror tells which message
    // fits. Fail does not return, so the loop cannot spin here.
    if (n <= 0)
    {
      int          error = Z_OK;
      const char * message = gzerror(static_cast<gzFile>(m_File), &error);
      Fail(error != Z_OK && message != nullptr && *message != '\0' ? message : "the file ends before its voxels do");
    }
    out += n;
    bytes -= static_cast<std::size_t>(n);
    m_Position += static_cast<std::uint64_t>(n);
  }
  if (m_RealSize > 0)
  {
    // The loop has used up `out` and `bytes`, hence the saved start and count.
    zeroNonFinite(start, asked, m_RealSize);
  }
}

void
VoxelStream::Rewind()
{
  auto * file = static_cast<gzFile>(m_File);
  // In a compressed file, the seek decompresses and discards everything before the voxels. The
  // position is reset only after both calls succeed.
  if (gzrewind(file) != 0 ||
      gzseek(file, static_cast<z_off_t>(m_DataOffset), SEEK_SET) != static_cast<z_off_t>(m_DataOffset))
  {
    Fail("it cannot be read again");
  }
  m_Position = 0;
}

} // namespace qel
