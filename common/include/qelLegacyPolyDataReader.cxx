#include "qelLegacyPolyDataReader.h"

#include "qelHugePages.h"
#include "qelMappedFile.h"
#include "qelWorkFile.h"

#include <itkMacro.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCharArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkIntArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkShortArray.h>
#include <vtkSignedCharArray.h>
#include <vtkTypeInt64Array.h>
#include <vtkTypeUInt64Array.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedIntArray.h>
#include <vtkUnsignedShortArray.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel
{

namespace
{

// Thrown for anything this reader does not take as it stands; the file is
// then read (or refused) the slow way.
struct NotTaken
{
};

[[noreturn]] void
notTaken()
{
  throw NotTaken();
}

// The largest count of a section: VTK's readers hold counts in int.
constexpr std::int64_t MaximumCount = std::numeric_limits<int>::max();
// Words and lines are read into 256-byte buffers by VTK's readers.
constexpr std::size_t MaximumWord = 255;

bool
isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string
lower(std::string_view word)
{
  std::string text(word);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

template<class T>
T
swapped(T value)
{
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (sizeof(T) == 1)
  {
    return value;
  }
  else
  {
    using Bits = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    Bits bits;
    std::memcpy(&bits, &value, sizeof(T));
    if constexpr (sizeof(T) == 2)
    {
      bits = __builtin_bswap16(bits);
    }
    else if constexpr (sizeof(T) == 4)
    {
      bits = __builtin_bswap32(bits);
    }
    else
    {
      bits = __builtin_bswap64(bits);
    }
    std::memcpy(&value, &bits, sizeof(T));
    return value;
  }
}

// The big-endian value at `bytes`.
template<class T>
T
bigEndian(const char * bytes)
{
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return swapped(value);
}

/** A decimal number of type T that fills the whole word; anything
 *  VTK's stream extraction might read differently (signs written '+',
 *  "nan", "inf", values out of range, beyond the normal range of a real
 *  type) is not taken. */
template<class T>
T
textValue(std::string_view word)
{
  const char * first = word.data();
  const char * last = word.data() + word.size();
  if constexpr (std::is_floating_point_v<T>)
  {
    if (word.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
    {
      notTaken();
    }
    T    value;
    auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
    {
      notTaken();
    }
    const std::string_view mantissa = word.substr(0, word.find_first_of("eE"));
    if (value == 0 ? mantissa.find_first_of("123456789") != std::string_view::npos
                   : std::fabs(value) < std::numeric_limits<T>::min())
    {
      notTaken(); // rounds to zero or to a subnormal number
    }
    return value;
  }
  else
  {
    using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
    Wide value;
    auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last || value < Wide(std::numeric_limits<T>::min()) ||
        value > Wide(std::numeric_limits<T>::max()))
    {
      notTaken();
    }
    return static_cast<T>(value);
  }
}

// A count of points, cells or values: from 0 to MaximumCount.
std::int64_t
countValue(std::string_view word)
{
  const auto value = textValue<std::int64_t>(word);
  if (value < 0 || value > MaximumCount)
  {
    notTaken();
  }
  return value;
}

// The first line of a file of the versions taken: 2 to 4.
void
checkFirstLine(const std::string & first)
{
  int major = 0;
  int minor = 0;
  if (first.compare(0, 23, "# vtk DataFile Version ") != 0 ||
      std::sscanf(first.c_str(), "# vtk DataFile Version %d.%d", &major, &minor) != 2 || major < 2 || major > 4)
  {
    notTaken();
  }
}

/** \brief Reads a legacy poly-data file from memory, as VTK's reader
 *  reads the files this one takes. */
class Parser
{
public:
  Parser(const char * begin, const char * end)
    : m_At(begin)
    , m_End(end)
  {
  }

  vtkSmartPointer<vtkPolyData>
  Parse()
  {
    Header();
    m_Mesh = vtkSmartPointer<vtkPolyData>::New();
    bool             seen[6] = {};
    std::string_view word;
    while (NextWord(word))
    {
      const std::string key = lower(word);
      const char *      keys[] = { "field", "points", "vertices", "lines", "polygons", "triangle_strips" };
      const auto at = std::find_if(std::begin(keys), std::end(keys), [&key](const char * k) { return key == k; });
      const auto index = at - std::begin(keys);
      if (at != std::end(keys))
      {
        if (seen[index])
        {
          notTaken(); // a section given twice
        }
        seen[index] = true;
      }
      if (key == "field")
      {
        vtkNew<vtkFieldData> field;
        FieldArrays(field);
        m_Mesh->SetFieldData(field);
      }
      else if (key == "points")
      {
        const std::int64_t count = Count();
        const std::string  type(Word());
        if (type != "float" && type != "double")
        {
          notTaken();
        }
        vtkNew<vtkPoints> points;
        points->SetData(Array(type, count, 3));
        m_Mesh->SetPoints(points);
      }
      else if (at != std::end(keys))
      {
        vtkSmartPointer<vtkCellArray> cells = Cells();
        switch (index)
        {
          case 2:
            m_Mesh->SetVerts(cells);
            break;
          case 3:
            m_Mesh->SetLines(cells);
            break;
          case 4:
            m_Mesh->SetPolys(cells);
            break;
          default:
            m_Mesh->SetStrips(cells);
            break;
        }
      }
      else if (key == "point_data" || key == "cell_data")
      {
        Attributes(key == "point_data");
        break;
      }
      else
      {
        notTaken();
      }
    }
    if (m_LargestIndex >= m_Mesh->GetNumberOfPoints())
    {
      notTaken(); // a cell names a point the file does not have
    }
    return m_Mesh;
  }

private:
  std::size_t
  Remaining() const
  {
    return static_cast<std::size_t>(m_End - m_At);
  }

  // The rest of the line, without its end; a line of VTK's length.
  std::string_view
  Line()
  {
    // An empty file is mapped nowhere: no search through a null range.
    const auto * newline = Remaining() == 0 ? nullptr : static_cast<const char *>(std::memchr(m_At, '\n', Remaining()));
    if (newline == nullptr || static_cast<std::size_t>(newline - m_At) > MaximumWord)
    {
      notTaken();
    }
    const std::string_view line(m_At, static_cast<std::size_t>(newline - m_At));
    m_At = newline + 1;
    return line;
  }

  // After a keyword's words or an array: nothing but blanks to the line's end.
  void
  BlankRestOfLine()
  {
    while (m_At < m_End && *m_At != '\n')
    {
      if (!isBlank(*m_At++))
      {
        notTaken();
      }
    }
    if (m_At < m_End)
    {
      ++m_At;
    }
  }

  bool
  NextWord(std::string_view & word)
  {
    word = ScanWord(m_At, m_End);
    if (word.size() > MaximumWord)
    {
      notTaken();
    }
    return !word.empty();
  }

  std::string_view
  Word()
  {
    std::string_view word;
    if (!NextWord(word))
    {
      notTaken();
    }
    return word;
  }

  // A name as the file holds it; names with encoded characters are left to
  // VTK's decoding.
  std::string
  Name()
  {
    const std::string_view name = Word();
    if (name.find('%') != std::string_view::npos)
    {
      notTaken();
    }
    return std::string(name);
  }

  std::int64_t
  Count()
  {
    return countValue(Word());
  }

  void
  Header()
  {
    checkFirstLine(std::string(Line()));
    Line(); // the title
    const std::string type = lower(Word());
    if (type != "ascii" && type != "binary")
    {
      notTaken();
    }
    m_Binary = type == "binary";
    if (lower(Word()) != "dataset" || lower(Word()) != "polydata")
    {
      notTaken();
    }
  }

  /** `count` values of type T into `values`: big-endian bytes after the end
   *  of the keyword's line, or decimal words. Counts are checked against
   *  what is left of the file by the caller. */
  template<class T>
  void
  Values(T * values, std::int64_t count)
  {
    if (m_Binary)
    {
      const auto * bytes = m_At;
      m_At += count * static_cast<std::int64_t>(sizeof(T));
      for (std::int64_t i = 0; i < count; ++i)
      {
        values[i] = bigEndian<T>(bytes + i * static_cast<std::int64_t>(sizeof(T)));
      }
    }
    else
    {
      for (std::int64_t i = 0; i < count; ++i)
      {
        values[i] = textValue<T>(Word());
      }
    }
  }

  // Whether the file can hold `count` values of `size` bytes (binary) or
  // words (text); the start of the binary data follows the keyword's line.
  void
  Fits(std::int64_t count, std::size_t size)
  {
    if (count == 0)
    {
      notTaken(); // empty arrays are read differently in binary files
    }
    if (m_Binary)
    {
      BlankRestOfLine();
      if (static_cast<std::uint64_t>(count) > Remaining() / size)
      {
        notTaken();
      }
    }
    else if (static_cast<std::uint64_t>(count) > Remaining() / 2 + 1)
    {
      notTaken();
    }
  }

  // Metadata of an array, or anything else on the line after its values.
  void
  EndOfArray()
  {
    BlankRestOfLine();
    const char *     before = m_At;
    std::string_view word;
    if (NextWord(word) && lower(word.substr(0, 8)) == "metadata")
    {
      notTaken();
    }
    m_At = before;
  }

  template<class TArray>
  vtkSmartPointer<vtkDataArray>
  TypedArray(std::int64_t tuples, std::int64_t components)
  {
    using T = typename TArray::ValueType;
    const std::int64_t count = tuples * components;
    Fits(count, sizeof(T));
    auto array = vtkSmartPointer<TArray>::New();
    array->SetNumberOfComponents(static_cast<int>(components));
    array->SetNumberOfTuples(tuples);
    // Filled once, front to back: large arrays are best backed by huge pages.
    AdviseHugePages(array->GetPointer(0), static_cast<std::size_t>(count) * sizeof(T));
    Values(array->GetPointer(0), count);
    EndOfArray();
    return array;
  }

  vtkSmartPointer<vtkDataArray>
  Array(const std::string & type, std::int64_t tuples, std::int64_t components)
  {
    if (components < 1)
    {
      notTaken();
    }
    if (type == "float")
      return TypedArray<vtkFloatArray>(tuples, components);
    if (type == "double")
      return TypedArray<vtkDoubleArray>(tuples, components);
    if (type == "int")
      return TypedArray<vtkIntArray>(tuples, components);
    if (type == "unsigned_int")
      return TypedArray<vtkUnsignedIntArray>(tuples, components);
    if (type == "short")
      return TypedArray<vtkShortArray>(tuples, components);
    if (type == "unsigned_short")
      return TypedArray<vtkUnsignedShortArray>(tuples, components);
    if (type == "char")
      return TypedArray<vtkCharArray>(tuples, components);
    if (type == "signed_char")
      return TypedArray<vtkSignedCharArray>(tuples, components);
    if (type == "unsigned_char")
      return TypedArray<vtkUnsignedCharArray>(tuples, components);
    if (type == "vtktypeint64")
      return TypedArray<vtkTypeInt64Array>(tuples, components);
    if (type == "vtktypeuint64")
      return TypedArray<vtkTypeUInt64Array>(tuples, components);
    notTaken();
  }

  /** A cell list: its number of cells and of values, then for each cell its
   *  number of points and their indices (as int). */
  vtkSmartPointer<vtkCellArray>
  Cells()
  {
    const std::int64_t cells = Count();
    const std::int64_t size = Count();
    if (cells > size)
    {
      notTaken();
    }
    Fits(size, sizeof(int));
    auto offsets = vtkSmartPointer<vtkIdTypeArray>::New();
    auto connectivity = vtkSmartPointer<vtkIdTypeArray>::New();
    offsets->SetNumberOfValues(cells + 1);
    connectivity->SetNumberOfValues(size - cells);
    vtkIdType * offset = offsets->GetPointer(0);
    vtkIdType * ids = connectivity->GetPointer(0);
    AdviseHugePages(offset, static_cast<std::size_t>(cells + 1) * sizeof(vtkIdType));
    AdviseHugePages(ids, static_cast<std::size_t>(size - cells) * sizeof(vtkIdType));
    const auto   next = [this]() { return m_Binary ? bigEndian<int>((m_At += 4) - 4) : textValue<int>(Word()); };
    std::int64_t used = 0; // values of the list read
    vtkIdType    k = 0;
    int          smallest = 0;
    int          largest = -1;
    for (std::int64_t c = 0; c < cells; ++c)
    {
      const int n = next();
      ++used;
      // Each cell still to come takes at least its own size.
      if (n < 0 || n > size - used - (cells - 1 - c))
      {
        notTaken();
      }
      offset[c] = k;
      for (int i = 0; i < n; ++i)
      {
        const int id = next();
        smallest = std::min(smallest, id);
        largest = std::max(largest, id);
        ids[k++] = id;
      }
      used += n;
    }
    offset[cells] = k;
    if (used != size || smallest < 0)
    {
      notTaken(); // more values than cells, or a negative index
    }
    m_LargestIndex = std::max<vtkIdType>(m_LargestIndex, largest);
    EndOfArray();
    auto array = vtkSmartPointer<vtkCellArray>::New();
    array->SetData(offsets, connectivity);
    return array;
  }

  // Named arrays: a name, the number of arrays, then each array's name,
  // components, tuples, type and values.
  void
  FieldArrays(vtkFieldData * field)
  {
    Word(); // the name of the field
    const std::int64_t arrays = Count();
    for (std::int64_t a = 0; a < arrays; ++a)
    {
      const std::string name = Name();
      if (name == "NULL_ARRAY")
      {
        notTaken();
      }
      const std::int64_t            components = Count();
      const std::int64_t            tuples = Count();
      const std::string             type(Word());
      vtkSmartPointer<vtkDataArray> array = Array(type, tuples, components);
      array->SetName(name.c_str());
      field->AddArray(array);
    }
  }

  /** Attributes of the points or of the cells (their number first, as
   *  many as the mesh has), up to the end of the file; a switch to the other
   *  kind continues there. A second scalars, vectors or normals array is read
   *  and dropped, as VTK's reader does by default. */
  void
  Attributes(bool points)
  {
    for (;;)
    {
      const std::int64_t count = Count();
      if (count != (points ? m_Mesh->GetNumberOfPoints() : m_Mesh->GetNumberOfCells()))
      {
        notTaken();
      }
      vtkDataSetAttributes * data = points ? static_cast<vtkDataSetAttributes *>(m_Mesh->GetPointData())
                                           : static_cast<vtkDataSetAttributes *>(m_Mesh->GetCellData());
      std::string_view       word;
      bool                   switched = false;
      while (!switched && NextWord(word))
      {
        const std::string key = lower(word);
        if (key == "scalars")
        {
          const std::string name = Name();
          const std::string type(Word());
          std::string       next = lower(Word());
          std::int64_t      components = 1;
          if (next != "lookup_table")
          {
            components = textValue<int>(next);
            if (components < 1 || components > 4)
            {
              notTaken();
            }
            next = lower(Word());
          }
          if (next != "lookup_table")
          {
            notTaken();
          }
          Word(); // the name of the lookup table
          vtkSmartPointer<vtkDataArray> array = Array(type, count, components);
          array->SetName(name.c_str());
          if (data->GetScalars() == nullptr)
          {
            data->SetScalars(array);
          }
        }
        else if (key == "vectors" || key == "normals")
        {
          const std::string             name = Name();
          vtkSmartPointer<vtkDataArray> array = Array(std::string(Word()), count, 3);
          array->SetName(name.c_str());
          if (key == "vectors" && data->GetVectors() == nullptr)
          {
            data->SetVectors(array);
          }
          else if (key == "normals" && data->GetNormals() == nullptr)
          {
            data->SetNormals(array);
          }
        }
        else if (key == "field")
        {
          vtkNew<vtkFieldData> field;
          FieldArrays(field);
          for (int i = 0; i < field->GetNumberOfArrays(); ++i)
          {
            data->AddArray(field->GetAbstractArray(i));
          }
        }
        else if (key == (points ? "cell_data" : "point_data"))
        {
          points = !points;
          switched = true;
        }
        else
        {
          notTaken();
        }
      }
      if (!switched)
      {
        return;
      }
    }
  }

  const char *                 m_At;
  const char *                 m_End;
  bool                         m_Binary{ false };
  vtkSmartPointer<vtkPolyData> m_Mesh;
  vtkIdType                    m_LargestIndex{ -1 };
};

/** \brief A place in a file, read through a buffer of its own; several
 *  cursors may read one file at different places. Reading beyond the end of
 *  the file is not taken. */
class FileCursor
{
public:
  FileCursor(int descriptor, std::uint64_t size)
    : m_Descriptor(descriptor)
    , m_Size(size)
    , m_Buffer(kCursorBuffer)
  {
  }

  std::uint64_t
  Position() const
  {
    return m_Base + m_At;
  }
  std::uint64_t
  Remaining() const
  {
    return m_Size - Position();
  }

  void
  Seek(std::uint64_t position)
  {
    if (position >= m_Base && position <= m_Base + m_End)
    {
      m_At = static_cast<std::size_t>(position - m_Base);
      return;
    }
    m_Base = position;
    m_At = m_End = 0;
  }

  /** Makes `n` bytes from here (or the rest of the file) readable at Data();
   *  returns how many are. */
  std::size_t
  Ensure(std::size_t n)
  {
    if (m_End - m_At < n && Remaining() > m_End - m_At)
    {
      std::memmove(m_Buffer.data(), m_Buffer.data() + m_At, m_End - m_At);
      m_Base += m_At;
      m_End -= m_At;
      m_At = 0;
      if (m_Buffer.size() < n)
      {
        m_Buffer.resize(n);
      }
      const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_Buffer.size() - m_End, m_Size - m_Base - m_End));
      std::size_t got = 0;
      while (got < wanted)
      {
        const ssize_t r =
          ::pread(m_Descriptor, m_Buffer.data() + m_End + got, wanted - got, static_cast<off_t>(m_Base + m_End + got));
        if (r < 0 && errno == EINTR)
        {
          continue;
        }
        if (r <= 0)
        {
          notTaken(); // a read error, or a file cut while it is read
        }
        got += static_cast<std::size_t>(r);
      }
      m_End += got;
    }
    return std::min(n, m_End - m_At);
  }

  const char *
  Data() const
  {
    return m_Buffer.data() + m_At;
  }
  void
  Advance(std::size_t n)
  {
    m_At += n;
  }

  /** The next byte, -1 at the end of the file. */
  int
  Peek()
  {
    return Ensure(1) == 1 ? static_cast<unsigned char>(*Data()) : -1;
  }

  /** `n` bytes into `data`, all within the file. */
  void
  Read(void * data, std::size_t n)
  {
    auto * bytes = static_cast<char *>(data);
    while (n > 0)
    {
      const std::size_t part = Ensure(std::min(n, m_Buffer.size()));
      if (part == 0)
      {
        notTaken();
      }
      std::memcpy(bytes, Data(), part);
      Advance(part);
      bytes += part;
      n -= part;
    }
  }

  /** `count` big-endian values, byte-swapped into `values`, all within the
   *  file. */
  template<class T>
  void
  ReadBigEndian(T * values, std::size_t count)
  {
    while (count > 0)
    {
      const std::size_t bytes = Ensure(std::min(count * sizeof(T), m_Buffer.size()));
      const std::size_t part = bytes / sizeof(T);
      if (part == 0)
      {
        notTaken();
      }
      const char * data = Data();
      for (std::size_t i = 0; i < part; ++i)
      {
        values[i] = bigEndian<T>(data + i * sizeof(T));
      }
      Advance(part * sizeof(T));
      values += part;
      count -= part;
    }
  }

  // What the bulk parser reads from memory, read here through the buffer.

  std::string_view
  Line()
  {
    const std::size_t available = Ensure(MaximumWord + 1);
    const auto * newline = available == 0 ? nullptr : static_cast<const char *>(std::memchr(Data(), '\n', available));
    if (newline == nullptr)
    {
      notTaken();
    }
    const std::string_view line(Data(), static_cast<std::size_t>(newline - Data()));
    Advance(line.size() + 1);
    return line;
  }

  void
  BlankRestOfLine()
  {
    for (int c; (c = Peek()) != -1;)
    {
      Advance(1);
      if (c == '\n')
      {
        return;
      }
      if (!isBlank(static_cast<char>(c)))
      {
        notTaken();
      }
    }
  }

  /** The next word (empty at the end of the file), valid until the cursor
   *  moves on. */
  std::string_view
  NextWord()
  {
    for (int c; (c = Peek()) != -1 && isBlank(static_cast<char>(c));)
    {
      Advance(1);
    }
    const std::size_t available = Ensure(MaximumWord + 1);
    std::size_t       length = 0;
    while (length < available && !isBlank(Data()[length]))
    {
      ++length;
    }
    if (length > MaximumWord)
    {
      notTaken();
    }
    const std::string_view word(Data(), length);
    Advance(length);
    return word;
  }

  std::string_view
  Word()
  {
    const std::string_view word = NextWord();
    if (word.empty())
    {
      notTaken();
    }
    return word;
  }

  std::int64_t
  Count()
  {
    return countValue(Word());
  }

  /** After an array: the rest of its line blank, and no metadata. */
  void
  EndOfArray()
  {
    BlankRestOfLine();
    const std::uint64_t    before = Position();
    const std::string_view word = NextWord();
    if (lower(word.substr(0, 8)) == "metadata")
    {
      notTaken();
    }
    Seek(before);
  }

private:
  static constexpr std::size_t kCursorBuffer = std::size_t(1) << 20;

  int               m_Descriptor;
  std::uint64_t     m_Size;
  std::vector<char> m_Buffer;
  std::uint64_t     m_Base{ 0 }; // file offset of m_Buffer[0]
  std::size_t       m_At{ 0 };
  std::size_t       m_End{ 0 };
};

} // namespace

