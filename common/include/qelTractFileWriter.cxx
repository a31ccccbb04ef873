/*
 * Writes tract poly-data in a streamed way: for the vtk, vtb, vtp and vtp64 extensions with float
 * or double points, the points, lines and vertices are appended to work files as they come, and
 * Commit assembles the final file from them, because counts and ranges stand ahead of the data
 * there. Other extensions and point types fill a vtkPolyData that Commit hands to the mesh writer.
 * Points must be added before the cells that name them, since ids are checked against the points
 * counted so far. The public methods forward to the implementation object, which holds the state.
 */
#include "qelTractFileWriter.h"

#include "qelFileName.h"
#include "qelMeshOutput.h"
#include "qelOutputFile.h"
#include "qelWorkFile.h"
#include "qelVtkMeshIO.h"

#include <itkMacro.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkLZ4DataCompressor.h>
#include <vtkNew.h>
#include <vtkNumberToString.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace qel
{

namespace
{

// In bytes (1 MiB): how much the sink gathers before it writes, and the size of the chunks in
// which work files are copied or read back.
constexpr std::size_t kBufferSize = std::size_t(1) << 20;

std::string
systemError(int error)
{
  return std::strerror(error);
}

// Room for one point value in ITK's ASCII form.
constexpr std::size_t kLegacyTextValue = 32;

/** The value number `index` (from 0) of the points in ITK's ASCII
 *  form: "%g" (float) or "%.11lg" (double) followed by a blank, and a line
 *  end after every ninth value. Writes at most kLegacyTextValue characters
 *  to `out`; returns how many. */
template<class T>
std::size_t
legacyTextValue(T value, std::uint64_t index, char * out)
{
  int length = std::snprintf(out, kLegacyTextValue, std::is_same_v<T, float> ? "%g " : "%.11lg ",
                             static_cast<double>(value));
  // The index counts coordinates, not points: indices 8, 17 and 26 end a line, so a full line
  // holds three points. The line end replaces snprintf's terminating null, so callers must go by
  // the returned length.
  if ((index + 1) % 9 == 0)
  {
    out[length++] = '\n';
  }
  return static_cast<std::size_t>(length);
}

// Reverses the bytes of a value through an unsigned integer of the same size; memcpy moves the
// bits without breaking the aliasing rules. Applied twice it gives the value back, so it serves
// both writing and reading. The 32-bit integer 3, bytes 03 00 00 00 on a little-endian machine,
// becomes 00 00 00 03.
template<class T>
T
byteSwapped(T value)
{
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "four- or eight-byte values");
  if constexpr (sizeof(T) == 4)
  {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(&value, &bits, 4);
  }
  else
  {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    bits = __builtin_bswap64(bits);
    std::memcpy(&value, &bits, 8);
  }
  return value;
}

/** \brief The output file: every write checked, the bytes counted. */
class FileSink
{
public:
  // Empties a file that already exists at the path. The OutputFile is held by reference and must
  // outlive the sink.
  FileSink(const std::string & path, const OutputFile & out)
    : m_Out(out)
  {
    m_Descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_Descriptor < 0)
    {
      m_Out.Fail(systemError(errno));
    }
    m_Buffer.reserve(kBufferSize);
  }
  // Closes the descriptor only if Close has not done so, as when an exception unwinds the sink.
  // Bytes still buffered are dropped then.
  ~FileSink()
  {
    if (m_Descriptor >= 0)
    {
      ::close(m_Descriptor);
    }
  }
  FileSink(const FileSink &) = delete;
  FileSink &
  operator=(const FileSink &) = delete;

  void
  Put(const void * data, std::size_t size)
  {
    const auto * bytes = static_cast<const char *>(data);
    // Buffered bytes go out before a piece that does not fit, which keeps the order. A piece
    // larger than the whole buffer then goes straight to the file; one of exactly kBufferSize is
    // still buffered.
    if (m_Buffer.size() + size > kBufferSize)
    {
      Flush();
      if (size > kBufferSize)
      {
        WriteAll(bytes, size);
        return;
      }
    }
    m_Buffer.insert(m_Buffer.end(), bytes, bytes + size);
  }

  void
  Text(const std::string & text)
  {
    Put(text.data(), text.size());
  }

  /** Room for `size` bytes, which the caller fills at once. */
  char *
  Reserve(std::size_t size)
  {
    // The bytes count as content from here on, so the caller must fill every one of them, and the
    // pointer holds only until the next call that touches the buffer.
    if (m_Buffer.size() + size > kBufferSize)
    {
      Flush();
    }
    const std::size_t at = m_Buffer.size();
    m_Buffer.resize(at + size);
    return m_Buffer.data() + at;
  }

  /** The whole content of a work file, copied within the system where it
   *  can. */
  void
  CopyFrom(WorkFile & file)
  {
    file.Flush();
    // The copy below writes straight to the descriptor, so what the sink has buffered must go out
    // first; otherwise a header would land behind the data it announces.
    Flush();
    const std::uint64_t size = file.Size();
    loff_t              from = 0;
    while (static_cast<std::uint64_t>(from) < size)
    {
      // The call advances `from` itself. The null output offset makes it write at the descriptor's
      // own position and move it on, so that later writes continue behind the copy. It may copy
      // less than asked, hence the loop.
      const ssize_t n = ::copy_file_range(file.GetDescriptor(), &from, m_Descriptor, nullptr,
                                          static_cast<std::size_t>(size - static_cast<std::uint64_t>(from)), 0);
      if (n < 0 && errno == EINTR)
      {
        continue;
      }
      // Not treated as a failure: the loop below carries on from `from`, which stands after the
      // bytes already copied. An error that lasts, such as a full disk, comes up again in
      // WriteAll.
      if (n <= 0)
      {
        break;
      }
      m_Count += static_cast<std::uint64_t>(n);
    }
    // The rest through a buffer where the system cannot copy (another file
    // system, an old kernel).
    std::vector<char> chunk;
    // The chunk takes memory only if this loop runs. The last part is cut to what remains: a rest
    // of 1.5 MiB goes as 1 MiB and 0.5 MiB.
    while (static_cast<std::uint64_t>(from) < size)
    {
      chunk.resize(kBufferSize);
      const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, size - from));
      file.ReadFromFile(static_cast<std::uint64_t>(from), chunk.data(), part);
      WriteAll(chunk.data(), part);
      from += static_cast<loff_t>(part);
    }
  }

  /** Writes what is buffered, closes the file and checks that it holds every
   *  byte written. */
  void
  Close()
  {
    Flush();
    struct stat status;
    // The size has to be asked for while the descriptor is open. It is compared with the bytes the
    // system accepted, counted in WriteAll and CopyFrom, not with the bytes handed to Put.
    const bool  sized = ::fstat(m_Descriptor, &status) == 0 && static_cast<std::uint64_t>(status.st_size) == m_Count;
    const int   closed = ::close(m_Descriptor);
    const int   error = errno;
    // Marked closed before a failure is raised, so that the destructor does not close the same
    // number again, by when it could belong to another file.
    m_Descriptor = -1;
    if (closed != 0)
    {
      m_Out.Fail(systemError(error));
    }
    if (!sized)
    {
      m_Out.Fail("the file written is shorter than its content (is the disk full?)");
    }
  }

