// The converters' series file-name generator against ITK's own on
// real files (pydicom's and nibabel's test files): the same series
// identifiers in the same order, each with the same files in the same order.

#include "qelDICOMFile.h"
#include "qelDICOMSeriesFileNames.h"
#include "qelTestUtils.h"

#include <gdcmDirectory.h>
#include <itkGDCMSeriesFileNames.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>

#include <string>
#include <vector>

namespace
{

#define PYDICOM "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests/"

struct Scan
{
  const char * name;
  const char * directory;
  bool         recursive;
  const char * restriction; // empty for none
  // ITK's generator with its own defaults (as the tag printer uses
  // it) against ours with its defaults.
  bool toolkitDefaults;
};

const Scan scans[] = {
  // Patients' folders of studies and series: CR and CT, MR.
  { "CTAndCR", PYDICOM "77654033", true, "", false },
  { "MR", PYDICOM "98892003", true, "", false },
  { "OneMRSeries", PYDICOM "98892003/MR2", false, "", false },
  // Series split by Instance Number.
  { "CTRestricted", PYDICOM "98892001", true, "0020|0013", false },
  // Mosaics, a rescaled image and files of other kinds side by side (a copy
  // without the folder's text file, which the DICOM library takes seconds to
  // refuse).
  { "Mosaics", nullptr, false, "", false },
  { "CTAndCRDefaults", PYDICOM "77654033", true, "", true },
  { "OneMRSeriesDefaults", PYDICOM "98892003/MR2", false, "", true },
  { "CTSeriesDefaults", PYDICOM "77654033/CT2", false, "", true },
  { "MosaicsDefaults", nullptr, false, "", true },
};

void
PrintTo(const Scan & scan, std::ostream * out)
{
  *out << scan.name;
}

class SeriesFileNames : public ::testing::TestWithParam<Scan>
{
};

TEST_P(SeriesFileNames, AsTheToolkitsGenerator)
{
  const Scan &                     scan = GetParam();
  qel::testing::TemporaryDirectory copy;
  std::string                      directory = scan.directory != nullptr ? scan.directory : copy.Path().string();
  if (scan.directory == nullptr)
  {
    for (const auto & entry :
         std::filesystem::directory_iterator("/usr/lib/python3/dist-packages/nibabel/nicom/tests/data"))
    {
      if (entry.path().extension() != ".txt")
      {
        std::filesystem::copy(entry.path(), copy.Path() / entry.path().filename());
      }
    }
  }
  const auto toolkitGenerator = [&scan, &directory]()
  {
    auto generator = itk::GDCMSeriesFileNames::New();
    if (!scan.toolkitDefaults)
    {
      generator->SetUseSeriesDetails(true);
    }
    generator->SetRecursive(scan.recursive);
    if (*scan.restriction != '\0')
    {
      generator->AddSeriesRestriction(scan.restriction);
    }
    generator->SetInputDirectory(directory);
    return generator;
  };
  auto reference = toolkitGenerator();
  auto ours = qel::DICOMSeriesFileNames::New();
  if (!scan.toolkitDefaults)
  {
    ours->SetUseSeriesDetails(true);
  }
  ours->SetRecursive(scan.recursive);
  if (*scan.restriction != '\0')
  {
    ours->AddSeriesRestriction(scan.restriction);
  }
  ours->SetInputDirectory(directory);

  const std::vector<std::string> identifiers = reference->GetSeriesUIDs();
  ASSERT_FALSE(identifiers.empty());
  EXPECT_EQ(ours->GetSeriesUIDs(), identifiers);
  for (const auto & identifier : identifiers)
  {
    EXPECT_EQ(ours->GetFileNames(identifier), reference->GetFileNames(identifier)) << identifier;
  }
  EXPECT_TRUE(ours->GetFileNames("no such series").empty());
  EXPECT_EQ(ours->GetInputFileNames(), reference->GetInputFileNames());
  // After the calls above, the first order is still that of a fresh
  // generator (files the library cannot order by position come out
  // otherwise at a second sort: the single MR series of mixed orientations).
  for (const auto & identifier : identifiers)
  {
    EXPECT_EQ(ours->GetFirstOrderFileNames(identifier), toolkitGenerator()->GetFileNames(identifier)) << identifier;
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, SeriesFileNames, ::testing::ValuesIn(scans),
                         [](const ::testing::TestParamInfo<Scan> & info) { return info.param.name; });

TEST(SeriesFileNames, NoDirectoryNoSeries)
{
  auto ours = qel::DICOMSeriesFileNames::New();
  ours->SetUseSeriesDetails(true);
  ours->SetInputDirectory(PYDICOM "98892003/MR2/4950");
  EXPECT_TRUE(ours->GetSeriesUIDs().empty());
  ours->SetInputDirectory("");
  EXPECT_TRUE(ours->GetSeriesUIDs().empty());
}

// A new scan forgets the series of the last one, also those whose files
// were listed.
TEST(SeriesFileNames, ANewScanForgetsTheLastOne)
{
  auto ours = qel::DICOMSeriesFileNames::New();
  ours->SetUseSeriesDetails(true);
  ours->SetInputDirectory(PYDICOM "98892003/MR700");
  const std::vector<std::string> identifiers = ours->GetSeriesUIDs();
  ASSERT_EQ(identifiers.size(), 1u);
  const std::vector<std::string> names = ours->GetFileNames(identifiers.front());
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(ours->GetFirstOrderFileNames(identifiers.front()), names);
  ours->SetInputDirectory(PYDICOM "98892001/CT5N");
  EXPECT_TRUE(ours->GetFirstOrderFileNames(identifiers.front()).empty());
  EXPECT_TRUE(ours->GetFileNames(identifiers.front()).empty());
  ours->SetInputDirectory(PYDICOM "98892003/MR700");
  EXPECT_EQ(ours->GetFirstOrderFileNames(identifiers.front()), names);
}

// The attributes kept from the scan are those a reader of the file finds,
// without the pixel data; files the scan did not take as images have none.
TEST(SeriesFileNames, AttributesOfTheScannedFiles)
{
  auto ours = qel::DICOMSeriesFileNames::New();
  ours->SetUseSeriesDetails(true);
  ours->SetInputDirectory(PYDICOM "98892003/MR2");
  std::vector<std::string> names;
  for (const auto & identifier : ours->GetSeriesUIDs())
  {
    const std::vector<std::string> series = ours->GetFileNames(identifier);
    names.insert(names.end(), series.begin(), series.end());
  }
  ASSERT_EQ(names.size(), 7u) << "every file of the folder";
  const gdcm::Tag pixelData(0x7fe0, 0x0010);
  for (const auto & name : names)
  {
    const gdcm::File * scanned = ours->GetFile(name);
    ASSERT_NE(scanned, nullptr) << name;
    EXPECT_FALSE(scanned->GetDataSet().FindDataElement(pixelData));
    qel::DICOMFile kept;
    qel::DICOMFile read;
    kept.Attach(*scanned);
    ASSERT_TRUE(read.Read(name));
    for (const gdcm::Tag tag :
         { gdcm::Tag(0x0020, 0x0013), gdcm::Tag(0x0020, 0x0032), gdcm::Tag(0x0008, 0x103e), gdcm::Tag(0x0028, 0x0010) })
    {
      EXPECT_TRUE(kept.Has(tag)) << name;
      EXPECT_EQ(kept.Text(tag), read.Text(tag)) << name;
    }
  }
  EXPECT_EQ(ours->GetFile(PYDICOM "98892003/MR2/missing"), nullptr);
  ours->SetInputDirectory(PYDICOM "98892001");
  EXPECT_EQ(ours->GetFile(names.front()), nullptr) << "a new scan forgets the last";
}

} // namespace

// ---------------------------------------------------------------------------
// The folder scan

namespace
{

void
touch(const std::filesystem::path & path)
{
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path.string()) << "x";
}

// Files, hidden files and folders, subfolders, and links to a file and to a
// folder met later.
void
writeTree(const std::filesystem::path & root)
{
  for (const char * name : { "a", "m", ".hidden", "sub/b", "sub/deeper/c", ".hdir/h", "zdir/z", "zdir/y" })
  {
    touch(root / name);
  }
  std::filesystem::create_directory_symlink("zdir", root / "alink");
  std::filesystem::create_symlink("a", root / "link_a");
}

std::vector<std::string>
libraryScan(const std::string & folder, bool recursive)
{
  gdcm::Directory directory;
  directory.Load(folder, recursive);
  return directory.GetFilenames();
}

} // namespace