vtkSmartPointer<vtkPolyData>
ReadLegacyPolyData(const std::string & fileName)
{
  try
  {
    const MappedFile file(fileName);
    file.AdviseSequential();
    return Parser(file.Begin(), file.End()).Parse();
  }
  catch (const NotTaken &)
  {
  }
  catch (const std::runtime_error &)
  {
  }
  catch (const std::bad_alloc &)
  {
  }
  return nullptr;
}

/** \brief The state of a LegacyStreamlineReader: the layout of the file,
 *  the places it is read at, and the points of the lines at hand. */
class LegacyStreamlineReader::Implementation
{
public:
  Implementation(const std::string & fileName, PointSink sink)
    : m_FileName(fileName)
    , m_Sink(std::move(sink))
  {
    m_Descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (m_Descriptor < 0 || ::fstat(m_Descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
      notTaken();
    }
    ::posix_fadvise(m_Descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    m_Lines = std::make_unique<FileCursor>(m_Descriptor, size);
    m_Lines->Seek(0);
    checkFirstLine(std::string(m_Lines->Line()));
    m_Lines->Line(); // the title
    const std::string type = lower(m_Lines->Word());
    if ((type != "ascii" && type != "binary") || lower(m_Lines->Word()) != "dataset" ||
        lower(m_Lines->Word()) != "polydata")
    {
      notTaken();
    }
    m_Binary = type == "binary";
    ReadLayout(size);
  }

  ~Implementation()
  {
    if (m_Descriptor >= 0)
    {
      ::close(m_Descriptor);
    }
  }

  int
  GetPointDataType() const
  {
    return m_Double ? VTK_DOUBLE : VTK_FLOAT;
  }
  vtkIdType
  GetNumberOfPoints() const
  {
    return m_NumberOfPoints;
  }
  vtkIdType
  GetNumberOfStreamlines() const
  {
    return m_NumberOfCells;
  }

  bool
  Next(Streamline & streamline)
  {
    if (m_Cell == m_NumberOfCells)
    {
      return false;
    }
    const std::int64_t n = NextCellValue();
    ++m_Used;
    // Each cell still to come takes at least its own size.
    if (n < 0 || n > m_CellListSize - m_Used - (m_NumberOfCells - 1 - m_Cell))
    {
      notTaken();
    }
    ++m_Cell;
    m_Used += n;
    streamline.NumberOfPoints = static_cast<vtkIdType>(n);
    if (n == 0)
    {
      streamline.FirstId = 0;
      streamline.Float = nullptr;
      streamline.Double = nullptr;
      return true;
    }
    // Consecutive points, from a first point that never goes back.
    m_Ids.resize(static_cast<std::size_t>(n));
    if (m_Binary)
    {
      m_Lines->ReadBigEndian(m_Ids.data(), m_Ids.size());
    }
    else
    {
      for (int & id : m_Ids)
      {
        id = textValue<int>(m_Lines->Word());
      }
    }
    const std::int64_t first = m_Ids[0];
    bool               consecutive = true;
    for (std::size_t j = 1; j < m_Ids.size(); ++j)
    {
      consecutive &= m_Ids[j] == first + static_cast<std::int64_t>(j);
    }
    if (!consecutive)
    {
      notTaken();
    }
    if (first < m_WindowStart || first + n > m_NumberOfPoints)
    {
      notTaken();
    }
    ReadPointsTo(first, first + n);
    streamline.FirstId = static_cast<vtkIdType>(first);
    const std::size_t at = static_cast<std::size_t>(first - m_WindowStart) * 3;
    streamline.Float = m_Double ? nullptr : m_FloatWindow.Data() + at;
    streamline.Double = m_Double ? m_DoubleWindow.Data() + at : nullptr;
    return true;
  }

  void
  Finish()
  {
    if (m_Cell != m_NumberOfCells || m_Used != m_CellListSize)
    {
      notTaken(); // more values than cells
    }
    ReadPointsTo(m_NumberOfPoints, m_NumberOfPoints);
    if (!m_Binary && m_NumberOfCells > 0)
    {
      // The end of an ASCII file: what follows the lines, nothing.
      m_Lines->EndOfArray();
      if (!m_Lines->NextWord().empty())
      {
        notTaken();
      }
    }
  }

private:
  /** The sections of the file: POINTS, then LINES at most, nothing else.
   *  A binary file is walked over its data to the end; in an ASCII file the
   *  points are read (into a work file) and the walk stops at the lines,
   *  which are read as they are used. */
  void
  ReadLayout(std::uint64_t size)
  {
    bool points = false;
    bool lines = false;
    for (;;)
    {
      const std::string key = lower(m_Lines->NextWord());
      if (key.empty())
      {
        break;
      }
      if (key == "points" && !points && (m_Binary || !lines))
      {
        points = true;
        m_NumberOfPoints = m_Lines->Count();
        const std::string type(m_Lines->Word());
        if (type != "float" && type != "double")
        {
          notTaken();
        }
        m_Double = type == "double";
        const std::size_t valueSize = m_Double ? sizeof(double) : sizeof(float);
        Fits(3 * m_NumberOfPoints, valueSize);
        if (m_Binary)
        {
          m_Points = std::make_unique<FileCursor>(m_Descriptor, size);
          m_Points->Seek(m_Lines->Position());
          m_Lines->Seek(m_Lines->Position() + 3 * static_cast<std::uint64_t>(m_NumberOfPoints) * valueSize);
        }
        else
        {
          SpillTextPoints();
        }
        m_Lines->EndOfArray();
      }
      else if (key == "lines" && !lines)
      {
        lines = true;
        m_NumberOfCells = m_Lines->Count();
        m_CellListSize = m_Lines->Count();
        if (m_NumberOfCells > m_CellListSize)
        {
          notTaken();
        }
        Fits(m_CellListSize, sizeof(int));
        if (!m_Binary)
        {
          break; // read as the lines are asked for
        }
        m_LinesData = m_Lines->Position();
        m_Lines->Seek(m_LinesData + 4 * static_cast<std::uint64_t>(m_CellListSize));
        m_Lines->EndOfArray();
      }
      else
      {
        notTaken(); // other sections are read whole
      }
    }
    if (!points || (!m_Binary && lines && !m_TextPoints))
    {
      notTaken();
    }
    if (m_Binary && lines)
    {
      m_Lines->Seek(m_LinesData);
    }
  }

  // Whether the file can hold `count` values of `size` bytes (binary) or
  // words (text), as the bulk parser checks it.
  void
  Fits(std::int64_t count, std::size_t size)
  {
    if (count == 0)
    {
      notTaken();
    }
    if (m_Binary)
    {
      m_Lines->BlankRestOfLine();
      if (static_cast<std::uint64_t>(count) > m_Lines->Remaining() / size)
      {
        notTaken();
      }
    }
    else if (static_cast<std::uint64_t>(count) > m_Lines->Remaining() / 2 + 1)
    {
      notTaken();
    }
  }

  // The points of an ASCII file, read now (they come before the lines), to
  // a work file; they are taken when read back from it.
  void
  SpillTextPoints()
  {
    m_TextPoints = std::make_unique<WorkFile>("", "the points of " + m_FileName);
    constexpr std::size_t kChunk = 4096;
    std::vector<double>   doubles;
    std::vector<float>    floats;
    for (std::int64_t done = 0; done < m_NumberOfPoints;)
    {
      const auto part = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, m_NumberOfPoints - done));
      if (m_Double)
      {
        doubles.resize(3 * part);
        for (double & v : doubles)
        {
          v = textValue<double>(m_Lines->Word());
        }
        m_TextPoints->Append(doubles.data(), doubles.size() * sizeof(double));
      }
      else
      {
        floats.resize(3 * part);
        for (float & v : floats)
        {
          v = textValue<float>(m_Lines->Word());
        }
        m_TextPoints->Append(floats.data(), floats.size() * sizeof(float));
      }
      done += static_cast<std::int64_t>(part);
    }
    m_TextPointsReader = std::make_unique<WorkFileReader>(*m_TextPoints);
  }

