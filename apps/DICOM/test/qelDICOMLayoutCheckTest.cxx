// The walk over a DICOM file's data elements: real files from pydicom's and
// nibabel's packages (every transfer syntax the walk reads; intact files are
// never found damaged), and copies of them damaged byte by byte.

#include "qelDICOMLayoutCheck.h"
#include "qelTestUtils.h"

#include <gdcmImageReader.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

namespace
{

#define PYDICOM "/usr/lib/python3/dist-packages/pydicom/data/"
#define NIBABEL "/usr/lib/python3/dist-packages/nibabel/"

using qel::DICOMLayout;
using Bytes = std::string;

const char *
layoutName(DICOMLayout layout)
{
  return layout == DICOMLayout::Sound ? "Sound" : layout == DICOMLayout::Damaged ? "Damaged" : "Unjudged";
}

struct RealFile
{
  const char * name;
  const char * path;
  DICOMLayout  expected;
};

void
PrintTo(const RealFile & file, std::ostream * out)
{
  *out << file.name;
}

// What each file is, from the packages' own descriptions (pydicom's
// test_files/README.txt) and dcmdump's listing.
const RealFile realFiles[] = {
  { "ExplicitLittle", PYDICOM "test_files/MR_small.dcm", DICOMLayout::Sound },
  { "ImplicitLittle", PYDICOM "test_files/MR_small_implicit.dcm", DICOMLayout::Sound },
  { "ExplicitBig", PYDICOM "test_files/MR_small_bigendian.dcm", DICOMLayout::Sound },
  { "ExplicitBigCT", PYDICOM "test_files/ExplVR_BigEnd.dcm", DICOMLayout::Sound },
  { "EncapsulatedJPEG", PYDICOM "test_files/JPEG-lossy.dcm", DICOMLayout::Sound },
  { "EncapsulatedRLE", PYDICOM "test_files/MR_small_RLE.dcm", DICOMLayout::Sound },
  // A fragment whose bytes hold a sequence delimiter.
  { "EncapsulatedJPEG2000Delimiter", PYDICOM "test_files/JPEG2000-embedded-sequence-delimiter.dcm",
    DICOMLayout::Sound },
  // An unknown element of undefined length holding a sequence.
  { "UnknownSequence", PYDICOM "test_files/UN_sequence.dcm", DICOMLayout::Sound },
  { "NestedPrivateSequences", PYDICOM "test_files/nested_priv_SQ.dcm", DICOMLayout::Sound },
  // Directory records: long sequences of items of undefined length.
  { "DirectoryExplicit", PYDICOM "test_files/dicomdirtests/DICOMDIR", DICOMLayout::Sound },
  { "DirectoryImplicit", PYDICOM "test_files/dicomdirtests/DICOMDIR-implicit", DICOMLayout::Sound },
  { "DirectoryBig", PYDICOM "test_files/dicomdirtests/DICOMDIR-bigEnd", DICOMLayout::Sound },
  { "Mosaic", NIBABEL "nicom/tests/data/0.dcm", DICOMLayout::Sound },
  { "Rescaled", NIBABEL "nicom/tests/data/decimal_rescale.dcm", DICOMLayout::Sound },
  // Left to the library: no preamble, deflated, no transfer syntax.
  { "NoPreamble", PYDICOM "test_files/no_meta.dcm", DICOMLayout::Unjudged },
  { "Deflated", PYDICOM "test_files/image_dfl.dcm", DICOMLayout::Unjudged },
  { "NoTransferSyntax", PYDICOM "test_files/meta_missing_tsyntax.dcm", DICOMLayout::Unjudged },
  // Cut short: the pixel data, and an element inside a sequence.
  { "TruncatedPixelData", PYDICOM "test_files/MR_truncated.dcm", DICOMLayout::Damaged },
  { "TruncatedPlan", PYDICOM "test_files/rtplan_truncated.dcm", DICOMLayout::Damaged },
  { "Missing", PYDICOM "test_files/no such file.dcm", DICOMLayout::Unjudged },
};

class RealFiles : public ::testing::TestWithParam<RealFile>
{
};

TEST_P(RealFiles, AreJudgedAsTheyAre)
{
  const qel::DICOMLayoutCheck check = qel::CheckDICOMLayout(GetParam().path);
  EXPECT_STREQ(layoutName(check.layout), layoutName(GetParam().expected)) << check.reason;
  EXPECT_EQ(check.reason.empty(), check.layout != DICOMLayout::Damaged);
}

INSTANTIATE_TEST_SUITE_P(Packaged, RealFiles, ::testing::ValuesIn(realFiles),
                         [](const ::testing::TestParamInfo<RealFile> & info) { return info.param.name; });

// Every DICOM file the two packages ship, but the two cut short, fits.
TEST(RealFiles, NoIntactPackagedFileIsDamaged)
{
  size_t sound = 0;
  for (const char * root : { PYDICOM, NIBABEL })
  {
    for (const auto & entry : std::filesystem::recursive_directory_iterator(root))
    {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || path.find("truncated") != std::string::npos)
      {
        continue;
      }
      const qel::DICOMLayoutCheck check = qel::CheckDICOMLayout(path);
      EXPECT_NE(check.layout, DICOMLayout::Damaged) << path << ": " << check.reason;
      sound += check.layout == DICOMLayout::Sound;
    }
  }
  EXPECT_GT(sound, 100u) << "the walk judges the packages' files";
}

