/*
 * Tests the two checks that look for unusable geometry numbers in NIfTI and NRRD headers.
 * NiftiHeader builds a sound header in memory, lets a test spoil chosen fields through chained
 * calls and then writes it to a temporary directory, while the NRRD test replaces pieces of a
 * sound header text. Each check returns a string: empty when nothing is wrong or the file is no
 * such header, otherwise a message that has to match word for word, file name included.
 */
#include "qelImageHeaderCheck.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/** A NIfTI-1 or NIfTI-2 header of a 3-D image, 1 mm voxels, both transforms
 *  given, in either byte order, written field by field after the format's
 *  definition. */
class NiftiHeader
{
public:
  // Starts from zeroed bytes, so a field not set here reads as 0. The offsets differ between the
  // versions, and so do the widths: dimensions take 2 bytes in NIfTI-1 and 8 in NIfTI-2, geometry
  // values 4 and 8.
  NiftiHeader(int version, bool bigEndian)
    : m_Two(version == 2)
    , m_Big(bigEndian)
    , m_Bytes(m_Two ? 540 : 348, 0)
  {
    Int(0, 4, m_Two ? 540 : 348);
    // The magic string sits at byte 344 in NIfTI-1 and at byte 4 in NIfTI-2. It is text, so it is
    // copied directly and not through Put, which would reverse it for big-endian headers.
    std::memcpy(&m_Bytes[m_Two ? 4 : 344], m_Two ? "n+2\0\r\n\032\n" : "n+1\0", m_Two ? 8 : 4);
    Int(Dim(0), DimSize(), 3);
    for (int d = 1; d <= 3; ++d)
    {
      Int(Dim(d), DimSize(), 8);
      Set("pixdim", d, 1.0);
    }
    Int(m_Two ? 344 : 252, m_Two ? 4 : 2, 1); // qform_code
    Int(m_Two ? 348 : 254, m_Two ? 4 : 2, 1); // sform_code
    // Entries 0, 5 and 10 are the diagonal of the three rows of four, which makes the sform an
    // identity.
    Set("srow", 0, 1.0);
    Set("srow", 5, 1.0);
    Set("srow", 10, 1.0);
  }

  /** Field `name`, entry `i`: pixdim[i], quatern (b, c, d, then qoffset x,
   *  y, z), srow (x, y, z rows of four). */
  NiftiHeader &
  Set(const std::string & name, int i, double value)
  {
    const std::size_t width = m_Two ? 8 : 4;
    // Any name other than pixdim and quatern lands in srow. For example, srow entry 6 of a NIfTI-1
    // header goes to byte 280 + 6 * 4 = 304, which is srow_y[2].
    const std::size_t base = name == "pixdim"    ? (m_Two ? 104 : 76)
                             : name == "quatern" ? (m_Two ? 352 : 256)
                                                 : (m_Two ? 400 : 280);
    if (m_Two)
    {
      Put(base + i * width, value);
    }
    else
    {
      Put(base + i * width, static_cast<float>(value));
    }
    return *this;
  }

  NiftiHeader &
  Codes(int qform, int sform)
  {
    // A code of 0 marks the transform as not given, whatever its fields hold.
    Int(m_Two ? 344 : 252, m_Two ? 4 : 2, qform);
    Int(m_Two ? 348 : 254, m_Two ? 4 : 2, sform);
    return *this;
  }