// Where no folder is reached twice, the files the DICOM library's own folder
// scan lists, in its order.
TEST(FolderScan, ListsAsTheLibrary)
{
  qel::testing::TemporaryDirectory directory;
  writeTree(directory.Path() / "tree");
  std::filesystem::remove(directory.Path() / "tree" / "alink");
  for (const std::string folder : { directory.File("tree"), directory.File("tree") + "/" })
  {
    for (const bool recursive : { false, true })
    {
      const std::vector<std::string> expected = libraryScan(folder, recursive);
      EXPECT_EQ(expected.size(), recursive ? 7u : 3u);
      EXPECT_EQ(qel::ListFolderFiles(folder, recursive), expected) << folder << " " << recursive;
    }
  }
}

// A link back up the tree (which the library follows until the system
// refuses the path) and a second path to a folder: each real folder once.
TEST(FolderScan, ScansEachFolderOnce)
{
  qel::testing::TemporaryDirectory directory;
  const std::filesystem::path      root = directory.Path() / "tree";
  writeTree(root);
  std::filesystem::create_directory_symlink("..", root / "sub" / "up");
  std::vector<std::string> files = qel::ListFolderFiles(root.string(), true);
  std::vector<std::string> names;
  for (const auto & f : files)
  {
    names.push_back(std::filesystem::path(f).filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{ "a", "b", "c", "link_a", "m", "y", "z" }));
  EXPECT_TRUE(qel::ListFolderFiles(directory.File("none"), true).empty());
  EXPECT_TRUE(qel::ListFolderFiles(root.string() + "/a", true).empty());
}