private:
  void
  Flush()
  {
    WriteAll(m_Buffer.data(), m_Buffer.size());
    m_Buffer.clear();
  }

  void
  WriteAll(const char * data, std::size_t size)
  {
    while (size > 0)
    {
      // A write may take only part of the bytes, so the loop goes on with the rest; a call
      // interrupted by a signal is simply repeated.
      const ssize_t n = ::write(m_Descriptor, data, size);
      if (n < 0 && errno == EINTR)
      {
        continue;
      }
      if (n <= 0)
      {
        // A write that takes nothing without an error sets no errno, so EIO stands in for it. The
        // code counts on Fail not returning: with n at -1, the lines below would move data
        // backwards and make size grow.
        m_Out.Fail(systemError(n < 0 ? errno : EIO));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      m_Count += static_cast<std::uint64_t>(n);
    }
  }

  const OutputFile & m_Out;
  int                m_Descriptor{ -1 };
  std::vector<char>  m_Buffer;
  std::uint64_t      m_Count{ 0 };
};

/** `size` bytes in base64 (the standard alphabet, '=' padding a last group
 *  of one or two bytes), as the XML writers encode them: (size + 2) / 3 * 4
 *  characters. Two characters at a time, from a table of every 12 bits. */
void
encodeBase64(const unsigned char * data, std::size_t size, unsigned char * out)
{
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Built once, on the first call. Each entry holds the two characters of one 12-bit value: 77 is
  // 1 * 64 + 13, which gives 'B' and 'N'.
  static const auto     pairs = []
  {
    std::vector<std::array<unsigned char, 2>> table(4096);
    for (std::size_t v = 0; v < table.size(); ++v)
    {
      table[v] = { static_cast<unsigned char>(kAlphabet[v >> 6]), static_cast<unsigned char>(kAlphabet[v & 63]) };
    }
    return table;
  }();
  const std::size_t whole = size / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, out += 4)
  {
    // Three bytes make 24 bits, written as two table entries of 12. Bytes 77, 97, 110 give the
    // halves 1238 and 366, which are "TW" and "Fu".
    const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
    std::memcpy(out, pairs[v >> 12].data(), 2);
    std::memcpy(out + 2, pairs[v & 4095].data(), 2);
  }
  if (size > whole)
  {
    // Missing bytes count as zero bits. One byte left over gives two characters and two '=', two
    // bytes give three and one: the byte 77 alone yields the indices 19 and 16, so "TQ==".
    const std::uint32_t v =
      (std::uint32_t(data[whole]) << 16) | (size - whole == 2 ? std::uint32_t(data[whole + 1]) << 8 : 0);
    out[0] = static_cast<unsigned char>(kAlphabet[v >> 18]);
    out[1] = static_cast<unsigned char>(kAlphabet[(v >> 12) & 63]);
    out[2] = size - whole == 2 ? static_cast<unsigned char>(kAlphabet[(v >> 6) & 63]) : '=';
    out[3] = '=';
  }
}

/** \brief Bytes in base64, as a stream of ITK's XML writers encodes
 *  them: one run, padded at its end. Text goes to a file or a work file
 *  (their Reserve). */
template<class TOut>
class Base64Run
{
public:
  // The target is held by reference and must outlive the run.
  explicit Base64Run(TOut & out)
    : m_Out(out)
  {
  }

  void
  Put(const unsigned char * data, std::size_t size)
  {
    // Calls need not bring multiples of three: bytes left by earlier calls are first completed to
    // a triplet, so the cuts between calls leave no trace in the text. Four bytes and then five
    // give three triplets, 12 characters, with no padding.
    while (m_Pending > 0 && m_Pending < 3 && size > 0)
    {
      m_Left[m_Pending++] = *data++;
      --size;
    }
    if (m_Pending == 3)
    {
      Encode(m_Left, 3);
      m_Pending = 0;
    }
    // If the pending triplet is still incomplete, size has reached zero, so nothing below can be
    // encoded ahead of it.
    const std::size_t whole = size / 3 * 3;
    // Triplets at most a quarter of a buffer at a time.
    constexpr std::size_t kChunk = 3 * (kBufferSize / 16);
    // A chunk of 196608 bytes becomes 262144 characters, which keeps each Reserve small beside the
    // buffer. Being a multiple of three, it brings no padding into the middle of the run.
    for (std::size_t done = 0; done < whole; done += kChunk)
    {
      Encode(data + done, std::min(kChunk, whole - done));
    }
    for (std::size_t i = whole; i < size; ++i)
    {
      m_Left[m_Pending++] = data[i];
    }
  }

  // Writes the last one or two bytes with their padding, and nothing when the total was a multiple
  // of three. It has to follow the last Put, since text behind the padding would no longer belong
  // to the run.
  void
  End()
  {
    if (m_Pending > 0)
    {
      Encode(m_Left, m_Pending);
      m_Pending = 0;
    }
  }

private:
  void
  Encode(const unsigned char * data, std::size_t size)
  {
    encodeBase64(data, size, reinterpret_cast<unsigned char *>(m_Out.Reserve((size + 2) / 3 * 4)));
  }