  void
  Write(const std::string & fileName) const
  {
    // The length test comes first because the subtraction would wrap around for names shorter than
    // three characters.
    if (fileName.size() > 3 && fileName.compare(fileName.size() - 3, 3, ".gz") == 0)
    {
      gzFile file = gzopen(fileName.c_str(), "wb");
      gzwrite(file, m_Bytes.data(), static_cast<unsigned int>(m_Bytes.size()));
      // Closing flushes the compressed data, so the file is complete when the check opens it.
      gzclose(file);
      return;
    }
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the caller goes on.
    std::ofstream(fileName, std::ios::binary).write(reinterpret_cast<const char *>(m_Bytes.data()), m_Bytes.size());
  }

private:
  std::size_t
  Dim(int d) const
  {
    return (m_Two ? 16 : 40) + d * DimSize();
  }
  std::size_t
  DimSize() const
  {
    return m_Two ? 8 : 2;
  }
  void
  Int(std::size_t offset, std::size_t size, long long value)
  {
    // The integer type picked here fixes how many bytes Put writes, so it has to match the width
    // of the field or its neighbours would be overwritten.
    if (size == 2)
    {
      Put(offset, static_cast<std::int16_t>(value));
    }
    else if (size == 4)
    {
      Put(offset, static_cast<std::int32_t>(value));
    }
    else
    {
      Put(offset, static_cast<std::int64_t>(value));
    }
  }
  template<class T>
  void
  Put(std::size_t offset, T value)
  {
    // The value is copied in the host's byte order; on a little-endian host the reversal below
    // turns it into big-endian.
    std::memcpy(&m_Bytes[offset], &value, sizeof(T));
    if (m_Big)
    {
      std::reverse(m_Bytes.begin() + offset, m_Bytes.begin() + offset + sizeof(T));
    }
  }

  bool                       m_Two;
  bool                       m_Big;
  std::vector<unsigned char> m_Bytes;
};

TEST(NiftiGeometryError, NotFiniteFieldsOfEveryLayoutAreNamed)
{
  qel::testing::TemporaryDirectory tmp;
  const struct
  {
    const char * field;
    int          i;
    double       value;
    // The same text is expected from both versions, although NIfTI-1 stores the value in single
    // precision. The index i counts through a whole group, so quatern 5 is reported as qoffset_z
    // and srow 11 as srow_z[3].
    const char * named;
  } fields[] = {
    { "pixdim", 1, kNaN, "pixdim[1] = nan" },  { "pixdim", 3, -kInf, "pixdim[3] = -inf" },
    { "quatern", 0, kInf, "quatern_b = inf" }, { "quatern", 5, kNaN, "qoffset_z = nan" },
    { "srow", 0, kInf, "srow_x[0] = inf" },    { "srow", 11, kNaN, "srow_z[3] = nan" },
    // Beyond what ITK's single-precision decomposition can square.
    { "srow", 6, -3.4e38, "srow_y[2] = -3.4e+38" }, { "quatern", 3, 2e18, "qoffset_x = 2e+18" },
  };
  for (const int version : { 1, 2 })
  {
    // Two versions, two byte orders and two extensions give eight layouts; each is tried once
    // sound and once with each of the eight damaged fields, so that a failure points to one field.
    for (const bool big : { false, true })
    {
      for (const char * extension : { ".nii", ".nii.gz" })
      {
        const std::string name = tmp.File("sound" + std::to_string(version) + extension);
        NiftiHeader(version, big).Write(name);
        EXPECT_EQ(qel::NiftiGeometryError(name), "") << name;
        for (const auto & f : fields)
        {
          const std::string damaged = tmp.File(std::string("damaged") + extension);
          NiftiHeader(version, big).Set(f.field, f.i, f.value).Write(damaged);
          EXPECT_EQ(qel::NiftiGeometryError(damaged),
                    "Error. The NIfTI header of <" + damaged +
                      "> gives its geometry with a number that is not finite or beyond 1e18: " + f.named + ".")
            << "NIfTI-" << version << (big ? " big-endian " : " ") << extension;
        }
      }
    }
  }
}

// Only what ITK derives its geometry from counts: the voxel sizes of
// the image's dimensions, and a transform whose code says it is given.
TEST(NiftiGeometryError, UnusedFieldsAreNotLookedAt)
{
  qel::testing::TemporaryDirectory tmp;
  const std::string                name = tmp.File("a.nii");
  // The header declares three dimensions, so pixdim[5] describes no axis of the image.
  NiftiHeader(1, false).Codes(0, 0).Set("quatern", 0, kNaN).Set("srow", 0, kInf).Set("pixdim", 5, kNaN).Write(name);
  EXPECT_EQ(qel::NiftiGeometryError(name), "");
  NiftiHeader(1, false).Codes(0, 1).Set("quatern", 0, kNaN).Write(name);
  EXPECT_EQ(qel::NiftiGeometryError(name), "");
  NiftiHeader(1, false).Codes(1, 0).Set("srow", 4, kNaN).Write(name);
  EXPECT_EQ(qel::NiftiGeometryError(name), "");
}

