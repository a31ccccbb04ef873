#include "qelImageHeaderCheck.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace qel
{

namespace
{

bool
endsWith(const std::string & text, const std::string & end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The first `size` bytes of a file, read through zlib so that a gzip file
// gives its content; fewer when the file is shorter or cannot be read.
std::vector<unsigned char>
headBytes(const std::string & fileName, std::size_t size)
{
  std::vector<unsigned char> bytes(size);
  gzFile                     file = gzopen(fileName.c_str(), "rb");
  if (!file)
  {
    return {};
  }
  const int n = gzread(file, bytes.data(), static_cast<unsigned int>(size));
  gzclose(file);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

/** Reads numbers of a NIfTI header in its byte order. */
class HeaderBytes
{
public:
  HeaderBytes(const std::vector<unsigned char> & bytes, bool swapped)
    : m_Bytes(bytes)
    , m_Swapped(swapped)
  {
  }

  template<class T>
  T
  Get(std::size_t offset) const
  {
    std::array<unsigned char, sizeof(T)> raw;
    std::memcpy(raw.data(), m_Bytes.data() + offset, sizeof(T));
    if (m_Swapped)
    {
      std::reverse(raw.begin(), raw.end());
    }
    T value;
    std::memcpy(&value, raw.data(), sizeof(T));
    return value;
  }

private:
  const std::vector<unsigned char> & m_Bytes;
  bool                               m_Swapped;
};

/** Where the fields of one NIfTI layout lie, and how wide they are. */
struct NiftiLayout
{
  std::int32_t headerSize;
  bool         doubles;   // 64-bit floats and integers (NIfTI-2)
  std::size_t  dim;       // dim[8]
  std::size_t  pixdim;    // pixdim[8]
  std::size_t  qformCode; // qform_code, then sform_code
  std::size_t  quatern;   // quatern_b, c, d, qoffset_x, y, z
  std::size_t  srow;      // srow_x[4], srow_y[4], srow_z[4]
  std::size_t  magic;     // "n+1", "ni1", "n+2", "ni2"
};

const NiftiLayout kNifti1 = { 348, false, 40, 76, 252, 256, 280, 344 };
const NiftiLayout kNifti2 = { 540, true, 16, 104, 344, 352, 400, 4 };

// ITK derives a NIfTI image's direction in single precision, by a
// decomposition that squares and sums the numbers of the transform: numbers
// near the largest single-precision value overflow there and stall it. No
// image has voxels or an origin this far (a billion kilometres in mm).
constexpr double kLargestGeometryNumber = 1e18;

template<class TFloat, class TInt, class TCode>
std::string
niftiError(const HeaderBytes & h, const NiftiLayout & layout, bool nifti)
{
  std::ostringstream bad;
  const auto         check = [&](const char * name, std::size_t offset)
  {
    const double value = h.Get<TFloat>(offset);
    if (!(std::abs(value) <= kLargestGeometryNumber) && bad.tellp() == 0)
    {
      bad << name << " = " << value;
    }
  };
  const auto dimensions = static_cast<long long>(h.Get<TInt>(layout.dim));
  if (dimensions >= 1 && dimensions <= 7)
  {
    for (long long d = 1; d <= dimensions; ++d)
    {
      const std::string name = "pixdim[" + std::to_string(d) + "]";
      check(name.c_str(), layout.pixdim + d * sizeof(TFloat));
    }
  }
  if (nifti && h.Get<TCode>(layout.qformCode) > 0)
  {
    const char * names[] = { "quatern_b", "quatern_c", "quatern_d", "qoffset_x", "qoffset_y", "qoffset_z" };
    for (std::size_t i = 0; i < 6; ++i)
    {
      check(names[i], layout.quatern + i * sizeof(TFloat));
    }
  }
  if (nifti && h.Get<TCode>(layout.qformCode + sizeof(TCode)) > 0)
  {
    for (std::size_t i = 0; i < 12; ++i)
    {
      const std::string name = std::string("srow_") + "xyz"[i / 4] + "[" + std::to_string(i % 4) + "]";
      check(name.c_str(), layout.srow + i * sizeof(TFloat));
    }
  }
  return bad.str();
}

// The name of the file that holds the header of a NIfTI or Analyze image.
std::string
niftiHeaderFile(const std::string & fileName)
{
  for (const char * image : { ".img", ".img.gz" })
  {
    if (endsWith(fileName, image))
    {
      const std::string base = fileName.substr(0, fileName.size() - std::strlen(image));
      for (const char * header : { ".hdr", ".hdr.gz" })
      {
        if (std::ifstream(base + header))
        {
          return base + header;
        }
      }
    }
  }
  return fileName;
}

// Whether a word is a number that is not finite: "nan", "inf", "1e999", ...
bool
isNonFiniteNumber(const std::string & word)
{
  const char * begin = word.c_str();
  char *       end = nullptr;
  const double value = std::strtod(begin, &end);
  while (end && (*end == ' ' || *end == '\t'))
  {
    ++end;
  }
  return end != begin && *end == '\0' && !std::isfinite(value);
}

// The first parenthesised vector of a NRRD field value with a number that is
// not finite, empty when there is none.
std::string
nonFiniteVector(const std::string & value)
{
  for (std::size_t open = value.find('('); open != std::string::npos; open = value.find('(', open + 1))
  {
    const std::size_t close = value.find(')', open);
    if (close == std::string::npos)
    {
      break;
    }
    std::stringstream components(value.substr(open + 1, close - open - 1));
    for (std::string component; std::getline(components, component, ',');)
    {
      if (isNonFiniteNumber(component))
      {
        return value.substr(open, close - open + 1);
      }
    }
  }
  return std::string();
}

} // namespace

std::string
NiftiGeometryError(const std::string & fileName)
{
  const std::string                header = niftiHeaderFile(fileName);
  const std::vector<unsigned char> bytes = headBytes(header, kNifti2.headerSize);
  for (const NiftiLayout & layout : { kNifti1, kNifti2 })
  {
    if (bytes.size() < static_cast<std::size_t>(layout.headerSize))
    {
      continue;
    }
    for (const bool swapped : { false, true })
    {
      const HeaderBytes h(bytes, swapped);
      if (h.Get<std::int32_t>(0) != layout.headerSize)
      {
        continue;
      }
      const char * magic = reinterpret_cast<const char *>(bytes.data() + layout.magic);
      std::string  bad;
      if (layout.doubles)
      {
        const bool nifti = std::strncmp(magic, "n+2", 4) == 0 || std::strncmp(magic, "ni2", 4) == 0;
        bad = niftiError<double, std::int64_t, std::int32_t>(h, layout, nifti);
      }
      else
      {
        const bool nifti = std::strncmp(magic, "n+1", 4) == 0 || std::strncmp(magic, "ni1", 4) == 0;
        bad = niftiError<float, std::int16_t, std::int16_t>(h, layout, nifti);
      }
      if (bad.empty())
      {
        return std::string();
      }
      return "Error. The NIfTI header of <" + header + "> gives its geometry with a number that is not finite or beyond 1e18: " + bad +
             ".";
    }
  }
  return std::string();
}

std::string
NrrdGeometryError(const std::string & fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  std::string   line;
  if (!in || !std::getline(in, line) || line.compare(0, 4, "NRRD") != 0)
  {
    return std::string();
  }
  // The header ends at its first empty line, or with a detached header's file.
  constexpr std::size_t kMostHeaderBytes = 1 << 20;
  std::size_t           read = line.size();
  while (std::getline(in, line) && !line.empty() && line != "\r" && read < kMostHeaderBytes)
  {
    read += line.size() + 1;
    for (const char * key : { "space directions:", "space origin:" })
    {
      if (line.compare(0, std::strlen(key), key) == 0)
      {
        const std::string vector = nonFiniteVector(line.substr(std::strlen(key)));
        if (!vector.empty())
        {
          return "Error. The NRRD header of <" + fileName + "> gives its " + std::string(key, std::strlen(key) - 1) +
                 " with a number that is not finite: " + vector + ".";
        }
      }
    }
  }
  return std::string();
}

} // namespace qel
