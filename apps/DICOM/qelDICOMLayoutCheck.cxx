#include "qelDICOMLayoutCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <streambuf>
#include <vector>

namespace qel
{

namespace
{

// Reads `count` bytes at `offset` of an open file; false when they cannot
// all be read.
bool
readAt(int descriptor, uint64_t offset, void * out, size_t count)
{
  auto * to = static_cast<char *>(out);
  while (count > 0)
  {
    const ssize_t got = ::pread(descriptor, to, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR)
    {
      continue;
    }
    if (got <= 0)
    {
      return false;
    }
    to += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

// The file seen through a window of a few kilobytes: the walk reads element
// headers and skips the values, so the window is kept small (a scan checks
// thousands of files whose pixel data make up most of their bytes) and is
// filled by positioned reads of the open file, without clearing it first.
class WindowedFile
{
public:
  WindowedFile(int descriptor, uint64_t size)
    : m_Descriptor(descriptor)
    , m_Size(size)
  {
  }

  uint64_t
  Size() const
  {
    return m_Size;
  }

  // Copies `count` bytes (at most the window's size) at `offset`; false when
  // they are not all in the file (or cannot be read).
  bool
  Get(uint64_t offset, size_t count, unsigned char * out)
  {
    if (offset > m_Size || count > m_Size - offset || count > WindowSize)
    {
      return false;
    }
    if (offset < m_Start || offset + count > m_Start + m_Length)
    {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(WindowSize, m_Size - offset));
      m_Start = offset;
      m_Length = 0;
      if (!readAt(m_Descriptor, offset, m_Window.get(), length))
      {
        return false;
      }
      m_Length = length;
    }
    std::memcpy(out, m_Window.get() + (offset - m_Start), count);
    return true;
  }

private:
  static constexpr size_t          WindowSize = 8 * 1024;
  int                              m_Descriptor;
  uint64_t                         m_Size;
  uint64_t                         m_Start{ 0 };
  size_t                           m_Length{ 0 };
  std::unique_ptr<unsigned char[]> m_Window{ new unsigned char[WindowSize] };
};

enum class Syntax
{
  ExplicitLittle,
  ImplicitLittle,
  ExplicitBig
};

enum class Outcome
{
  Fits,
  Unjudged,
  Damaged
};

constexpr uint32_t UndefinedLength = 0xffffffffu;
constexpr uint16_t ItemGroup = 0xfffe;
constexpr uint16_t Item = 0xe000;
constexpr uint16_t ItemDelimiter = 0xe00d;
constexpr uint16_t SequenceDelimiter = 0xe0dd;
// Deeper nesting than this is left to the DICOM library.
constexpr int MaximumDepth = 64;

const char * const ValueRepresentations[] = { "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT",
                                              "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST",
                                              "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV" };
// Representations whose explicit form has two reserved bytes and a 32-bit length.
const char * const LongValueRepresentations[] = { "OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                  "SV", "UC", "UN", "UR", "UT", "UV" };

template<size_t N>
bool
listed(const char * const (&list)[N], const char * vr)
{
  return std::any_of(list, list + N, [vr](const char * entry) { return entry[0] == vr[0] && entry[1] == vr[1]; });
}

struct Header
{
  uint16_t group{ 0 };
  uint16_t element{ 0 };
  char     vr[3]{ 0, 0, 0 };
  bool     hasVR{ false };
  bool     unknownVR{ false };
  uint32_t length{ 0 };
  uint64_t offset{ 0 };
  uint64_t valueStart{ 0 };

  bool
  Is(uint16_t g, uint16_t e) const
  {
    return group == g && element == e;
  }
  bool
  VRIs(const char * v) const
  {
    return hasVR && vr[0] == v[0] && vr[1] == v[1];
  }
};

class Walker
{
public:
  explicit Walker(WindowedFile & file)
    : m_File(file)
  {
  }

  DICOMLayoutCheck
  Run()
  {
    DICOMLayoutCheck result;
    unsigned char    magic[4];
    if (!m_File.Get(128, 4, magic) || std::memcmp(magic, "DICM", 4) != 0)
    {
      return result;
    }
    uint64_t offset = 132;
    Syntax   syntax = Syntax::ExplicitLittle;
    Outcome  outcome = WalkMetaGroup(offset, syntax);
    if (outcome == Outcome::Fits && m_File.Size() - offset < 8)
    {
      // The library reads on from its meta information into the header of
      // an element that is not there, and stops on its assertion.
      outcome = Damaged("the file ends before the first element of its data set");
    }
    else if (outcome == Outcome::Fits)
    {
      outcome =
        FirstElementMatches(offset, syntax) ? WalkDataSet(offset, m_File.Size(), syntax, 0, false) : Outcome::Unjudged;
      // What the walk cannot follow in a big endian data set, the DICOM
      // library cannot either: it goes on by its guesses at wrongly written
      // files (reading the rest as little endian, with other lengths), which
      // allocate what a damaged length declares and end in its assertions.
      if (outcome == Outcome::Unjudged && syntax == Syntax::ExplicitBig && !m_Unfollowed.empty())
      {
        outcome = Damaged(m_Unfollowed);
      }
    }
    result.layout = outcome == Outcome::Fits      ? DICOMLayout::Sound
                    : outcome == Outcome::Damaged ? DICOMLayout::Damaged
                                                  : DICOMLayout::Unjudged;
    result.reason = m_Reason;
    return result;
  }

private:
  static uint16_t
  read16(const unsigned char * p, bool big)
  {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }

  static uint32_t
  read32(const unsigned char * p, bool big)
  {
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]))
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]));
  }

  static std::string
  tagText(const Header & h)
  {
    std::ostringstream text;
    text << std::hex << std::setfill('0') << '(' << std::setw(4) << h.group << ',' << std::setw(4) << h.element << ')';
    return text.str();
  }

  Outcome
  Damaged(const std::string & reason)
  {
    m_Reason = reason;
    return Outcome::Damaged;
  }

  // The walk cannot follow the data set past this point (the first such
  // point is kept, as the reason a big endian file is refused).
  Outcome
  Unfollowed(const std::string & reason)
  {
    if (m_Unfollowed.empty())
    {
      m_Unfollowed = reason;
    }
    return Outcome::Unjudged;
  }

  static std::string
  at(const Header & h)
  {
    return tagText(h) + " at byte " + std::to_string(h.offset);
  }

  // Reads the header of the element at `offset`. Fails (Unjudged) when the
  // representation is none of the standard's; `missing` is set when the file
  // ends before the header does.
  Outcome
  ReadHeader(uint64_t offset, Syntax syntax, Header & h, bool & missing)
  {
    missing = false;
    const bool    big = syntax == Syntax::ExplicitBig;
    unsigned char bytes[12];
    if (!m_File.Get(offset, 8, bytes))
    {
      missing = true;
      return Outcome::Unjudged;
    }
    h.offset = offset;
    h.group = read16(bytes, big);
    h.element = read16(bytes + 2, big);
    h.hasVR = false;
    h.unknownVR = false;
    if (h.group == ItemGroup || syntax == Syntax::ImplicitLittle)
    {
      h.length = read32(bytes + 4, big);
      h.valueStart = offset + 8;
      return Outcome::Fits;
    }
    h.vr[0] = static_cast<char>(bytes[4]);
    h.vr[1] = static_cast<char>(bytes[5]);
    if (!listed(ValueRepresentations, h.vr))
    {
      // The library reads an element of unknown representation with the
      // 32-bit length of implicit VR (little endian files).
      if (big)
      {
        return Unfollowed("the element " + at(h) + " has no valid value representation");
      }
      h.unknownVR = true;
      h.length = read32(bytes + 4, big);
      h.valueStart = offset + 8;
      return Outcome::Fits;
    }
    h.hasVR = true;
    if (!listed(LongValueRepresentations, h.vr))
    {
      h.length = read16(bytes + 6, big);
      h.valueStart = offset + 8;
      return Outcome::Fits;
    }
    if (!m_File.Get(offset, 12, bytes))
    {
      missing = true;
      return Outcome::Unjudged;
    }
    h.length = read32(bytes + 8, big);
    h.valueStart = offset + 12;
    return Outcome::Fits;
  }

  // Checks that a value of defined length ends within the file and within
  // its container (ending at `limit`).
  Outcome
  CheckValue(const Header & h, uint64_t limit, const char * what)
  {
    if (h.length > m_File.Size() || h.valueStart > m_File.Size() - h.length)
    {
      std::ostringstream reason;
      reason << what << ' ' << tagText(h) << " at byte " << h.offset << " declares " << h.length
             << " bytes, past the end of the file (" << m_File.Size() << " bytes)";
      return Damaged(reason.str());
    }
    return h.valueStart + h.length <= limit
             ? Outcome::Fits
             : Unfollowed(std::string(what) + ' ' + at(h) + " runs past the end of its item");
  }

  // An element of unknown representation: damaged when the length the
  // library reads runs past the end; what follows it is not judged.
  Outcome
  CheckUnknown(const Header & h, uint64_t limit)
  {
    const Outcome outcome =
      h.length == UndefinedLength ? Outcome::Unjudged : CheckValue(h, limit, "the element of unknown type");
    return outcome == Outcome::Damaged ? outcome : Outcome::Unjudged;
  }

  // The meta group: explicit VR little endian elements of group 0002; the
  // transfer syntax chooses how the data set is walked.
  Outcome
  WalkMetaGroup(uint64_t & offset, Syntax & syntax)
  {
    std::string transferSyntax;
    for (;;)
    {
      unsigned char group[2];
      if (!m_File.Get(offset, 2, group))
      {
        // Nothing after the meta group, or a part of a tag: the library
        // reads on into an element that is not there and stops on its
        // assertion.
        return Damaged(transferSyntax.empty() ? "the file ends inside its meta information"
                                              : "the file ends before the first element of its data set");
      }
      if (read16(group, false) != 0x0002)
      {
        break;
      }
      Header  h;
      bool    missing = false;
      Outcome outcome = ReadHeader(offset, Syntax::ExplicitLittle, h, missing);
      if (outcome != Outcome::Fits)
      {
        return missing ? Damaged("the file ends inside its meta information") : outcome;
      }
      if (h.unknownVR)
      {
        return CheckUnknown(h, m_File.Size());
      }
      if (h.length == UndefinedLength)
      {
        return Outcome::Unjudged;
      }
      outcome = CheckValue(h, m_File.Size(), "the meta element");
      if (outcome != Outcome::Fits)
      {
        return outcome;
      }
      if (h.Is(0x0002, 0x0010))
      {
        if (h.length > 64)
        {
          return Outcome::Unjudged;
        }
        std::vector<unsigned char> value(h.length);
        if (h.length > 0 && !m_File.Get(h.valueStart, h.length, value.data()))
        {
          return Outcome::Unjudged;
        }
        transferSyntax.assign(value.begin(), value.end());
      }
      offset = h.valueStart + h.length;
    }
    while (!transferSyntax.empty() && (transferSyntax.back() == '\0' || transferSyntax.back() == ' '))
    {
      transferSyntax.pop_back();
    }
    if (transferSyntax == "1.2.840.10008.1.2")
    {
      syntax = Syntax::ImplicitLittle;
    }
    else if (transferSyntax == "1.2.840.10008.1.2.2")
    {
      syntax = Syntax::ExplicitBig;
    }
    else if (transferSyntax == "1.2.840.10008.1.2.1" || transferSyntax.rfind("1.2.840.10008.1.2.4.", 0) == 0 ||
             transferSyntax == "1.2.840.10008.1.2.5")
    {
      // Explicit little endian, native or encapsulated pixel data.
      syntax = Syntax::ExplicitLittle;
    }
    else
    {
      // Deflated, private or missing: left to the library.
      return Outcome::Unjudged;
    }
    return Outcome::Fits;
  }

  // Some files name implicit VR but are written with explicit VR (the library
  // reads them): such a data set is not judged.
  bool
  FirstElementMatches(uint64_t offset, Syntax syntax)
  {
    if (syntax != Syntax::ImplicitLittle)
    {
      return true;
    }
    unsigned char bytes[6];
    if (!m_File.Get(offset, 6, bytes))
    {
      return true;
    }
    const char vr[2] = { static_cast<char>(bytes[4]), static_cast<char>(bytes[5]) };
    return !listed(ValueRepresentations, vr);
  }

  // The elements from `offset` to `limit` (the end of the file at the top
  // level, of an item of defined length, or, in an item of undefined length,
  // up to its delimiter).
  Outcome
  WalkDataSet(uint64_t & offset, uint64_t limit, Syntax syntax, int depth, bool untilDelimiter)
  {
    if (depth > MaximumDepth)
    {
      return Unfollowed("sequences are nested deeper than " + std::to_string(MaximumDepth) + " levels");
    }
    while (offset < limit)
    {
      Header  h;
      bool    missing = false;
      Outcome outcome = ReadHeader(offset, syntax, h, missing);
      if (missing)
      {
        // An item of undefined length must reach its delimiter. A few bytes
        // after the last element are left to the library, unless they hold a
        // tag: it then reads on into the explicit representation and length
        // that are not there, and stops on its assertion.
        if (untilDelimiter)
        {
          return UnendedItem();
        }
        if (syntax != Syntax::ImplicitLittle && m_File.Size() - offset >= 4)
        {
          return Damaged("the file ends inside the header of the element at byte " + std::to_string(offset));
        }
        return Outcome::Unjudged;
      }
      if (outcome != Outcome::Fits)
      {
        return outcome;
      }
      if (h.unknownVR)
      {
        // The library goes on in implicit VR from here: what it then reads
        // must fit too, but the data set is no longer judged sound.
        outcome = CheckUnknown(h, limit);
        if (outcome == Outcome::Damaged || h.length == UndefinedLength || syntax != Syntax::ExplicitLittle)
        {
          return outcome;
        }
        offset = h.valueStart + h.length;
        outcome = WalkDataSet(offset, limit, Syntax::ImplicitLittle, depth + 1, untilDelimiter);
        return outcome == Outcome::Damaged ? outcome : Outcome::Unjudged;
      }
      if (h.group == ItemGroup)
      {
        if (untilDelimiter && h.element == ItemDelimiter)
        {
          offset = h.valueStart;
          return Outcome::Fits;
        }
        return Unfollowed("the item tag " + at(h) + " stands outside a sequence");
      }
      if (h.length != UndefinedLength)
      {
        outcome = h.VRIs("SQ") || (!h.hasVR && StartsWithItem(h)) ? WalkDefinedContainer(h, limit, syntax, depth, false)
                                                                  : CheckValue(h, limit, "the element");
        if (outcome != Outcome::Fits)
        {
          return outcome;
        }
        offset = h.valueStart + h.length;
        continue;
      }
      offset = h.valueStart;
      if (h.VRIs("SQ") || (!h.hasVR && !h.Is(0x7fe0, 0x0010)))
      {
        outcome = WalkSequence(offset, limit, syntax, depth + 1, true);
      }
      else if (h.VRIs("UN"))
      {
        // An unknown element of undefined length holds a sequence in
        // implicit VR little endian.
        outcome = WalkSequence(offset, limit, Syntax::ImplicitLittle, depth + 1, true);
      }
      else if (h.VRIs("OB") || h.VRIs("OW") || !h.hasVR)
      {
        outcome = WalkFragments(offset, limit, syntax);
      }
      else
      {
        outcome =
          Unfollowed("the element " + at(h) + " has an undefined length, which its value representation cannot have");
      }
      if (outcome != Outcome::Fits)
      {
        return outcome;
      }
    }
    if (!untilDelimiter)
    {
      return Outcome::Fits;
    }
    return limit >= m_File.Size() ? UnendedItem()
                                  : Unfollowed("an item of undefined length does not end within its sequence");
  }

  // A sequence or item of defined length. One declared past the end of the
  // file is walked up to the end (the library reads what it holds element by
  // element): damaged only when something inside is.
  Outcome
  WalkDefinedContainer(const Header & h, uint64_t limit, Syntax syntax, int depth, bool item)
  {
    const uint64_t size = m_File.Size();
    const bool     overruns = h.length > size || h.valueStart > size - h.length;
    const uint64_t end = overruns ? size : h.valueStart + h.length;
    if (end > limit)
    {
      return Unfollowed(std::string(item ? "the item " : "the sequence ") + at(h) +
                        " runs past the end of its container");
    }
    uint64_t      inner = h.valueStart;
    const Outcome outcome =
      item ? WalkDataSet(inner, end, syntax, depth + 1, false) : WalkSequence(inner, end, syntax, depth + 1, false);
    return overruns && outcome == Outcome::Fits ? Unfollowed(std::string(item ? "the item " : "the sequence ") + at(h) +
                                                             " declares more bytes than the file holds")
                                                : outcome;
  }

  Outcome
  UnendedItem()
  {
    return Damaged("an item of undefined length runs past the end of the file");
  }

  // Whether a value of implicit VR starts with an item (a sequence).
  bool
  StartsWithItem(const Header & h)
  {
    unsigned char bytes[4];
    return h.length >= 8 && m_File.Get(h.valueStart, 4, bytes) && read16(bytes, false) == ItemGroup &&
           read16(bytes + 2, false) == Item;
  }

  // The items of a sequence: up to `limit` (defined length) or its delimiter.
  Outcome
  WalkSequence(uint64_t & offset, uint64_t limit, Syntax syntax, int depth, bool untilDelimiter)
  {
    if (depth > MaximumDepth)
    {
      return Unfollowed("sequences are nested deeper than " + std::to_string(MaximumDepth) + " levels");
    }
    while (offset < limit || untilDelimiter)
    {
      Header  h;
      bool    missing = false;
      Outcome outcome = ReadHeader(offset, syntax, h, missing);
      if (missing || offset >= limit)
      {
        return untilDelimiter && limit >= m_File.Size()
                 ? Damaged("a sequence of undefined length runs past the end of the file")
                 : Unfollowed("a sequence of undefined length does not end within its container");
      }
      if (outcome != Outcome::Fits || h.group != ItemGroup)
      {
        return Unfollowed("a sequence holds the element " + at(h) + " where an item belongs");
      }
      if (h.element == SequenceDelimiter && untilDelimiter)
      {
        offset = h.valueStart;
        return Outcome::Fits;
      }
      if (h.element != Item)
      {
        return Unfollowed("a sequence holds the element " + at(h) + " where an item belongs");
      }
      offset = h.valueStart;
      if (h.length == UndefinedLength)
      {
        outcome = WalkDataSet(offset, limit, syntax, depth + 1, true);
      }
      else
      {
        outcome = WalkDefinedContainer(h, limit, syntax, depth, true);
        offset = h.valueStart + h.length;
      }
      if (outcome != Outcome::Fits)
      {
        return outcome;
      }
    }
    return Outcome::Fits;
  }

  // Encapsulated pixel data: items of defined length up to the delimiter.
  Outcome
  WalkFragments(uint64_t & offset, uint64_t limit, Syntax syntax)
  {
    for (;;)
    {
      Header  h;
      bool    missing = false;
      Outcome outcome = ReadHeader(offset, syntax, h, missing);
      if (missing || offset >= limit)
      {
        return limit >= m_File.Size() ? Damaged("encapsulated pixel data run past the end of the file")
                                      : Unfollowed("encapsulated pixel data do not end within their container");
      }
      if (outcome != Outcome::Fits || h.group != ItemGroup)
      {
        return Unfollowed("encapsulated pixel data hold the element " + at(h) + " where a fragment belongs");
      }
      if (h.element == SequenceDelimiter)
      {
        offset = h.valueStart;
        return Outcome::Fits;
      }
      if (h.element != Item || h.length == UndefinedLength)
      {
        return Unfollowed("encapsulated pixel data hold the element " + at(h) + " where a fragment belongs");
      }
      outcome = CheckValue(h, limit, "the fragment");
      if (outcome != Outcome::Fits)
      {
        return outcome;
      }
      offset = h.valueStart + h.length;
    }
  }

  WindowedFile & m_File;
  std::string    m_Reason;
  std::string    m_Unfollowed;
};

} // namespace