  // Every point read: finite coordinates, then to the sink.
  template<class T>
  void
  Take(const T * coordinates, std::size_t count)
  {
    // A value is finite when its exponent bits are not all set.
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    constexpr Bits exponent = sizeof(T) == 4 ? Bits(0x7f800000u) : Bits(0x7ff0000000000000ull);
    bool           finite = true;
    for (std::size_t i = 0; i < 3 * count; ++i)
    {
      Bits bits;
      std::memcpy(&bits, coordinates + i, sizeof(T));
      finite &= (bits & exponent) != exponent;
    }
    if (!finite)
    {
      notTaken();
    }
    if (m_Sink)
    {
      m_Sink(coordinates, count);
    }
  }

  std::int64_t
  NextCellValue()
  {
    if (m_Binary)
    {
      int value;
      m_Lines->ReadBigEndian(&value, 1);
      return value;
    }
    return textValue<int>(m_Lines->Word());
  }

  /** \brief Coordinates of the points at hand: appended at the end, dropped
   *  at the front, moved back to the start of the buffer only when it is
   *  full. */
  template<class T>
  class PointWindow
  {
  public:
    T *
    Data()
    {
      return m_Values.get() + m_Begin;
    }
    /** Room for `n` more values at the end, which the caller fills. */
    T *
    Extend(std::size_t n)
    {
      if (m_End + n > m_Capacity)
      {
        const std::size_t size = m_End - m_Begin;
        if (size + n > m_Capacity)
        {
          m_Capacity = std::max(2 * m_Capacity, size + n);
          std::unique_ptr<T[]> values(new T[m_Capacity]);
          std::copy(Data(), Data() + size, values.get());
          m_Values = std::move(values);
        }
        else
        {
          std::memmove(m_Values.get(), Data(), size * sizeof(T));
        }
        m_Begin = 0;
        m_End = size;
      }
      T * at = m_Values.get() + m_End;
      m_End += n;
      return at;
    }
    void
    DropFront(std::size_t n)
    {
      m_Begin += n;
      if (m_Begin == m_End)
      {
        m_Begin = m_End = 0;
      }
    }