TEST(NiftiGeometryError, ImageFileIsCheckedThroughItsHeaderFile)
{
  qel::testing::TemporaryDirectory tmp;
  NiftiHeader(1, false).Set("pixdim", 2, kNaN).Write(tmp.File("pair.hdr"));
  // Data for 8 x 8 x 8 voxels at two bytes each. The check is asked about this file, but its
  // message has to name the .hdr file beside it.
  qel::testing::WriteFile(tmp.File("pair.img"), std::string(512 * 2, '\0'));
  EXPECT_EQ(qel::NiftiGeometryError(tmp.File("pair.img")),
            "Error. The NIfTI header of <" + tmp.File("pair.hdr") +
              "> gives its geometry with a number that is not finite or beyond 1e18: pixdim[2] = nan.");
  // Files that are no such header are the reader's to refuse.
  qel::testing::WriteFile(tmp.File("short.nii"), "n+1");
  EXPECT_EQ(qel::NiftiGeometryError(tmp.File("short.nii")), "");
  EXPECT_EQ(qel::NiftiGeometryError(tmp.File("missing.nii")), "");
}

TEST(NrrdGeometryError, NotFiniteDirectionsAndOriginsAreNamed)
{
  qel::testing::TemporaryDirectory tmp;
  const std::string                sound = "NRRD0004\ntype: float\ndimension: 4\nsizes: 2 2 2 3\n"
                                           "space directions: (1,0,0) (0,1.5,0) (0,0,2) none\n"
                                           "space origin: (0,-2.5,1e3)\n";
  const struct
  {
    // The message quotes the vector as it stands in the header, with its blanks and letter case.
    // 1e999 is written as a plain number but overflows a double, so it counts as not finite.
    std::string from;
    std::string to;
    std::string error; // empty: no error
  } cases[] = {
    { "", "", "" },
    { "(1,0,0) (0,1.5", "(nan,nan,nan) (0,1.5", "space directions with a number that is not finite: (nan,nan,nan)" },
    { "(0,0,2) none", "(0,0,inf) none", "space directions with a number that is not finite: (0,0,inf)" },
    { "(0,0,2)", "( 0, -INF , 2)", "space directions with a number that is not finite: ( 0, -INF , 2)" },
    { "(0,-2.5,1e3)", "(NaN,NaN,NaN)", "space origin with a number that is not finite: (NaN,NaN,NaN)" },
    { "(0,-2.5,1e3)", "(0,1e999,0)", "space origin with a number that is not finite: (0,1e999,0)" },
    // Text that is no number is the reader's to refuse.
    { "(0,0,2)", "(0,0,x)", "" },
  };
  for (const auto & c : cases)
  {
    std::string text = sound;
    if (!c.from.empty())
    {
      // The text in from has to occur in sound, since replace throws when find returns npos. The
      // first match is the one changed.
      text.replace(text.find(c.from), c.from.size(), c.to);
    }
    // The nan in the second ending comes after the blank line that closes the header, so it must
    // not be reported.
    for (const char * ending : { "\ndata file: a.raw\n", "\n\x01\x02nan" })
    {
      const std::string name = tmp.File("image.nrrd");
      qel::testing::WriteFile(name, text + ending);
      EXPECT_EQ(qel::NrrdGeometryError(name),
                c.error.empty() ? "" : "Error. The NRRD header of <" + name + "> gives its " + c.error + ".")
        << c.to;
    }
  }
  // Past the header's end the data are not looked at.
  qel::testing::WriteFile(tmp.File("data.nrrd"), sound + "\nspace origin: (nan,nan,nan)\n");
  // The sound text ends in a newline, and the one put before the second origin completes the blank
  // line that ends an NRRD header.
  EXPECT_EQ(qel::NrrdGeometryError(tmp.File("data.nrrd")), "");
}

} // namespace