  TOut &        m_Out;
  unsigned char m_Left[3]{};
  std::size_t   m_Pending{ 0 };
};

/** \brief An array of an XML file as ITK's XML writer stores it in
 *  binary form: cut into blocks, each block compressed with LZ4 (the
 *  writer's compression level); then a header (number of blocks, block size,
 *  size of a last partial block, compressed size of each block) and the
 *  blocks, each in base64. The blocks are compressed and encoded as the
 *  values come, into a work file, and copied at the end behind the header. */
class CompressedArray
{
public:
  // header64 sets both the width of the header words and the block size: 4194304 bytes with 64-bit
  // words, 32768 with 32-bit ones. m_Run writes into m_Encoded, which must therefore stay declared
  // before it.
  CompressedArray(const std::string & directory, const std::string & target, bool header64)
    : m_Header64(header64)
    , m_BlockSize(header64 ? 4194304 : 32768)
    , m_Encoded(directory, target)
    , m_Run(m_Encoded)
  {
    // The XML writers' default level.
    m_Compressor->SetCompressionLevel(5);
    m_Block.reserve(m_BlockSize);
    // Sized for the worst case, data that does not shrink, so that one buffer serves every block.
    m_Scratch.resize(m_Compressor->GetMaximumCompressionSpace(m_BlockSize));
  }

  void
  Put(const void * data, std::size_t size)
  {
    const auto * bytes = static_cast<const unsigned char *>(data);
    // A value may straddle two blocks. A block is compressed as soon as it is full, so what stays
    // in m_Block between calls is less than a block: 100000 bytes in blocks of 32768 leave three
    // compressed and 1696 bytes waiting.
    while (size > 0)
    {
      const std::size_t part = std::min(size, m_BlockSize - m_Block.size());
      m_Block.insert(m_Block.end(), bytes, bytes + part);
      bytes += part;
      size -= part;
      if (m_Block.size() == m_BlockSize)
      {
        CompressBlock();
      }
    }
  }

  /** Writes the array (header and blocks in base64, no line end). */
  void
  Write(FileSink & sink)
  {
    // Taken before CompressBlock empties the block. It is zero when the data ended on a block
    // boundary or when there was none, and the header then states no partial block.
    const std::size_t last = m_Block.size();
    if (last > 0)
    {
      CompressBlock();
    }
    // Must come after the last block and before the copy, or up to two bytes would be missing from
    // the encoded text.
    m_Run.End();
    // The number of blocks includes the partial one. For 100000 bytes in blocks of 32768 the words
    // are 4, 32768, 1696 and four compressed sizes; an empty array gives 0, 32768, 0.
    std::vector<std::uint64_t> header{ m_Sizes.size(), m_BlockSize, last };
    header.insert(header.end(), m_Sizes.begin(), m_Sizes.end());
    std::vector<unsigned char> bytes;
    for (const std::uint64_t word : header)
    {
      // The words are taken in the machine's own byte order, while WriteXML declares LittleEndian:
      // the host is assumed to be little-endian.
      if (m_Header64)
      {
        bytes.insert(bytes.end(), reinterpret_cast<const unsigned char *>(&word),
                     reinterpret_cast<const unsigned char *>(&word) + 8);
      }
      else
      {
        const auto narrow = static_cast<std::uint32_t>(word);
        bytes.insert(bytes.end(), reinterpret_cast<const unsigned char *>(&narrow),
                     reinterpret_cast<const unsigned char *>(&narrow) + 4);
      }
    }
    // The header is a base64 run of its own, padded at its end, so that it can be decoded apart
    // from the blocks, whose sizes a reader learns from it.
    Base64Run<FileSink> headerRun(sink);
    headerRun.Put(bytes.data(), bytes.size());
    headerRun.End();
    sink.CopyFrom(m_Encoded);
  }

private:
  void
  CompressBlock()
  {
    // A result of zero is the compressor's sign of failure. The size noted is the one before
    // base64. All blocks feed the same run, so there is no padding between one block and the next.
    const std::size_t size = m_Compressor->Compress(m_Block.data(), m_Block.size(), m_Scratch.data(), m_Scratch.size());
    if (size == 0)
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, "The compressor failed on a block of the file.");
    }
    m_Run.Put(m_Scratch.data(), size);
    m_Sizes.push_back(size);
    m_Block.clear();
  }

  bool                         m_Header64;
  std::size_t                  m_BlockSize;
  vtkNew<vtkLZ4DataCompressor> m_Compressor;
  std::vector<unsigned char>   m_Block;
  std::vector<unsigned char>   m_Scratch;
  std::vector<std::uint64_t>   m_Sizes;
  WorkFile                     m_Encoded;
  Base64Run<WorkFile>          m_Run;
};

/** A value for an attribute of an XML file, as ITK's XML writer
 *  prints it (the shortest text that reads back as the value). */
std::string
attributeNumber(double value)
{
  std::ostringstream text;
  text << vtkNumberToString()(value);
  return text.str();
}

/** The smallest and largest of values, or ITK's marks of an empty
 *  range. */
struct Range
{
  // The limits start inverted, so that the first Add sets both: after Add(5) they are 5 and 5. A
  // range without values keeps these marks, and they are written to the file as they stand.
  double Min{ 1e+299 };
  double Max{ -1e+299 };

  void
  Add(double value)
  {
    Min = std::min(Min, value);
    Max = std::max(Max, value);
  }
};

} // namespace

/** \brief The state of a writer: the streamed formats' work files, or the
 *  mesh of the others. */