  private:
    std::unique_ptr<T[]> m_Values;
    std::size_t          m_Capacity{ 0 };
    std::size_t          m_Begin{ 0 };
    std::size_t          m_End{ 0 };
  };

  /** Reads the points up to `end` (excluded), keeping those from `keep` on
   *  (the lines at hand); the points before `keep` are dropped. */
  void
  ReadPointsTo(std::int64_t keep, std::int64_t end)
  {
    if (m_Double)
    {
      ReadPointsTo(keep, end, m_DoubleWindow, m_SkippedDoubles);
    }
    else
    {
      ReadPointsTo(keep, end, m_FloatWindow, m_SkippedFloats);
    }
  }

  template<class T>
  void
  ReadPointsTo(std::int64_t keep, std::int64_t end, PointWindow<T> & window, std::vector<T> & skipped)
  {
    // The window holds the points m_WindowStart to m_PointsRead.
    const std::int64_t drop = std::min(keep, m_PointsRead) - m_WindowStart;
    if (drop > 0)
    {
      window.DropFront(3 * static_cast<std::size_t>(drop));
      m_WindowStart += drop;
    }
    skipped.resize(3 * kPointChunk);
    while (m_PointsRead < end)
    {
      const std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(kPointChunk, end - m_PointsRead));
      const bool        kept = m_PointsRead + static_cast<std::int64_t>(part) > keep;
      T *               to = kept ? window.Extend(3 * part) : skipped.data();
      ReadPointValues(to, part);
      Take(to, part);
      m_PointsRead += static_cast<std::int64_t>(part);
      if (!kept)
      {
        m_WindowStart = m_PointsRead;
      }
      else if (m_WindowStart < keep)
      {
        // Points of this chunk before the lines at hand.
        window.DropFront(3 * static_cast<std::size_t>(keep - m_WindowStart));
        m_WindowStart = keep;
      }
    }
  }

  template<class T>
  void
  ReadPointValues(T * values, std::size_t count)
  {
    if (m_Binary)
    {
      m_Points->ReadBigEndian(values, 3 * count);
    }
    else if (m_TextPointsReader->Read(values, 3 * count * sizeof(T)) != 3 * count * sizeof(T))
    {
      notTaken();
    }
  }

  static constexpr std::int64_t kPointChunk = 8192;

  std::string                     m_FileName;
  PointSink                       m_Sink;
  int                             m_Descriptor{ -1 };
  bool                            m_Binary{ false };
  bool                            m_Double{ false };
  std::unique_ptr<FileCursor>     m_Lines;  // the header and the lines
  std::unique_ptr<FileCursor>     m_Points; // the points of a binary file
  std::unique_ptr<WorkFile>       m_TextPoints;
  std::unique_ptr<WorkFileReader> m_TextPointsReader;
  std::uint64_t                   m_LinesData{ 0 };
  std::int64_t                    m_NumberOfPoints{ 0 };
  std::int64_t                    m_NumberOfCells{ 0 };
  std::int64_t                    m_CellListSize{ 0 };
  std::int64_t                    m_Cell{ 0 };
  std::int64_t                    m_Used{ 0 };
  std::int64_t                    m_WindowStart{ 0 };
  std::int64_t                    m_PointsRead{ 0 };
  std::vector<int>                m_Ids;
  PointWindow<float>              m_FloatWindow;
  PointWindow<double>             m_DoubleWindow;
  std::vector<float>              m_SkippedFloats;
  std::vector<double>             m_SkippedDoubles;
};