// ---------------------------------------------------------------------------
// Damaged copies

Bytes
readAll(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes
le16(uint16_t v)
{
  return Bytes{ static_cast<char>(v & 0xff), static_cast<char>(v >> 8) };
}

Bytes
le32(uint32_t v)
{
  return le16(static_cast<uint16_t>(v & 0xffff)) + le16(static_cast<uint16_t>(v >> 16));
}

Bytes
tag(uint16_t group, uint16_t element)
{
  return le16(group) + le16(element);
}

Bytes
be16(uint16_t v)
{
  return Bytes{ static_cast<char>(v >> 8), static_cast<char>(v & 0xff) };
}

// The offset of an element of the data set of a big endian file, found by its
// tag.
size_t
bigEndianElement(const Bytes & b, uint16_t group, uint16_t element)
{
  return b.find(be16(group) + be16(element), 132);
}

// An explicit VR little endian element header with a 32-bit length.
Bytes
longHeader(uint16_t group, uint16_t element, const char * vr, uint32_t length)
{
  return tag(group, element) + vr + Bytes(2, '\0') + le32(length);
}

struct Damage
{
  const char *                 name;
  const char *                 source;
  std::function<void(Bytes &)> damage;
  DICOMLayout                  expected;
  const char *                 reason; // a part of the reason, for damaged files
};

void
PrintTo(const Damage & damage, std::ostream * out)
{
  *out << damage.name;
}

const Damage damages[] = {
  { "Appended4GB", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b) { b += longHeader(0x7fe1, 0x0010, "OB", 0xfffffff0u) + "abcd"; }, DICOMLayout::Damaged,
    "(7fe1,0010) at byte 9830 declares 4294967280 bytes, past the end of the file (9846 bytes)" },
  // The library reads an element of unknown representation with a 32-bit
  // length: 0x55001600 here.
  { "UnknownRepresentation", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b) { b += tag(0x7fe1, 0x0010) + Bytes("\0\x16\0\x55", 4) + "UI12"; }, DICOMLayout::Damaged,
    "declares 1426068992 bytes" },
  // ... and goes on in implicit VR after it.
  { "UnknownRepresentationThenImplicit", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b)
    { b += tag(0x7fe1, 0x0010) + Bytes("\x04\0\0\0", 4) + "UI12" + tag(0x7fe1, 0x0011) + le32(1u << 31); },
    DICOMLayout::Damaged, "(7fe1,0011) at byte 9842 declares 2147483648 bytes" },
  { "UnknownRepresentationThatFits", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b) { b += tag(0x7fe1, 0x0010) + Bytes("\x04\0\0\0", 4) + "UI12"; }, DICOMLayout::Unjudged, "" },
  // (0002,0001) OB: its length after the group length element.
  { "MetaElement", PYDICOM "test_files/MR_small.dcm", [](Bytes & b) { b.replace(152, 4, le32(0x7fffffff)); },
    DICOMLayout::Damaged, "the meta element (0002,0001)" },
  { "MetaCutShort", PYDICOM "test_files/MR_small.dcm", [](Bytes & b) { b.resize(138); }, DICOMLayout::Damaged,
    "meta information" },
  { "SequenceWithoutEnd", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b)
    {
      b += longHeader(0x7fe1, 0x1001, "SQ", 0xffffffffu) + tag(0xfffe, 0xe000) + le32(12) + tag(0x0008, 0x0100) + "SH" +
           le16(4) + "T-01";
    },
    DICOMLayout::Damaged, "a sequence of undefined length runs past the end of the file" },
  { "ItemWithoutEnd", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b)
    {
      b += longHeader(0x7fe1, 0x1001, "SQ", 0xffffffffu) + tag(0xfffe, 0xe000) + le32(0xffffffffu) +
           tag(0x0008, 0x0100) + "SH" + le16(4) + "T-01";
    },
    DICOMLayout::Damaged, "an item of undefined length runs past the end of the file" },
  { "ItemPastTheEnd", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b)
    {
      b += longHeader(0x7fe1, 0x1001, "SQ", 0xffffffffu) + tag(0xfffe, 0xe000) + le32(0xffffffffu) +
           longHeader(0x7fe1, 0x1002, "OB", 1u << 30);
    },
    DICOMLayout::Damaged, "(7fe1,1002)" },
  { "FragmentsCutShort", PYDICOM "test_files/JPEG-lossy.dcm", [](Bytes & b) { b.resize(b.size() / 2); },
    DICOMLayout::Damaged, "fragment (fffe,e000)" },
  { "ImplicitCutShort", PYDICOM "test_files/MR_small_implicit.dcm", [](Bytes & b) { b.resize(b.size() - 1); },
    DICOMLayout::Damaged, "(7fe0,0010)" },
  { "BigEndianCutShort", PYDICOM "test_files/MR_small_bigendian.dcm", [](Bytes & b) { b.resize(b.size() - 1); },
    DICOMLayout::Damaged, "(7fe0,0010)" },
  // What the walk cannot follow in a big endian file the library reads by its
  // guesses at wrongly written files (as little endian, with other lengths):
  // damaged, where a little endian file is left to the library. Modality
  // (0008,0060) follows the data set's first 13 elements at byte 350.
  { "BigEndianUnknownRepresentation", PYDICOM "test_files/MR_small_bigendian.dcm",
    [](Bytes & b) { b.replace(bigEndianElement(b, 0x0008, 0x0060) + 4, 2, "AB"); }, DICOMLayout::Damaged,
    "the element (0008,0060) at byte 596 has no valid value representation" },
  // One wrong length byte: Instance Creation Date (0008,0012) at byte 382
  // declares 14 bytes instead of 8, so that the next header is read 6 bytes
  // into Instance Creation Time: its length 6 and the value's first two
  // characters make the tag, "54" no representation.
  { "BigEndianLengthOneByteOff", PYDICOM "test_files/MR_small_bigendian.dcm",
    [](Bytes & b) { b[bigEndianElement(b, 0x0008, 0x0012) + 7] = 14; }, DICOMLayout::Damaged,
    "the element (0006,3138) at byte 404 has no valid value representation" },
  { "BigEndianItemOutsideSequence", PYDICOM "test_files/MR_small_bigendian.dcm",
    [](Bytes & b) { b += be16(0xfffe) + be16(0xe000) + Bytes(4, '\0'); }, DICOMLayout::Damaged,
    "the item tag (fffe,e000) at byte 9708 stands outside a sequence" },
  { "LittleEndianItemOutsideSequence", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b) { b += tag(0xfffe, 0xe000) + Bytes(4, '\0'); }, DICOMLayout::Unjudged, "" },
  // A file ending inside an element header, or without a data set: the
  // library reads on into the header that is not there and stops on its
  // assertion. (A few bytes too few to hold a tag are read as nothing.)
  { "HeaderCutShort", PYDICOM "test_files/MR_small.dcm", [](Bytes & b) { b += tag(0x7fe1, 0x0010) + "OB"; },
    DICOMLayout::Damaged, "the file ends inside the header of the element at byte 9830" },
  { "BigEndianHeaderCutShort", PYDICOM "test_files/MR_small_bigendian.dcm",
    [](Bytes & b) { b += be16(0x7fe1) + be16(0x0010); }, DICOMLayout::Damaged,
    "the file ends inside the header of the element at byte 9708" },
  { "NoDataSet", PYDICOM "test_files/MR_small.dcm", [](Bytes & b) { b.resize(334); }, DICOMLayout::Damaged,
    "the file ends before the first element of its data set" },
  { "DataSetOfFiveBytes", PYDICOM "test_files/MR_small.dcm", [](Bytes & b) { b.resize(339); }, DICOMLayout::Damaged,
    "the file ends before the first element of its data set" },
  // The meta group's first two elements (12 and 14 bytes after "DICM"): no
  // transfer syntax, no data set.
  { "MetaCutAtElement", PYDICOM "test_files/MR_small.dcm", [](Bytes & b) { b.resize(158); }, DICOMLayout::Damaged,
    "the file ends inside its meta information" },
  // A few bytes after the last element are left to the library.
  { "TrailingBytes", PYDICOM "test_files/MR_small.dcm", [](Bytes & b) { b += "abc"; }, DICOMLayout::Unjudged, "" },
  // Sequences nested far deeper than any real file: not judged, no
  // exhausted stack.
  { "DeepNesting", PYDICOM "test_files/MR_small.dcm",
    [](Bytes & b)
    {
      for (int i = 0; i < 100000; ++i)
      {
        b += longHeader(0x7fe1, 0x1001, "SQ", 0xffffffffu) + tag(0xfffe, 0xe000) + le32(0xffffffffu);
      }
      b += longHeader(0x7fe1, 0x1002, "OB", 0xfffffff0u);
    },
    DICOMLayout::Unjudged, "" },
};