class TractFileWriter::Implementation
{
public:
  Implementation(const std::string & fileName, int pointType, LineIdType lineIds, PointAccess access)
    : m_Target(fileName)
    , m_Extension(FileName(fileName).getExtension())
    , m_Double(pointType == VTK_DOUBLE)
    , m_LineIds(lineIds)
    , m_WriteOnly(access == PointAccess::WriteOnly)
  {
    // Comes first, so that an unsupported extension is refused before any work file exists or any
    // point is taken.
    if (!qelVtkMeshIO::CanWriteMesh(fileName))
    {
      RaiseWriteError(fileName, "unknown extension " + qelVtkMeshIO::supportedFileExtension);
    }
    // Points of other types (integers read from a legacy file) are kept as
    // they are, in memory.
    const bool streamed = pointType == VTK_FLOAT || pointType == VTK_DOUBLE;
    m_Legacy = streamed && (m_Extension == "vtk" || m_Extension == "vtb");
    m_XML = streamed && (m_Extension == "vtp" || m_Extension == "vtp64");
    if (m_Legacy || m_XML)
    {
      m_Out = std::make_unique<OutputFile>(fileName);
      // The work files lie in the directory of the file being written; on one file system,
      // CopyFrom can leave the copying to the kernel.
      const std::string directory = m_Out->GetPath().substr(0, m_Out->GetPath().rfind('/'));
      m_Points = std::make_unique<WorkFile>(directory, fileName);
      m_Lines = std::make_unique<WorkFile>(directory, fileName);
      m_Vertices = std::make_unique<WorkFile>(directory, fileName);
      m_Directory = directory;
      // Binary legacy files hold big-endian points: kept so, copied at the end.
      m_BigEndianPoints = m_Extension == "vtb";
      // Points that will not be read back take their final form at once, compressed for XML and
      // text for vtk. Neither form lets a point be found by its offset, which is why GetPoints
      // refuses a write-only writer. Points of a vtb file have a fixed size in both access modes.
      if (m_XML && m_WriteOnly)
      {
        m_CompressedPoints = std::make_unique<CompressedArray>(directory, fileName, m_Extension == "vtp64");
      }
      m_TextPoints = m_Extension == "vtk" && m_WriteOnly;
    }
    else
    {
      m_Mesh = vtkSmartPointer<vtkPolyData>::New();
      auto points = vtkSmartPointer<vtkPoints>::New();
      points->SetDataType(pointType);
      m_Mesh->SetPoints(points);
      m_MeshLines = vtkSmartPointer<vtkCellArray>::New();
      if (lineIds == LineIdType::Int32WhileTheyFit)
      {
        // Use32BitStorage discards the cells held, so it is called while the array is still empty.
        m_MeshLines->Use32BitStorage();
      }
      m_MeshVertices = vtkSmartPointer<vtkCellArray>::New();
    }
  }

  template<class TIn>
  void
  AddPoints(const TIn * coordinates, std::size_t numberOfPoints)
  {
    // The whole batch is checked before any of it is stored, so a refused batch leaves the points,
    // their count and their range as they were.
    if (!std::all_of(coordinates, coordinates + 3 * numberOfPoints, [](TIn v) { return std::isfinite(v); }))
    {
      RaiseWriteError(m_Target, "a point has a coordinate that is not a finite number");
    }
    // The type stored decides, not the caller's: floats are widened for a double file, doubles are
    // rounded for a float file. For a mesh the choice has no effect, since Add then passes doubles
    // to vtkPoints, which converts them to its own type.
    if (m_Double)
    {
      Add<double>(coordinates, numberOfPoints);
    }
    else
    {
      Add<float>(coordinates, numberOfPoints);
    }
    m_NumberOfPoints += static_cast<vtkIdType>(numberOfPoints);
  }