// The open file as an input stream for the DICOM library, read through a
// buffer of its own by positioned reads: finding or moving the position costs
// no system call, and large reads (pixel data) go straight to their target.
class CheckedDICOMFile::Buffer : public std::streambuf
{
public:
  Buffer(int descriptor, uint64_t size)
    : m_Descriptor(descriptor)
    , m_Size(size)
  {
    setg(m_Data.get(), m_Data.get(), m_Data.get());
  }

protected:
  int_type
  underflow() override
  {
    if (gptr() < egptr())
    {
      return traits_type::to_int_type(*gptr());
    }
    const uint64_t position = Position();
    const size_t   length = position < m_Size ? static_cast<size_t>(std::min<uint64_t>(Size, m_Size - position)) : 0;
    m_Start = position;
    setg(m_Data.get(), m_Data.get(), m_Data.get());
    if (length == 0 || !readAt(m_Descriptor, position, m_Data.get(), length))
    {
      return traits_type::eof();
    }
    setg(m_Data.get(), m_Data.get(), m_Data.get() + length);
    return traits_type::to_int_type(*gptr());
  }

  std::streamsize
  xsgetn(char * out, std::streamsize count) override
  {
    std::streamsize done = 0;
    while (done < count)
    {
      const std::streamsize buffered = egptr() - gptr();
      if (buffered > 0)
      {
        const std::streamsize n = std::min(buffered, count - done);
        std::memcpy(out + done, gptr(), static_cast<size_t>(n));
        gbump(static_cast<int>(n));
        done += n;
        continue;
      }
      const uint64_t position = Position();
      if (position >= m_Size)
      {
        break;
      }
      const uint64_t rest = std::min<uint64_t>(static_cast<uint64_t>(count - done), m_Size - position);
      if (rest >= Size)
      {
        // Past the buffer: straight into the target.
        if (!readAt(m_Descriptor, position, out + done, static_cast<size_t>(rest)))
        {
          break;
        }
        done += static_cast<std::streamsize>(rest);
        m_Start = position + rest;
        setg(m_Data.get(), m_Data.get(), m_Data.get());
      }
      else if (traits_type::eq_int_type(underflow(), traits_type::eof()))
      {
        break;
      }
    }
    return done;
  }