class DamagedCopies : public ::testing::TestWithParam<Damage>
{
};

TEST_P(DamagedCopies, AreFound)
{
  const Damage &                   d = GetParam();
  qel::testing::TemporaryDirectory directory;
  Bytes                            bytes = readAll(d.source);
  ASSERT_FALSE(bytes.empty()) << d.source;
  d.damage(bytes);
  const std::string path = directory.File("damaged.dcm");
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  const qel::DICOMLayoutCheck check = qel::CheckDICOMLayout(path);
  EXPECT_STREQ(layoutName(check.layout), layoutName(d.expected)) << check.reason;
  EXPECT_NE(check.reason.find(d.reason), std::string::npos) << check.reason;
  std::string message;
  EXPECT_EQ(qel::DICOMFileLengthsFit(path, message), d.expected != DICOMLayout::Damaged);
  if (d.expected == DICOMLayout::Damaged)
  {
    EXPECT_EQ(message, path + ": " + check.reason + ".");
  }
}

INSTANTIATE_TEST_SUITE_P(FromRealFiles, DamagedCopies, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage> & info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The library reading the opening that was checked

// What the DICOM library makes of a file: whether it reads it as an image, its
// attributes as listed, and the decoded pixels.
std::string
libraryReading(gdcm::ImageReader & reader)
{
  std::ostringstream out;
  const bool         read = reader.Read();
  out << "read " << read << "\n";
  if (read)
  {
    out << reader.GetFile().GetHeader() << reader.GetFile().GetDataSet();
    const gdcm::Image & image = reader.GetImage();
    std::string         pixels(image.GetBufferLength(), '\0');
    out << "buffer " << image.GetBuffer(&pixels[0]) << " " << pixels;
  }
  return out.str();
}

// Each packaged file of the table (every transfer syntax the walk reads,
// deflated files, files without preamble or transfer syntax) is read alike by
// name and through the stream over the checked opening.
TEST_P(RealFiles, AreReadByTheLibraryAsByName)
{
  qel::CheckedDICOMFile checked(GetParam().path);
  if (checked.GetCheck().layout == DICOMLayout::Damaged || !std::filesystem::exists(GetParam().path))
  {
    return; // never handed to the library
  }
  gdcm::ImageReader byName;
  byName.SetFileName(GetParam().path);
  const std::string expected = libraryReading(byName);
  std::istream *    stream = checked.Stream();
  ASSERT_NE(stream, nullptr);
  gdcm::ImageReader throughStream;
  throughStream.SetStream(*stream);
  EXPECT_TRUE(libraryReading(throughStream) == expected);
}

// Reads, moves, put-backs and the end of the file through the stream, across
// its buffer, against the file's bytes.
TEST(CheckedDICOMFile, StreamFollowsTheFile)
{
  qel::testing::TemporaryDirectory directory;
  const std::string                path = directory.File("bytes.bin");
  Bytes                            bytes(200000, '\0');
  std::mt19937                     random(5);
  for (char & c : bytes)
  {
    c = static_cast<char>(random() & 0xff);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  qel::CheckedDICOMFile checked(path);
  std::istream &        in = *checked.Stream();
  const auto            readAt = [&](std::streamoff at, size_t count)
  {
    in.clear();
    in.seekg(at);
    std::string got(count, '\0');
    in.read(&got[0], static_cast<std::streamsize>(count));
    got.resize(static_cast<size_t>(in.gcount()));
    return got;
  };
  // Within the buffer, across its end, longer than it, backwards, at the end.
  const std::pair<std::streamoff, size_t> reads[] = { { 0, 10 },      { 65530, 20 }, { 100, 150000 },
                                                      { 70000, 3 },   { 5, 65536 },  { 199990, 10 },
                                                      { 199995, 10 }, { 200000, 4 }, { 131072, 1 } };
  for (const auto & r : reads)
  {
    const std::string expected = bytes.substr(static_cast<size_t>(std::min<std::streamoff>(r.first, 200000)), r.second);
    EXPECT_TRUE(readAt(r.first, r.second) == expected) << r.first << " + " << r.second;
    EXPECT_EQ(in.eof(), r.first + static_cast<std::streamoff>(r.second) > 200000) << r.first;
  }

  in.clear();
  in.seekg(65535);
  EXPECT_EQ(in.tellg(), std::streampos(65535));
  EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[65535]));
  EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[65536]));
  EXPECT_EQ(in.tellg(), std::streampos(65537));
  in.seekg(-3, std::ios::cur);
  EXPECT_EQ(in.tellg(), std::streampos(65534));
  EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[65534]));
  // Putting back the byte read before a refill of the buffer.
  in.seekg(131072);
  EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[131072]));
  in.seekg(131072);
  in.unget();
  EXPECT_TRUE(in.good());
  EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[131071]));
  in.seekg(-2, std::ios::end);
  EXPECT_EQ(in.tellg(), std::streampos(199998));
  EXPECT_EQ(in.peek(), static_cast<unsigned char>(bytes[199998]));
}

// Directories and missing files: no stream (the library opens them by name
// as before) and nothing judged.
TEST(CheckedDICOMFile, NoStreamWithoutARegularFile)
{
  qel::testing::TemporaryDirectory directory;
  for (const std::string & path : { directory.Path().string(), directory.File("missing.dcm") })
  {
    qel::CheckedDICOMFile checked(path);
    EXPECT_EQ(checked.Stream(), nullptr) << path;
    EXPECT_EQ(checked.GetCheck().layout, DICOMLayout::Unjudged) << path;
  }
}

} // namespace
