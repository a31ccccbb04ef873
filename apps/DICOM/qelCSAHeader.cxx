/*
 * Turns the bytes of an SV10 header into a map from element name to joined text. Parse walks the
 * data once through a Cursor, whose reads either move past a field or return false and stay where
 * they were. A refused field makes Parse empty the map and give a reason, so Has and Value never
 * see a half-read header.
 */
#include "qelCSAHeader.h"

#include <cstdint>
#include <cstring>

namespace qel
{

namespace
{

// Reads little-endian 32-bit integers from a byte range, refusing to run past
// its end.
class Cursor
{
public:
  Cursor(const char * data, size_t length)
    : m_Data(reinterpret_cast<const unsigned char *>(data))
    , m_Length(length)
  {
  }

  bool
  Remaining(size_t n) const
  {
    // The subtraction cannot wrap, because each advance of m_Position is guarded by this test and
    // so stays within m_Length. Written as m_Position + n, a huge n could overflow and pass.
    return n <= m_Length - m_Position;
  }

  bool
  Int32(int32_t & value)
  {
    if (!Remaining(4))
    {
      return false;
    }
    const unsigned char * p = m_Data + m_Position;
    const uint32_t        u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    // Copying the bits keeps the sign: FF FF FF FF reads as -1, which callers refuse as a count or
    // length.
    std::memcpy(&value, &u, sizeof(value));
    m_Position += 4;
    return true;
  }

  // The bytes of a field of `n` bytes up to its first NUL.
  bool
  Text(size_t n, std::string & text)
  {
    if (!Remaining(n))
    {
      return false;
    }
    const char * p = reinterpret_cast<const char *>(m_Data + m_Position);
    const void * nul = std::memchr(p, '\0', n);
    // Without a NUL the text fills all n bytes. The position moves by n either way, since the
    // field's width is fixed.
    text.assign(p, nul ? static_cast<const char *>(nul) - p : n);
    m_Position += n;
    return true;
  }

  bool
  Skip(size_t n)
  {
    if (!Remaining(n))
    {
      return false;
    }
    m_Position += n;
    return true;
  }

  size_t
  Position() const
  {
    return m_Position;
  }

private:
  const unsigned char * m_Data;
  size_t                m_Length;
  size_t                m_Position{ 0 };
};

std::string
trimBlanks(const std::string & text)
{
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
  {
    return std::string();
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

bool
CSAHeader::Parse(const char * data, size_t length, std::string & reason)
{
  m_Elements.clear();
  const auto fail = [&](const std::string & why)
  {
    m_Elements.clear();
    reason = why;
    return false;
  };
  // At least 16 bytes are required here, so the skip of 8 and the two integers after it cannot
  // fail and their results go unchecked.
  if (data == nullptr || length < 16 || std::memcmp(data, "SV10", 4) != 0)
  {
    return fail("it does not begin with the SV10 mark");
  }
  Cursor  in(data, length);
  int32_t count = 0;
  int32_t unused = 0;
  in.Skip(8);
  in.Int32(count);
  in.Int32(unused);
  if (count < 0)
  {
    return fail("its element count is negative");
  }
  for (int32_t e = 0; e < count; ++e)
  {
    std::string name;
    int32_t     vm = 0;
    int32_t     syngodt = 0;
    int32_t     items = 0;
    int32_t     mark = 0;
    std::string vr;
    // The operands run in field order and take 84 bytes per element, so a huge count ends at the
    // first element that does not fit.
    if (!in.Text(64, name) || !in.Int32(vm) || !in.Text(4, vr) || !in.Int32(syngodt) || !in.Int32(items) ||
        !in.Int32(mark))
    {
      return fail("element " + std::to_string(e + 1) + " of " + std::to_string(count) + " runs past its end");
    }
    if (items < 0)
    {
      return fail("element " + name + " has a negative item count");
    }
    std::string value;
    for (int32_t i = 0; i < items; ++i)
    {
      int32_t lengths[4];
      if (!in.Int32(lengths[0]) || !in.Int32(lengths[1]) || !in.Int32(lengths[2]) || !in.Int32(lengths[3]))
      {
        return fail("an item of element " + name + " runs past its end");
      }
      const int32_t itemLength = lengths[1];
      std::string   text;
      if (itemLength < 0 || !in.Text(static_cast<size_t>(itemLength), text))
      {
        return fail("an item of element " + name + " runs past its end");
      }
      // Items are padded to four bytes; the last one may end with the data.
      const size_t padding = (4 - static_cast<size_t>(itemLength) % 4) % 4;
      // A refused Skip has not moved, so the rest is consumed here. With 5 bytes of text and 1
      // byte left, the padding of 3 shrinks to 1.
      if (!in.Skip(padding))
      {
        in.Skip(length - in.Position());
      }
      text = trimBlanks(text);
      if (!text.empty())
      {
        // Empty items leave no separator: "1", "", "3" become 1\3, so an item's place in the list
        // is not kept.
        if (!value.empty())
        {
          value += '\\';
        }
        value += text;
      }
    }
    // When a name occurs twice, emplace keeps the first value.
    m_Elements.emplace(name, value);
  }
  return true;
}

bool
CSAHeader::Has(const std::string & name) const
{
  return m_Elements.count(name) != 0;
}

std::string
CSAHeader::Value(const std::string & name) const
{
  const auto found = m_Elements.find(name);
  return found == m_Elements.end() ? std::string() : found->second;
}

} // namespace qel
