#include "qelLegacyPolyDataReader.h"

#include "qelHugePages.h"
#include "qelMappedFile.h"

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
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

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

// The largest count of a section: the toolkit's readers hold counts in int.
constexpr std::int64_t MaximumCount = std::numeric_limits<int>::max();
// Words and lines are read into 256-byte buffers by the toolkit's readers.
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

/** A decimal number of type T that fills the whole word; anything the
 *  toolkit's stream extraction might read differently (signs written '+',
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

/** \brief Reads a legacy poly-data file from memory, as the toolkit's reader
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

  // The rest of the line, without its end; a line of the toolkit's length.
  std::string_view
  Line()
  {
    const auto * newline = static_cast<const char *>(std::memchr(m_At, '\n', Remaining()));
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
  // the toolkit's decoding.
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
    const auto value = textValue<std::int64_t>(Word());
    if (value < 0 || value > MaximumCount)
    {
      notTaken();
    }
    return value;
  }

  void
  Header()
  {
    const std::string first(Line());
    int               major = 0;
    int               minor = 0;
    if (first.compare(0, 23, "# vtk DataFile Version ") != 0 ||
        std::sscanf(first.c_str(), "# vtk DataFile Version %d.%d", &major, &minor) != 2 || major < 2 || major > 4)
    {
      notTaken();
    }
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
   *  and dropped, as the toolkit's reader does by default. */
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

} // namespace qel
