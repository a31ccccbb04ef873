#include "qelMeshFileCheck.h"

#include "qelMappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

namespace qel
{

namespace
{

struct Damage : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

[[noreturn]] void
damaged(const std::string & why)
{
  throw Damage(why);
}

// Counts are held in 64 bits; anything above this is refused before it is
// multiplied by a value size.
constexpr std::int64_t MaximumCount = std::int64_t(1) << 48;

std::string
lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool
startsWith(const std::string & text, const char * prefix)
{
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool
isBlank(char c)
{
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

/** The kinds of values an array of the file can hold, by the names the
 *  readers match (by prefix, in this order). */
struct ValueKind
{
  const char * name;
  bool         exact;
  int          bytes; // in a binary file; 0 for bits and strings
  bool         integer;
  bool         string;
};

constexpr ValueKind ValueKinds[] = {
  { "bit", false, 0, true, false },          { "char", true, 1, true, false },
  { "signed_char", true, 1, true, false },   { "unsigned_char", false, 1, true, false },
  { "short", false, 2, true, false },        { "unsigned_short", false, 2, true, false },
  { "vtkidtype", false, 4, true, false }, // ids are stored as 32-bit integers
  { "int", false, 4, true, false },          { "unsigned_int", false, 4, true, false },
  { "long", false, 8, true, false },         { "unsigned_long", false, 8, true, false },
  { "vtktypeint64", false, 8, true, false }, { "vtktypeuint64", false, 8, true, false },
  { "float", false, 4, false, false },       { "double", false, 8, false, false },
  { "string", false, 0, false, true },       { "utf8_string", false, 0, false, true },
};

const ValueKind &
valueKind(const std::string & name)
{
  const std::string type = lower(name);
  for (const ValueKind & kind : ValueKinds)
  {
    if (kind.exact ? type == kind.name : startsWith(type, kind.name))
    {
      return kind;
    }
  }
  damaged("unknown value type '" + name + "'");
}

/** Reads the file as the legacy readers do: words separated by white space,
 *  binary blocks after the end of a keyword's line. */
class Walker
{
public:
  Walker(const char * begin, const char * end)
    : m_At(begin)
    , m_End(end)
  {
  }

  bool Binary{ false };
  int  MajorVersion{ 0 };

  size_t
  Remaining() const
  {
    return static_cast<size_t>(m_End - m_At);
  }

  // The next word, at most 255 characters (the readers' limit); false at the
  // end of the file.
  bool
  NextWord(std::string & word)
  {
    const std::string_view next = ScanWord(m_At, m_End);
    if (next.empty())
    {
      return false;
    }
    if (next.size() > 255)
    {
      damaged("a word of more than 255 characters");
    }
    word.assign(next);
    return true;
  }

  std::string
  Word(const std::string & what)
  {
    std::string word;
    if (!NextWord(word))
    {
      damaged("the file ends before " + what);
    }
    return word;
  }

  // A count: a whole number from 0 up.
  std::int64_t
  Count(const std::string & what)
  {
    const std::string word = Word(what);
    char *            end = nullptr;
    errno = 0;
    const long long value = std::strtoll(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0' || errno != 0 || value > std::numeric_limits<int>::max())
    {
      damaged(what + " is not a whole number ('" + word + "')");
    }
    if (value < 0)
    {
      damaged(what + " is negative (" + word + ")");
    }
    return value;
  }

  // The rest of a line, at most 255 characters, and its end.
  std::string
  Line(const std::string & what)
  {
    const char * newline = static_cast<const char *>(std::memchr(m_At, '\n', Remaining()));
    if (newline == nullptr)
    {
      damaged("the file ends in " + what);
    }
    if (newline - m_At > 255)
    {
      damaged(what + " is longer than 255 characters");
    }
    std::string line(m_At, newline);
    m_At = newline + 1;
    return line;
  }

  bool
  AtEnd()
  {
    const char * at = m_At;
    while (at < m_End && isBlank(*at))
    {
      ++at;
    }
    return at == m_End;
  }

  const char *
  Position() const
  {
    return m_At;
  }
  void
  Seek(const char * at)
  {
    m_At = at;
  }

  const unsigned char *
  Bytes(std::uint64_t count, const std::string & what)
  {
    if (count > Remaining())
    {
      damaged("the file ends inside " + what);
    }
    const auto * bytes = reinterpret_cast<const unsigned char *>(m_At);
    m_At += count;
    return bytes;
  }

  /** An array of `tuples` x `components` values of the named type. Integer
   *  values are passed to `take` (in order) when it is given. */
  template<class F>
  void
  Array(const std::string & typeName, std::int64_t tuples, std::int64_t components, const std::string & what, F take)
  {
    const ValueKind & kind = valueKind(typeName);
    if (tuples < 0 || components < 1 || tuples > MaximumCount || components > MaximumCount ||
        (tuples > 0 && components > MaximumCount / tuples))
    {
      damaged(what + " has an impossible size");
    }
    const std::int64_t count = tuples * components;
    if (Binary)
    {
      Line("the line before the data of " + what);
      if (kind.string)
      {
        BinaryStrings(count, what);
      }
      else if (kind.bytes == 0)
      {
        Bytes(static_cast<std::uint64_t>((count + 7) / 8), what);
      }
      else
      {
        // Each value needs its bytes: a count beyond the file fails here,
        // before anything is taken.
        if (static_cast<std::uint64_t>(count) > Remaining() / static_cast<std::uint64_t>(kind.bytes))
        {
          damaged("the file ends inside " + what);
        }
        const unsigned char * bytes = Bytes(static_cast<std::uint64_t>(count * kind.bytes), what);
        if (kind.integer)
        {
          const std::string type = lower(typeName);
          const bool        isUnsigned = startsWith(type, "unsigned") || startsWith(type, "vtktypeuint");
          for (std::int64_t i = 0; i < count; ++i)
          {
            take(BigEndian(bytes + i * kind.bytes, kind.bytes, isUnsigned));
          }
        }
      }
    }
    else
    {
      if (kind.string)
      {
        Line("the line before the data of " + what);
        for (std::int64_t i = 0; i < count; ++i)
        {
          if (!SkipTextLine())
          {
            damaged("the file ends inside " + what);
          }
        }
      }
      else
      {
        // Every value is at least one character and a separator.
        if (static_cast<std::uint64_t>(count) > Remaining() / 2 + 1)
        {
          damaged("the file ends inside " + what);
        }
        std::string word;
        for (std::int64_t i = 0; i < count; ++i)
        {
          if (!NextWord(word))
          {
            damaged("the file ends inside " + what);
          }
          if (kind.integer)
          {
            take(TextInteger(word, what));
          }
          else
          {
            TextReal(word, what);
          }
        }
      }
    }
    MetaData();
  }

  void
  Array(const std::string & typeName, std::int64_t tuples, std::int64_t components, const std::string & what)
  {
    Array(typeName, tuples, components, what, [](std::int64_t) {});
  }

private:
  // Optional descriptions that may follow an array: "METADATA" and lines up
  // to an empty one.
  void
  MetaData()
  {
    const char * before = m_At;
    std::string  word;
    if (!NextWord(word) || !startsWith(lower(word), "metadata"))
    {
      m_At = before;
      return;
    }
    Line("the metadata line");
    for (;;)
    {
      const char * newline = static_cast<const char *>(std::memchr(m_At, '\n', Remaining()));
      const char * end = newline == nullptr ? m_End : newline;
      const bool   empty = std::all_of(m_At, end, [](char c) { return c == '\r'; });
      m_At = newline == nullptr ? m_End : newline + 1;
      if (empty || newline == nullptr)
      {
        return;
      }
    }
  }

  bool
  SkipTextLine()
  {
    if (m_At == m_End)
    {
      return false;
    }
    const char * newline = static_cast<const char *>(std::memchr(m_At, '\n', Remaining()));
    m_At = newline == nullptr ? m_End : newline + 1;
    return true;
  }

  // Binary strings: each a length in 1, 2, 4 or 8 bytes (the top two bits of
  // the first byte tell which), then its bytes.
  void
  BinaryStrings(std::int64_t count, const std::string & what)
  {
    for (std::int64_t i = 0; i < count; ++i)
    {
      const unsigned char first = *Bytes(1, what);
      const int           lengthBytes = 1 << (3 - (first >> 6));
      std::uint64_t       length = first & 0x3f;
      const auto *        rest = Bytes(static_cast<std::uint64_t>(lengthBytes - 1), what);
      for (int b = 0; b < lengthBytes - 1; ++b)
      {
        length = (length << 8) | rest[b];
      }
      Bytes(length, what);
    }
  }

  static std::int64_t
  BigEndian(const unsigned char * bytes, int size, bool isUnsigned)
  {
    std::uint64_t value = 0;
    for (int b = 0; b < size; ++b)
    {
      value = (value << 8) | bytes[b];
    }
    if (isUnsigned || size == 8)
    {
      // An unsigned value beyond the signed range is out of every range checked.
      return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
    }
    const std::uint64_t sign = std::uint64_t(1) << (8 * size - 1);
    return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
  }

  static std::int64_t
  TextInteger(const std::string & word, const std::string & what)
  {
    char *          end = nullptr;
    const long long value = std::strtoll(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0')
    {
      damaged(what + " holds '" + word + "', which is not a whole number");
    }
    return value;
  }

  static void
  TextReal(const std::string & word, const std::string & what)
  {
    // The readers take decimal numbers only: no "nan", "inf" or hexadecimal.
    const bool plain = word.find_first_not_of("0123456789+-.eE") == std::string::npos;
    // Numbers too small for their type read as 0 (or subnormal): kept.
    char *       end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (!plain || end == word.c_str() || *end != '\0' || !std::isfinite(value))
    {
      damaged(what + " holds '" + word + "', which is not a number");
    }
  }

  const char * m_At;
  const char * m_End;
};

// Points of each kind of cell; 0 for a cell whose size varies (at least the
// minimum of `MinimumPoints`).
const std::map<std::int64_t, std::int64_t> FixedCellSizes = {
  { 0, 0 },  { 1, 1 },   { 3, 2 },   { 5, 3 },   { 8, 4 },   { 9, 4 },   { 10, 4 },  { 11, 8 },  { 12, 8 },  { 13, 6 },
  { 14, 5 }, { 15, 10 }, { 16, 12 }, { 21, 3 },  { 22, 6 },  { 23, 8 },  { 24, 10 }, { 25, 20 }, { 26, 15 }, { 27, 13 },
  { 28, 9 }, { 29, 27 }, { 30, 6 },  { 31, 12 }, { 32, 18 }, { 33, 24 }, { 34, 7 },  { 35, 4 },
};
// poly vertex, poly line, triangle strip, polygon
const std::map<std::int64_t, std::int64_t> MinimumPoints = { { 2, 1 }, { 4, 2 }, { 6, 3 }, { 7, 3 } };

} // namespace

bool
CellSizeFitsType(std::int64_t type, std::int64_t points)
{
  const auto fixed = FixedCellSizes.find(type);
  if (fixed != FixedCellSizes.end())
  {
    return points == fixed->second;
  }
  const auto minimum = MinimumPoints.find(type);
  return minimum != MinimumPoints.end() && points >= minimum->second;
}

namespace
{

/** One list of cells: the number of points of each cell and the largest
 *  point index used. */
struct CellList
{
  std::vector<std::int64_t> Sizes;
  std::int64_t              LargestIndex{ -1 };
};

class LegacyFile
{
public:
  LegacyFile(Walker & walker, bool polyData)
    : m_In(walker)
    , m_PolyData(polyData)
  {
  }

  void
  Walk()
  {
    std::string word;
    bool        attributes = false;
    while (m_In.NextWord(word))
    {
      const std::string key = lower(word);
      if (startsWith(key, "field"))
      {
        FieldData(attributes ? "the field data of the attributes" : "the field data");
      }
      else if (!attributes && startsWith(key, "points"))
      {
        const std::int64_t count = m_In.Count("the number of points");
        m_In.Array(m_In.Word("the type of the points"), count, 3, "the points");
        m_Points = count;
      }
      else if (!attributes && m_PolyData &&
               (startsWith(key, "vertices") || startsWith(key, "lines") || startsWith(key, "polygons") ||
                startsWith(key, "triangle_strips")))
      {
        m_Cells[key.substr(0, 4)] = Cells(key);
      }
      else if (!attributes && !m_PolyData && startsWith(key, "cells"))
      {
        m_Cells["cells"] = Cells(key);
      }
      else if (!attributes && !m_PolyData && startsWith(key, "cell_types"))
      {
        const std::int64_t count = m_In.Count("the number of cell types");
        m_Types.clear();
        m_In.Array("int", count, 1, "the cell types", [this](std::int64_t t) { m_Types.push_back(t); });
      }
      else if (startsWith(key, "point_data"))
      {
        attributes = true;
        Attributes(m_In.Count("the number of points of the point data"), "point data", m_PointDataCounts);
      }
      else if (startsWith(key, "cell_data"))
      {
        attributes = true;
        Attributes(m_In.Count("the number of cells of the cell data"), "cell data", m_CellDataCounts);
      }
      else
      {
        damaged("unknown keyword '" + word + "'");
      }
    }
    Finish();
  }

private:
  CellList
  Cells(const std::string & key)
  {
    CellList   list;
    const auto index = [&list](std::int64_t i)
    {
      if (i < 0)
      {
        damaged("a cell holds a negative point index (" + std::to_string(i) + ")");
      }
      list.LargestIndex = std::max(list.LargestIndex, i);
    };
    if (m_In.MajorVersion >= 5)
    {
      // Offsets (one more than cells) and the point indices of all cells.
      const std::int64_t offsets = m_In.Count("the number of cell offsets of " + key);
      const std::int64_t connectivity = m_In.Count("the size of the cell list of " + key);
      if (lower(m_In.Word("the cell offsets")) != "offsets")
      {
        damaged("the cell list of " + key + " has no OFFSETS");
      }
      std::vector<std::int64_t> starts;
      m_In.Array(m_In.Word("the type of the cell offsets"), offsets, 1, "the cell offsets of " + key,
                 [&starts](std::int64_t o) { starts.push_back(o); });
      if (lower(m_In.Word("the cell connectivity")) != "connectivity")
      {
        damaged("the cell list of " + key + " has no CONNECTIVITY");
      }
      m_In.Array(m_In.Word("the type of the cell connectivity"), connectivity, 1, "the cell connectivity of " + key,
                 index);
      if (offsets > 0 && (starts.front() != 0 || starts.back() != connectivity))
      {
        damaged("the cell offsets of " + key + " do not span the cell list");
      }
      for (size_t c = 1; c < starts.size(); ++c)
      {
        if (starts[c] < starts[c - 1])
        {
          damaged("the cell offsets of " + key + " decrease");
        }
        list.Sizes.push_back(starts[c] - starts[c - 1]);
      }
      return list;
    }
    // Each cell: its number of points, then their indices.
    const std::int64_t cells = m_In.Count("the number of cells of " + key);
    const std::int64_t size = m_In.Count("the size of the cell list of " + key);
    std::int64_t       pending = 0;
    m_In.Array("int", size, 1, "the cell list of " + key,
               [&](std::int64_t value)
               {
                 if (pending > 0)
                 {
                   index(value);
                   --pending;
                   return;
                 }
                 if (value < 0)
                 {
                   damaged("a cell of " + key + " has a negative number of points (" + std::to_string(value) + ")");
                 }
                 list.Sizes.push_back(value);
                 pending = value;
               });
    if (pending > 0)
    {
      damaged("the last cell of " + key + " runs past the end of its cell list");
    }
    if (static_cast<std::int64_t>(list.Sizes.size()) != cells)
    {
      damaged("the cell list of " + key + " holds " + std::to_string(list.Sizes.size()) + " cells, not " +
              std::to_string(cells));
    }
    return list;
  }

  void
  FieldData(const std::string & what)
  {
    m_In.Word("the name of " + what);
    const std::int64_t arrays = m_In.Count("the number of arrays of " + what);
    for (std::int64_t a = 0; a < arrays; ++a)
    {
      const std::string name = m_In.Word("an array of " + what);
      if (name == "NULL_ARRAY")
      {
        continue;
      }
      const std::int64_t components = m_In.Count("the number of components of " + name);
      const std::int64_t tuples = m_In.Count("the number of tuples of " + name);
      m_In.Array(m_In.Word("the type of " + name), tuples, components, "the array " + name);
    }
  }

  // The attributes of the points or the cells, `count` tuples each; a switch
  // to the other kind of attributes continues there.
  void
  Attributes(std::int64_t count, const std::string & what, std::vector<std::int64_t> & counts)
  {
    counts.push_back(count);
    std::string word;
    while (m_In.NextWord(word))
    {
      const std::string key = lower(word);
      const auto        named = [&](const char * kind) { return m_In.Word("the name of the " + std::string(kind)); };
      if (startsWith(key, "scalars"))
      {
        named("scalars");
        const std::string type = m_In.Word("the type of the scalars");
        std::string       next = m_In.Word("the lookup table of the scalars");
        std::int64_t      components = 1;
        if (lower(next) != "lookup_table")
        {
          components = std::atoi(next.c_str());
          if (components < 1 || components > 4)
          {
            damaged("the scalars have an impossible number of components ('" + next + "')");
          }
          next = m_In.Word("the lookup table of the scalars");
        }
        if (lower(next) != "lookup_table")
        {
          damaged("the scalars name no lookup table");
        }
        m_In.Word("the name of the lookup table");
        m_In.Array(type, count, components, "the scalars of the " + what);
      }
      else if (startsWith(key, "vectors") || startsWith(key, "normals"))
      {
        named("vectors");
        m_In.Array(m_In.Word("the type of the vectors"), count, 3, "the vectors of the " + what);
      }
      else if (startsWith(key, "tensors6"))
      {
        named("tensors");
        m_In.Array(m_In.Word("the type of the tensors"), count, 6, "the tensors of the " + what);
      }
      else if (startsWith(key, "tensors"))
      {
        named("tensors");
        m_In.Array(m_In.Word("the type of the tensors"), count, 9, "the tensors of the " + what);
      }
      else if (startsWith(key, "texture_coordinates"))
      {
        named("texture coordinates");
        const std::int64_t dimension = m_In.Count("the dimension of the texture coordinates");
        if (dimension < 1 || dimension > 3)
        {
          damaged("texture coordinates of dimension " + std::to_string(dimension));
        }
        m_In.Array(m_In.Word("the type of the texture coordinates"), count, dimension,
                   "the texture coordinates of the " + what);
      }
      else if (startsWith(key, "global_ids") || startsWith(key, "pedigree_ids") || startsWith(key, "edge_flags"))
      {
        named("ids");
        m_In.Array(m_In.Word("the type of the ids"), count, 1, "the ids of the " + what);
      }
      else if (startsWith(key, "color_scalars"))
      {
        named("colour scalars");
        const std::int64_t values = m_In.Count("the number of values of the colour scalars");
        m_In.Array(m_In.Binary ? "unsigned_char" : "float", count, values, "the colour scalars of the " + what);
      }
      else if (startsWith(key, "lookup_table"))
      {
        named("lookup table");
        const std::int64_t size = m_In.Count("the size of the lookup table");
        m_In.Array(m_In.Binary ? "unsigned_char" : "float", size, 4, "the lookup table of the " + what);
      }
      else if (startsWith(key, "field"))
      {
        FieldData("the field data of the " + what);
      }
      else if (startsWith(key, "point_data"))
      {
        m_PointDataCounts.push_back(m_In.Count("the number of points of the point data"));
        return Attributes(m_PointDataCounts.back(), "point data", m_PointDataCounts);
      }
      else if (startsWith(key, "cell_data"))
      {
        m_CellDataCounts.push_back(m_In.Count("the number of cells of the cell data"));
        return Attributes(m_CellDataCounts.back(), "cell data", m_CellDataCounts);
      }
      else
      {
        damaged("unknown attribute '" + word + "' of the " + what);
      }
    }
  }

  void
  Finish()
  {
    std::int64_t cells = 0;
    for (const auto & [kind, list] : m_Cells)
    {
      if (list.LargestIndex >= m_Points)
      {
        damaged("a cell uses point " + std::to_string(list.LargestIndex) + " of " + std::to_string(m_Points) +
                " points");
      }
      cells += static_cast<std::int64_t>(list.Sizes.size());
    }
    if (!m_PolyData)
    {
      const std::vector<std::int64_t> sizes =
        m_Cells.count("cells") ? m_Cells["cells"].Sizes : std::vector<std::int64_t>();
      if (m_Types.size() != sizes.size())
      {
        damaged("the file has " + std::to_string(sizes.size()) + " cells but " + std::to_string(m_Types.size()) +
                " cell types");
      }
      for (size_t c = 0; c < sizes.size(); ++c)
      {
        if (!CellSizeFitsType(m_Types[c], sizes[c]))
        {
          damaged("cell " + std::to_string(c) + " of type " + std::to_string(m_Types[c]) + " has " +
                  std::to_string(sizes[c]) + " points");
        }
      }
    }
    for (const std::int64_t n : m_PointDataCounts)
    {
      if (n != m_Points)
      {
        damaged("the point data are given for " + std::to_string(n) + " points, not " + std::to_string(m_Points));
      }
    }
    for (const std::int64_t n : m_CellDataCounts)
    {
      if (n != cells)
      {
        damaged("the cell data are given for " + std::to_string(n) + " cells, not " + std::to_string(cells));
      }
    }
  }

  Walker &                        m_In;
  bool                            m_PolyData;
  std::int64_t                    m_Points{ 0 };
  std::map<std::string, CellList> m_Cells;
  std::vector<std::int64_t>       m_Types;
  std::vector<std::int64_t>       m_PointDataCounts;
  std::vector<std::int64_t>       m_CellDataCounts;
};

// ------------------------------------------------------------------ XML files

// Compressed data (zlib, VTK's default) shrink at most 1032 times.
constexpr std::uint64_t MaximumCompression = 1100;
constexpr std::int64_t  MaximumComponents = 65536;

/** The attributes of the XML elements before the appended data, element by
 *  element. */
void
forEachElement(const char * begin, const char * end,
               const std::function<void(const std::string &, const std::map<std::string, std::string> &)> & visit)
{
  const char * at = begin;
  while (at < end)
  {
    const char * open = static_cast<const char *>(std::memchr(at, '<', static_cast<size_t>(end - at)));
    if (open == nullptr)
    {
      return;
    }
    const char * name = open + 1;
    const char * nameEnd = name;
    while (nameEnd < end && (std::isalnum(static_cast<unsigned char>(*nameEnd)) || *nameEnd == '_'))
    {
      ++nameEnd;
    }
    const std::string                  element(name, nameEnd);
    std::map<std::string, std::string> attributes;
    at = nameEnd;
    // name="value" pairs up to the end of the tag.
    while (at < end && *at != '>')
    {
      while (at < end && isBlank(*at))
      {
        ++at;
      }
      const char * key = at;
      while (at < end && *at != '=' && *at != '>' && !isBlank(*at))
      {
        ++at;
      }
      const std::string attribute(key, at);
      while (at < end && isBlank(*at))
      {
        ++at;
      }
      if (at < end && *at == '=')
      {
        ++at;
        while (at < end && isBlank(*at))
        {
          ++at;
        }
        if (at < end && (*at == '"' || *at == '\''))
        {
          const char   quote = *at++;
          const char * close = static_cast<const char *>(std::memchr(at, quote, static_cast<size_t>(end - at)));
          if (close == nullptr)
          {
            damaged("an attribute of <" + element + "> is not closed");
          }
          attributes[attribute] = std::string(at, close);
          at = close + 1;
        }
      }
      else if (at < end && *at != '>' && attribute.empty())
      {
        ++at;
      }
    }
    visit(element, attributes);
    if (element == "AppendedData")
    {
      return; // raw data follow
    }
  }
}

void
checkXMLFile(const std::string & fileName, std::vector<std::string> & pieces)
{
  const MappedFile file(fileName);
  const auto       size = static_cast<std::uint64_t>(file.End() - file.Begin());
  // The most values the file can hold, compressed.
  const std::int64_t values = static_cast<std::int64_t>(
    std::min<std::uint64_t>((size + 1) * MaximumCompression, static_cast<std::uint64_t>(MaximumCount)));
  const auto count = [&](const std::string & element, const std::string & attribute, const std::string & text)
  {
    char * end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || value < 0 || value > values)
    {
      damaged("the " + attribute + " of <" + element + "> is no count the file can hold ('" + text + "')");
    }
    return static_cast<std::int64_t>(value);
  };
  forEachElement(file.Begin(), file.End(),
                 [&](const std::string & element, const std::map<std::string, std::string> & attributes)
                 {
                   std::int64_t tuples = 1;
                   std::int64_t components = 1;
                   for (const auto & [attribute, value] : attributes)
                   {
                     if (startsWith(attribute, "NumberOf"))
                     {
                       const std::int64_t n = count(element, attribute, value);
                       if (attribute == "NumberOfComponents")
                       {
                         components = n;
                         if (n < 1 || n > MaximumComponents)
                         {
                           damaged("<" + element + "> has " + value + " components");
                         }
                       }
                       else if (attribute == "NumberOfTuples")
                       {
                         tuples = n;
                       }
                     }
                     else if (attribute == "offset")
                     {
                       count(element, attribute, value);
                     }
                   }
                   if (tuples > values / components)
                   {
                     damaged("<" + element + "> has more values than the file can hold");
                   }
                   if (element == "Piece" && attributes.count("Source"))
                   {
                     pieces.push_back(attributes.at("Source"));
                   }
                 });
}

} // namespace

bool
CheckXMLMeshFile(const std::string & fileName, std::string & reason)
{
  try
  {
    std::vector<std::string> pieces;
    checkXMLFile(fileName, pieces);
    // A parallel file: its pieces lie beside it (the reader reports missing ones).
    const size_t      slash = fileName.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    for (const std::string & piece : pieces)
    {
      const std::string path = !piece.empty() && piece[0] == '/' ? piece : directory + piece;
      struct stat       status;
      if (::stat(path.c_str(), &status) == 0)
      {
        std::vector<std::string> nested;
        checkXMLFile(path, nested);
      }
    }
    return true;
  }
  catch (const std::runtime_error & e)
  {
    reason = e.what();
  }
  return false;
}

LegacyMeshKind
CheckLegacyMeshFile(const std::string & fileName, std::string & reason)
{
  try
  {
    const MappedFile  file(fileName);
    Walker            in(file.Begin(), file.End());
    const std::string first = lower(in.Line("the first line"));
    if (!startsWith(first, "# vtk datafile version"))
    {
      damaged("it is no legacy mesh file");
    }
    int minor = 0;
    if (std::sscanf(first.c_str(), "# vtk datafile version %d.%d", &in.MajorVersion, &minor) != 2)
    {
      in.MajorVersion = 0;
    }
    in.Line("the title line");
    const std::string format = lower(in.Word("the file type"));
    if (startsWith(format, "ascii"))
    {
      in.Binary = false;
    }
    else if (startsWith(format, "binary"))
    {
      in.Binary = true;
    }
    else
    {
      damaged("the file type is neither ASCII nor BINARY");
    }
    std::string word;
    if (!in.NextWord(word) || !startsWith(lower(word), "dataset"))
    {
      return LegacyMeshKind::OtherDataSet;
    }
    const std::string kind = lower(in.Word("the kind of data set"));
    const bool        polyData = startsWith(kind, "polydata");
    if (!polyData && !startsWith(kind, "unstructured_grid"))
    {
      return LegacyMeshKind::OtherDataSet;
    }
    LegacyFile(in, polyData).Walk();
    return polyData ? LegacyMeshKind::PolyData : LegacyMeshKind::UnstructuredGrid;
  }
  catch (const std::runtime_error & e)
  {
    reason = e.what();
  }
  catch (const std::bad_alloc &)
  {
    reason = "its lists do not fit in memory";
  }
  return LegacyMeshKind::Damaged;
}

} // namespace qel