  // The range is not checked here: first and count must name points already added. Points come
  // back as stored, so doubles given to a float file return rounded.
  template<class TOut>
  void
  GetPoints(vtkIdType first, std::size_t count, TOut * p) const
  {
    if (m_WriteOnly)
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, "The points of a write-only tract file are read back.");
    }
    if (m_Mesh)
    {
      for (std::size_t i = 0; i < count; ++i)
      {
        double q[3];
        m_Mesh->GetPoints()->GetPoint(first + static_cast<vtkIdType>(i), q);
        std::copy(q, q + 3, p + 3 * i);
      }
    }
    else if (m_Double)
    {
      ReadPoints<double>(first, count, p);
    }
    else
    {
      ReadPoints<float>(first, count, p);
    }
  }

  void
  AddLine(const vtkIdType * ids, vtkIdType n)
  {
    // Ids that go up by one, such as 7, 8, 9, take the short form of AddConsecutiveLine; 7, 9, 8
    // does not. A single id counts as consecutive, while an empty line stays here because it has
    // no ids[0] to pass on.
    bool consecutive = true;
    for (vtkIdType j = 1; j < n && consecutive; ++j)
    {
      consecutive = ids[j] == ids[0] + j;
    }
    if (consecutive && n > 0)
    {
      AddConsecutiveLine(ids[0], n);
      return;
    }
    // Checked before anything is stored, so a refused line leaves the work file and the counts
    // unchanged.
    CheckIds(ids, n);
    if (m_Mesh)
    {
      m_MeshLines->InsertNextCell(n, ids);
    }
    else
    {
      m_Lines->Put<std::int64_t>(2 * static_cast<std::int64_t>(n));
      m_Lines->Append(ids, static_cast<std::size_t>(n) * sizeof(vtkIdType));
      for (vtkIdType j = 0; j < n; ++j)
      {
        m_LineIdRange.Add(static_cast<double>(ids[j]));
      }
    }
    EndLine(n);
  }

  void
  AddConsecutiveLine(vtkIdType first, vtkIdType n)
  {
    if (n > 0)
    {
      // With both ends in range, the ids between them are too.
      const vtkIdType ends[2] = { first, first + n - 1 };
      CheckIds(ends, 2);
    }
    if (m_Mesh)
    {
      m_MeshLines->InsertNextCell(n);
      for (vtkIdType j = 0; j < n; ++j)
      {
        m_MeshLines->InsertCellPoint(first + j);
      }
    }
    else
    {
      // The set low bit marks a run, of which only the first id is stored: five points from 100
      // become the words 11 and 100, two words whatever the length. The first id is written even
      // for an empty line, since ForEachLine reads one after every odd word.
      m_Lines->Put<std::int64_t>(2 * static_cast<std::int64_t>(n) + 1);
      m_Lines->Put<std::int64_t>(first);
      if (n > 0)
      {
        m_LineIdRange.Add(static_cast<double>(first));
        m_LineIdRange.Add(static_cast<double>(first + n - 1));
      }
    }
    EndLine(n);
  }

  void
  AddVertex(vtkIdType id)
  {
    CheckIds(&id, 1);
    if (m_Mesh)
    {
      m_MeshVertices->InsertNextCell(1, &id);
    }
    else
    {
      // Only the id is stored; a vertex cell has one point, and ForEachVertex supplies that count.
      m_Vertices->Put<std::int64_t>(id);
      m_VertexIdRange.Add(static_cast<double>(id));
    }
    ++m_NumberOfVertices;
  }

  vtkIdType
  GetNumberOfPoints() const
  {
    return m_NumberOfPoints;
  }

  vtkIdType
  GetNumberOfLines() const
  {
    return m_NumberOfLines;
  }

  // Returns false on a failure met while a streamed file is put together, after reporting it. To
  // be called once, after the last point and cell: for a streamed file the work files are gone
  // afterwards, whatever the result.
  bool
  Commit()
  {
    if (m_Mesh)
    {
      m_Mesh->SetLines(m_MeshLines);
      if (m_MeshVertices->GetNumberOfCells() > 0)
      {
        m_Mesh->SetVerts(m_MeshVertices);
      }
      return qelVtkMeshIO::WriteMesh(m_Mesh, m_Target, false);
    }
    try
    {
      {
        // The sink has a scope of its own, so that its descriptor is closed before the output file
        // is committed.
        FileSink sink(m_Out->GetPath(), *m_Out);
        if (m_Legacy)
        {
          WriteLegacy(sink, m_Extension == "vtb");
        }
        else
        {
          WriteXML(sink, m_Extension == "vtp64");
        }
        sink.Close();
      }
      m_Points.reset();
      m_CompressedPoints.reset();
      m_Lines.reset();
      m_Vertices.reset();
      m_Out->Commit();
      return true;
    }
    catch (const itk::ExceptionObject & e)
    {
      // ITK's exceptions derive from std::exception, so this handler has to stand before the
      // general one for their description to be reported by itself.
      ReportMeshWriteFailure(e.GetDescription());
    }
    catch (const std::exception & e)
    {
      ReportMeshWriteFailure("Could not write " + m_Target + ": " + e.what());
    }
    // After a failure the work files are released as well, and the output file is dropped without
    // its Commit.
    m_Points.reset();
    m_CompressedPoints.reset();
    m_Lines.reset();
    m_Vertices.reset();
    m_Out.reset();
    return false;
  }