  int_type
  pbackfail(int_type c) override
  {
    const uint64_t position = Position();
    if (position == 0)
    {
      return traits_type::eof();
    }
    m_Start = position - 1;
    setg(m_Data.get(), m_Data.get(), m_Data.get());
    const int_type back = underflow();
    if (!traits_type::eq_int_type(c, traits_type::eof()) && !traits_type::eq_int_type(c, back))
    {
      return traits_type::eof();
    }
    return back;
  }

  pos_type
  seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override
  {
    off_type base = 0;
    if (direction == std::ios_base::cur)
    {
      base = static_cast<off_type>(Position());
    }
    else if (direction == std::ios_base::end)
    {
      base = static_cast<off_type>(m_Size);
    }
    return seekpos(pos_type(base + offset), which);
  }

  pos_type
  seekpos(pos_type position, std::ios_base::openmode which) override
  {
    const off_type target = off_type(position);
    if (!(which & std::ios_base::in) || target < 0)
    {
      return pos_type(off_type(-1));
    }
    const auto at = static_cast<uint64_t>(target);
    if (at >= m_Start && at <= m_Start + static_cast<uint64_t>(egptr() - eback()))
    {
      setg(eback(), eback() + (at - m_Start), egptr());
    }
    else
    {
      m_Start = at;
      setg(m_Data.get(), m_Data.get(), m_Data.get());
    }
    return position;
  }

private:
  uint64_t
  Position() const
  {
    return m_Start + static_cast<uint64_t>(gptr() - eback());
  }