LegacyStreamlineReader::LegacyStreamlineReader(const std::string & fileName, PointSink sink)
{
  try
  {
    m_Implementation = std::make_unique<Implementation>(fileName, std::move(sink));
  }
  catch (...)
  {
    throw NotStreamed();
  }
}

LegacyStreamlineReader::~LegacyStreamlineReader() = default;

int
LegacyStreamlineReader::GetPointDataType() const
{
  return m_Implementation->GetPointDataType();
}

vtkIdType
LegacyStreamlineReader::GetNumberOfPoints() const
{
  return m_Implementation->GetNumberOfPoints();
}

vtkIdType
LegacyStreamlineReader::GetNumberOfStreamlines() const
{
  return m_Implementation->GetNumberOfStreamlines();
}

bool
LegacyStreamlineReader::Next(Streamline & streamline)
{
  try
  {
    return m_Implementation->Next(streamline);
  }
  catch (const NotTaken &)
  {
  }
  catch (const std::bad_alloc &)
  {
  }
  catch (const itk::ExceptionObject &)
  {
  }
  throw NotStreamed();
}

void
LegacyStreamlineReader::Finish()
{
  try
  {
    m_Implementation->Finish();
    return;
  }
  catch (const NotTaken &)
  {
  }
  catch (const std::bad_alloc &)
  {
  }
  catch (const itk::ExceptionObject &)
  {
  }
  throw NotStreamed();
}

} // namespace qel