private:
  // T is the type stored in the file, TIn the caller's.
  template<class T, class TIn>
  void
  Add(const TIn * coordinates, std::size_t numberOfPoints)
  {
    if (m_Mesh)
    {
      for (std::size_t i = 0; i < numberOfPoints; ++i)
      {
        m_Mesh->GetPoints()->InsertNextPoint(static_cast<double>(coordinates[3 * i]),
                                             static_cast<double>(coordinates[3 * i + 1]),
                                             static_cast<double>(coordinates[3 * i + 2]));
      }
      return;
    }
    // A fixed buffer of 1024 points keeps memory use independent of the batch: 2500 points go as
    // 1024, 1024 and 452.
    T chunk[3 * 1024];
    for (std::size_t done = 0; done < numberOfPoints;)
    {
      const std::size_t part = std::min<std::size_t>(1024, numberOfPoints - done);
      for (std::size_t i = 0; i < 3 * part; ++i)
      {
        const T value = static_cast<T>(coordinates[3 * done + i]);
        // Swapping applies to vtb files alone, for which neither the compressed nor the text form
        // is chosen, so those two receive values in the machine's order.
        chunk[i] = m_BigEndianPoints ? byteSwapped(value) : value;
      }
      if (m_XML)
      {
        // ITK's range of the point array: the length of the
        // longest and of the shortest point vector.
        for (std::size_t i = 0; i < part; ++i)
        {
          double squared = 0.0;
          for (int k = 0; k < 3; ++k)
          {
            // Rounded to T before squaring, so that the range describes the numbers in the file.
            // Squares are kept here and the root is taken once, in WriteXML: the point (1, 2, 2)
            // adds 9, a length of 3.
            const double v = static_cast<double>(static_cast<T>(coordinates[3 * (done + i) + k]));
            squared += v * v;
          }
          m_SquaredNormRange.Add(squared);
        }
      }
      if (m_CompressedPoints)
      {
        m_CompressedPoints->Put(chunk, 3 * part * sizeof(T));
      }
      else if (m_TextPoints)
      {
        AppendText(chunk, 3 * part);
      }
      else
      {
        m_Points->Append(chunk, 3 * part * sizeof(T));
      }
      done += part;
    }
  }

  /** Values of the points in ITK's ASCII form, as they come. */
  template<class T>
  void
  AppendText(const T * values, std::size_t count)
  {
    for (std::size_t i = 0; i < count; ++i)
    {
      // Room for the longest text is taken and the unused part handed back: a text of 5 characters
      // returns 27 of the 32.
      char * out = m_Points->Reserve(kLegacyTextValue);
      // m_TextValues runs on from call to call, so that the line ends fall after every ninth value
      // of the file however the points were split into batches.
      m_Points->Unreserve(kLegacyTextValue - legacyTextValue(values[i], m_TextValues++, out));
    }
  }

  // Points of the work file, stored as T, converted to TOut.
  template<class T, class TOut>
  void
  ReadPoints(vtkIdType first, std::size_t count, TOut * p) const
  {
    T chunk[3 * 1024];
    for (std::size_t done = 0; done < count;)
    {
      const std::size_t part = std::min<std::size_t>(1024, count - done);
      // Each point takes three values of T, so its place follows from its id: float point 10
      // starts at byte 120.
      m_Points->ReadAt((static_cast<std::uint64_t>(first) + done) * 3 * sizeof(T), chunk, 3 * part * sizeof(T));
      for (std::size_t i = 0; i < 3 * part; ++i)
      {
        // Undoes the swap made when the points of a vtb file were added, so callers get ordinary
        // values.
        p[3 * done + i] = static_cast<TOut>(m_BigEndianPoints ? byteSwapped(chunk[i]) : chunk[i]);
      }
      done += part;
    }
  }

  void
  CheckIds(const vtkIdType * ids, vtkIdType n) const
  {
    for (vtkIdType j = 0; j < n; ++j)
    {
      // Only points already added can be named: with 10 points, ids 0 to 9 pass, while -1 and 10
      // throw.
      if (ids[j] < 0 || ids[j] >= m_NumberOfPoints)
      {
        throw itk::ExceptionObject(__FILE__, __LINE__,
                                   "A cell of the tract file names point " + std::to_string(ids[j]) + " of " +
                                     std::to_string(m_NumberOfPoints) + ".");
      }
    }
  }

  void
  EndLine(vtkIdType n)
  {
    // Called once for each line stored. A line's offset is the number of ids up to its end: lines
    // of 3 and 4 points have the offsets 3 and 7, which are also the limits of the offset range.
    ++m_NumberOfLines;
    m_NumberOfLineIds += n;
    m_LineOffsetRange.Add(static_cast<double>(m_NumberOfLineIds));
  }

  /** Calls `cell(n, ids)` for every line of the work file, ids in a buffer
   *  that the next call reuses. */
  template<class F>
  void
  ForEachLine(F && cell)
  {
    // Each call reads the work file again from its start and relies on m_NumberOfLines to know
    // where to stop.
    WorkFileReader         reader(*m_Lines);
    std::vector<vtkIdType> ids;
    for (vtkIdType c = 0; c < m_NumberOfLines; ++c)
    {
      const auto      word = reader.Next<std::int64_t>();
      // The count is the word without its low bit: 11 gives five ids counted up from the next
      // word, 6 gives three ids read one by one.
      const vtkIdType n = static_cast<vtkIdType>(word >> 1);
      ids.resize(static_cast<std::size_t>(n));
      if (word & 1)
      {
        const auto first = reader.Next<std::int64_t>();
        for (vtkIdType j = 0; j < n; ++j)
        {
          ids[static_cast<std::size_t>(j)] = first + j;
        }
      }
      else
      {
        for (vtkIdType j = 0; j < n; ++j)
        {
          ids[static_cast<std::size_t>(j)] = reader.Next<std::int64_t>();
        }
      }
      cell(n, ids.data());
    }
  }

  template<class F>
  void
  ForEachVertex(F && cell)
  {
    // Calls back in the same form as ForEachLine, so that the code that writes cells can take
    // either.
    WorkFileReader reader(*m_Vertices);
    for (vtkIdType c = 0; c < m_NumberOfVertices; ++c)
    {
      const vtkIdType id = reader.Next<std::int64_t>();
      cell(vtkIdType(1), &id);
    }
  }

  // --- Legacy files: as ITK's legacy writer writes them (version
  // 4.2), points first, then the vertices, then the lines.

  void
  WriteLegacy(FileSink & sink, bool binary)
  {
    sink.Text(std::string("# vtk DataFile Version 4.2\nvtk output\n") + (binary ? "BINARY\n" : "ASCII\n") +
              "DATASET POLYDATA\n");
    sink.Text("POINTS " + std::to_string(m_NumberOfPoints) + (m_Double ? " double\n" : " float\n"));
    // Points already in their final form, big-endian or text, are copied byte for byte. What
    // remains is a vtk file whose points had to stay readable; they are turned into text now.
    if (binary || m_TextPoints)
    {
      sink.CopyFrom(*m_Points);
    }
    else if (m_Double)
    {
      WriteLegacyText<double>(sink);
    }
    else
    {
      WriteLegacyText<float>(sink);
    }
    sink.Text("\n");
    auto section = [&](const char * keyword, vtkIdType cells, vtkIdType ids, auto && forEach)
    {
      // A section without cells is left out entirely, its keyword too.
      if (cells == 0)
      {
        return;
      }
      sink.Text(std::string(keyword) + " " + std::to_string(cells) + " " + std::to_string(ids + cells) + "\n");
      forEach(
        [&](vtkIdType n, const vtkIdType * cellIds)
        {
          if (binary)
          {
            // Point counts and ids as ITK's legacy files hold them:
            // big-endian int.
            char *             out = sink.Reserve(4 * static_cast<std::size_t>(n + 1));
            // A cell takes 4 bytes for its count and 4 for each id, so 16 for three points. The
            // values are placed with memcpy because the position in the buffer need not be aligned
            // for an int.
            const std::int32_t count = byteSwapped(static_cast<std::int32_t>(n));
            std::memcpy(out, &count, 4);
            for (vtkIdType j = 0; j < n; ++j)
            {
              const std::int32_t id = byteSwapped(static_cast<std::int32_t>(cellIds[j]));
              std::memcpy(out + 4 * (j + 1), &id, 4);
            }
          }
          else
          {
            std::string line = std::to_string(n) + " ";
            for (vtkIdType j = 0; j < n; ++j)
            {
              line += std::to_string(cellIds[j]);
              line += ' ';
            }
            line += '\n';
            sink.Text(line);
          }
        });
      sink.Text("\n");
    };
    // A vertex has one id, so the number of cells serves for both counts: five vertices give
    // "VERTICES 5 10".
    section("VERTICES", m_NumberOfVertices, m_NumberOfVertices, [this](auto && cell) { ForEachVertex(cell); });
    section("LINES", m_NumberOfLines, m_NumberOfLineIds, [this](auto && cell) { ForEachLine(cell); });
  }

  /** The points of the work file in ITK's ASCII form. */
  template<class T>
  void
  WriteLegacyText(FileSink & sink)
  {
    WorkFileReader reader(*m_Points);
    const auto     values = static_cast<std::uint64_t>(m_NumberOfPoints) * 3;
    for (std::uint64_t i = 0; i < values; ++i)
    {
      char number[kLegacyTextValue];
      // The index starts at the first point, as m_TextValues does in AppendText, so both access
      // modes break the lines at the same places.
      sink.Put(number, legacyTextValue(reader.Next<T>(), i, number));
    }
  }

  // --- XML files: as ITK's XML poly-data writer writes them in
  // binary form with LZ4 compression.

  void
  WriteXML(FileSink & sink, bool header64)
  {
    // Ids stay below the number of points and offsets reach the number of line ids, so both totals
    // must fit in 32 bits. They are known only once every line is in, which is why the work file
    // holds 64-bit ids and the narrowing waits until here.
    const bool lines32 = m_LineIds == LineIdType::Int32WhileTheyFit &&
                         m_NumberOfPoints <= std::numeric_limits<std::int32_t>::max() &&
                         m_NumberOfLineIds <= std::numeric_limits<std::int32_t>::max();
    // ITK writes no XML declaration before data that is not encoded
    // (the 64-bit form).
    sink.Text(std::string(header64 ? "" : "<?xml version=\"1.0\"?>\n") + "<VTKFile type=\"PolyData\" version=\"" +
              (header64 ? "1.0" : "0.1") + "\" byte_order=\"LittleEndian\" header_type=\"" +
              (header64 ? "UInt64" : "UInt32") + "\" compressor=\"vtkLZ4DataCompressor\">\n  <PolyData>\n" +
              "    <Piece NumberOfPoints=\"" + std::to_string(m_NumberOfPoints) + "\" NumberOfVerts=\"" +
              std::to_string(m_NumberOfVertices) + "\" NumberOfLines=\"" + std::to_string(m_NumberOfLines) +
              "\" NumberOfStrips=\"0\" NumberOfPolys=\"0\">\n      <PointData>\n      </PointData>\n" +
              "      <CellData>\n      </CellData>\n      <Points>\n");

    Range norms;
    // Without points the range keeps its empty marks; its negative maximum has no real square
    // root.
    if (m_NumberOfPoints > 0)
    {
      norms.Min = std::sqrt(m_SquaredNormRange.Min);
      norms.Max = std::sqrt(m_SquaredNormRange.Max);
    }
    // Points kept readable until now are compressed here. The result is the same as for write-only
    // points, since CompressedArray cuts its blocks by byte count, not by the pieces it is given.
    if (!m_CompressedPoints)
    {
      m_CompressedPoints = std::make_unique<CompressedArray>(m_Directory, m_Target, header64);
      WorkFileReader    reader(*m_Points);
      std::vector<char> chunk(kBufferSize);
      for (std::size_t got; (got = reader.Read(chunk.data(), chunk.size())) > 0;)
      {
        m_CompressedPoints->Put(chunk.data(), got);
      }
    }
    DataArray(sink, m_Double ? "Float64" : "Float32", "Points", true, norms, *m_CompressedPoints);
    std::ostringstream info;
    // The information key has 11 significant digits, unlike the RangeMin and RangeMax attributes,
    // which take the shortest exact text.
    info.precision(11);
    info << "          <InformationKey name=\"L2_NORM_RANGE\" location=\"vtkDataArray\" length=\"2\">\n"
         << "            <Value index=\"0\">\n              " << norms.Min << "\n            </Value>\n"
         << "            <Value index=\"1\">\n              " << norms.Max << "\n            </Value>\n"
         << "          </InformationKey>\n";
    sink.Text(info.str() + "        </DataArray>\n      </Points>\n");

    const auto cells =
      [&](const char * name, bool ids32, const Range & idRange, const Range & offsetRange, auto && forEach)
    {
      // One pass over the cells fills both arrays. Each has its own work file, because the whole
      // connectivity must be written before the first offset.
      CompressedArray connectivity(m_Directory, m_Target, header64);
      CompressedArray offsets(m_Directory, m_Target, header64);
      std::int64_t    end = 0;
      forEach(
        [&](vtkIdType n, const vtkIdType * ids)
        {
          PutIds(connectivity, ids, n, ids32);
          // An offset is the end of its cell, so it is added after the cell's ids, and no leading
          // zero is stored: cells of 3 and 4 points give 3 and 7.
          end += n;
          PutId(offsets, end, ids32);
        });
      sink.Text(std::string("      <") + name + ">\n");
      DataArray(sink, ids32 ? "Int32" : "Int64", "connectivity", false, idRange, connectivity);
      sink.Text("        </DataArray>\n");
      DataArray(sink, ids32 ? "Int32" : "Int64", "offsets", false, offsetRange, offsets);
      sink.Text(std::string("        </DataArray>\n      </") + name + ">\n");
    };
    // Vertices are written as Int64 whatever LineIdType was asked for; the 32-bit choice concerns
    // the lines.
    cells("Verts", false, m_VertexIdRange, VertexOffsetRange(), [this](auto && cell) { ForEachVertex(cell); });
    cells("Lines", lines32, m_LineIdRange, m_LineOffsetRange, [this](auto && cell) { ForEachLine(cell); });
    // Strips and polygons never occur here, but their elements are still written, with empty
    // arrays and the marks of an empty range.
    const auto none = [](auto &&) {};
    cells("Strips", false, Range(), Range(), none);
    cells("Polys", false, Range(), Range(), none);
    sink.Text("    </Piece>\n  </PolyData>\n</VTKFile>\n");
  }

  Range
  VertexOffsetRange() const
  {
    // With one id per vertex the offsets are 1, 2, 3 and so on, so the range follows from the
    // count: 1 to 5 for five vertices.
    Range range;
    if (m_NumberOfVertices > 0)
    {
      range.Add(1.0);
      range.Add(static_cast<double>(m_NumberOfVertices));
    }
    return range;
  }

  // The ids of one cell in one piece.
  void
  PutIds(CompressedArray & array, const vtkIdType * ids, vtkIdType n, bool narrow)
  {
    // The wide form passes the ids as raw memory, 8 bytes each, which needs this to hold.
    static_assert(sizeof(vtkIdType) == sizeof(std::int64_t), "ids stored as they are held");
    if (narrow)
    {
      // The buffer is a member so that its memory is reused from cell to cell. Narrowing loses
      // nothing, since WriteXML asks for it only when the point and id totals fit.
      m_NarrowIds.resize(static_cast<std::size_t>(n));
      std::transform(ids, ids + n, m_NarrowIds.begin(), [](vtkIdType id) { return static_cast<std::int32_t>(id); });
      array.Put(m_NarrowIds.data(), 4 * m_NarrowIds.size());
    }
    else
    {
      array.Put(ids, 8 * static_cast<std::size_t>(n));
    }
  }

  static void
  PutId(CompressedArray & array, std::int64_t value, bool narrow)
  {
    if (narrow)
    {
      const auto v = static_cast<std::int32_t>(value);
      array.Put(&v, 4);
    }
    else
    {
      array.Put(&value, 8);
    }
  }

  // Leaves the element open after the data: the points add their information key before the
  // closing tag, the cell arrays are closed at once by the caller. Write finishes the array, so
  // each one is passed here a single time.
  static void
  DataArray(FileSink & sink, const char * type, const char * name, bool points, const Range & range,
            CompressedArray & data)
  {
    sink.Text(std::string("        <DataArray type=\"") + type + "\" Name=\"" + name + "\"" +
              (points ? " NumberOfComponents=\"3\"" : "") + " format=\"binary\" RangeMin=\"" +
              attributeNumber(range.Min) + "\" RangeMax=\"" + attributeNumber(range.Max) + "\">\n          ");
    data.Write(sink);
    sink.Text("\n");
  }

  std::string                      m_Target;
  std::string                      m_Extension;
  // Also false for integer points, which are kept in the mesh with their own type.
  bool                             m_Double;
  LineIdType                       m_LineIds;
  // At most one of this and m_XML is true; when both are false, the mesh takes the data.
  bool                             m_Legacy{ false };
  bool                             m_XML{ false };
  bool                             m_BigEndianPoints{ false };
  std::unique_ptr<OutputFile>      m_Out;
  std::string                      m_Directory;
  bool                             m_WriteOnly;
  bool                             m_TextPoints{ false };
  std::uint64_t                    m_TextValues{ 0 };
  std::unique_ptr<WorkFile>        m_Points;
  // Filled while points are added when the writer is write-only, otherwise created by WriteXML;
  // null for legacy files and for the mesh.
  std::unique_ptr<CompressedArray> m_CompressedPoints;
  std::vector<std::int32_t>        m_NarrowIds;
  std::unique_ptr<WorkFile>        m_Lines;
  std::unique_ptr<WorkFile>        m_Vertices;
  vtkSmartPointer<vtkPolyData>     m_Mesh;
  vtkSmartPointer<vtkCellArray>    m_MeshLines;
  vtkSmartPointer<vtkCellArray>    m_MeshVertices;
  vtkIdType                        m_NumberOfPoints{ 0 };
  vtkIdType                        m_NumberOfLines{ 0 };
  // The sum of the lines' point counts, and so the offset of the last line.
  vtkIdType                        m_NumberOfLineIds{ 0 };
  vtkIdType                        m_NumberOfVertices{ 0 };
  // Squared lengths of the point vectors, gathered for XML files only.
  Range                            m_SquaredNormRange;
  Range                            m_LineIdRange;
  Range                            m_LineOffsetRange;
  Range                            m_VertexIdRange;
};