  static constexpr size_t Size = 64 * 1024;
  int                     m_Descriptor;
  uint64_t                m_Size;
  uint64_t                m_Start{ 0 };
  std::unique_ptr<char[]> m_Data{ new char[Size] };
};

CheckedDICOMFile::CheckedDICOMFile(const std::string & fileName)
  : m_FileName(fileName)
{
  m_Descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (m_Descriptor < 0 || ::fstat(m_Descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
  {
    return;
  }
  m_Size = static_cast<uint64_t>(status.st_size);
  m_Regular = true;
  WindowedFile file(m_Descriptor, m_Size);
  m_Check = Walker(file).Run();
}

CheckedDICOMFile::~CheckedDICOMFile()
{
  if (m_Descriptor >= 0)
  {
    ::close(m_Descriptor);
  }
}

bool
CheckedDICOMFile::Fits(std::string & message) const
{
  if (m_Check.layout != DICOMLayout::Damaged)
  {
    return true;
  }
  message = m_FileName + ": " + m_Check.reason + ".";
  return false;
}

std::istream *
CheckedDICOMFile::Stream()
{
  if (!m_Regular)
  {
    return nullptr;
  }
  if (!m_Stream)
  {
    m_Buffer = std::make_unique<Buffer>(m_Descriptor, m_Size);
    m_Stream = std::make_unique<std::istream>(m_Buffer.get());
  }
  return m_Stream.get();
}

DICOMLayoutCheck
CheckDICOMLayout(const std::string & fileName)
{
  return CheckedDICOMFile(fileName).GetCheck();
}

bool
DICOMFileLengthsFit(const std::string & fileName, std::string & message)
{
  return CheckedDICOMFile(fileName).Fits(message);
}

} // namespace qel