TractFileWriter::TractFileWriter(const std::string & fileName, int pointType, LineIdType lineIds, PointAccess access)
  : m_Implementation(std::make_unique<Implementation>(fileName, pointType, lineIds, access))
{
}

// Defined here, where Implementation is a complete type, as its unique_ptr needs in order to
// destroy it.
TractFileWriter::~TractFileWriter() = default;

bool
TractFileWriter::IsStreamed(const std::string & fileName)
{
  // Goes by the extension alone. The constructor also looks at the point type and keeps integer
  // points in memory even for these extensions.
  const std::string extension = FileName(fileName).getExtension();
  return extension == "vtk" || extension == "vtb" || extension == "vtp" || extension == "vtp64";
}

void
TractFileWriter::AddPoints(const float * coordinates, std::size_t numberOfPoints)
{
  m_Implementation->AddPoints(coordinates, numberOfPoints);
}

void
TractFileWriter::AddPoints(const double * coordinates, std::size_t numberOfPoints)
{
  m_Implementation->AddPoints(coordinates, numberOfPoints);
}

// A read of one point at a time; for a run of points GetPoints reads up to 1024 from the work file
// at once.
void
TractFileWriter::GetPoint(vtkIdType id, float p[3]) const
{
  m_Implementation->GetPoints(id, 1, p);
}

void
TractFileWriter::GetPoint(vtkIdType id, double p[3]) const
{
  m_Implementation->GetPoints(id, 1, p);
}

void
TractFileWriter::GetPoints(vtkIdType first, std::size_t count, float * p) const
{
  m_Implementation->GetPoints(first, count, p);
}

void
TractFileWriter::GetPoints(vtkIdType first, std::size_t count, double * p) const
{
  m_Implementation->GetPoints(first, count, p);
}

void
TractFileWriter::AddLine(const vtkIdType * ids, vtkIdType numberOfIds)
{
  m_Implementation->AddLine(ids, numberOfIds);
}

void
TractFileWriter::AddConsecutiveLine(vtkIdType firstId, vtkIdType numberOfIds)
{
  m_Implementation->AddConsecutiveLine(firstId, numberOfIds);
}

void
TractFileWriter::AddVertex(vtkIdType id)
{
  m_Implementation->AddVertex(id);
}

vtkIdType
TractFileWriter::GetNumberOfPoints() const
{
  return m_Implementation->GetNumberOfPoints();
}

vtkIdType
TractFileWriter::GetNumberOfLines() const
{
  return m_Implementation->GetNumberOfLines();
}

// The collected data reaches the target only through this call; a writer destroyed without it
// leaves them unwritten.
bool
TractFileWriter::Commit()
{
  return m_Implementation->Commit();
}

} // namespace qel
