/*
 * Tests that an output appears under its final name only when it is committed. The tests write to
 * a staging path handed out by an output object, commit or let the object go out of scope, and
 * then compare the directory's entries and file contents with what must be there. A set of outputs
 * must go into place together or not at all. The later tests go through the text and image writers
 * and check error texts, devices, symbolic links and the refusal of image files cut short.
 */
#include "qelOutputFile.h"
#include "qelOutputFileSet.h"
#include "qelReadImage.h"
#include "qelTestUtils.h"
#include "qelWriteImage.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

namespace fs = std::filesystem;
using qel::testing::ExceptionDescription;
using qel::testing::ReadFile;
using ImageType = itk::Image<float, 3>;

ImageType::Pointer
MakeRamp()
{
  // Varied values, so that compressed data is not a few bytes.
  return qel::testing::MakeImage<ImageType>({ { 9, 8, 7 } }, [](const ImageType::IndexType & i)
                                            { return static_cast<float>(i[0] * 1.5 + i[1] * i[1] - i[2] * 0.25); });
}

// Only the given files are left in the directory: no work directory remains.
std::vector<std::string>
Entries(const fs::path & directory)
{
  // The order of a directory_iterator is unspecified, so the names are sorted before they are
  // compared with literal lists.
  std::vector<std::string> names;
  for (const auto & entry : fs::directory_iterator(directory))
  {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFile, TargetReplacedOnlyByCommit)
{
  qel::testing::TemporaryDirectory dir;
  const std::string                target = dir.File("out.txt");
  qel::testing::WriteFile(target, "old");
  {
    // The inner scope ends the stream's life before the last checks, so both Commit and the
    // destructor have run by then.
    qel::OutputStream out(target);
    out << "new";
    // Pushes "new" out of the stream's buffer. Without it the next check could pass merely because
    // nothing had been written yet.
    out.flush();
    EXPECT_EQ(ReadFile(target), "old");
    out.Commit();
  }
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{ "out.txt" });
}

TEST(OutputFile, NothingLeftWithoutCommit)
{
  qel::testing::TemporaryDirectory dir;
  const std::string                target = dir.File("out.txt");
  qel::testing::WriteFile(target, "old");
  {
    // Destroyed at the end of the scope without a Commit: the destructor has to discard both
    // half-written files and leave the target as it was.
    qel::OutputFile out(target);
    qel::testing::WriteFile(out.GetPath(), "half");
    // GetPathFor gives the staging path of a further file that belongs with the target and shares
    // its fate.
    qel::testing::WriteFile(out.GetPathFor("data.raw"), "half");
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{ "out.txt" });
}

TEST(OutputFile, SiblingsMoveBesideTheTarget)
{
  qel::testing::TemporaryDirectory dir;
  qel::OutputFile                  out(dir.File("series.nhdr"));
  qel::testing::WriteFile(out.GetPathFor("series_0000.nrrd"), "a");
  qel::testing::WriteFile(out.GetPathFor("series_0001.nrrd"), "b");
  qel::testing::WriteFile(out.GetPath(), "header");
  out.Commit();
  // The output object is still alive here, so Commit itself, not the destructor, must have removed
  // the work directory.
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{ "series.nhdr", "series_0000.nrrd", "series_0001.nrrd" }));
}

// A set of outputs: a detached header with its data file, then a plain file.
// Committed, all are in place; a failure while staging the second or while
// moving it into place leaves none of the set, and the earlier files as they
// were (or absent where the set had made them).
struct SetCase
{
  const char * name;
  bool         blockSecondBeforeStaging; // "b.txt" is a directory from the start
  bool         blockSecondBeforeCommit;  // "b.txt" becomes a directory after staging
};

class OutputFileSetCases : public ::testing::TestWithParam<SetCase>
{
};

TEST_P(OutputFileSetCases, AllOrNothing)
{
  const SetCase &                  c = GetParam();
  qel::testing::TemporaryDirectory dir;
  if (c.blockSecondBeforeStaging)
  {
    fs::create_directory(dir.File("b.txt"));
  }
  const bool fails = c.blockSecondBeforeStaging || c.blockSecondBeforeCommit;
  // The set lives inside the lambda, so an exception destroys it before the checks below run. They
  // see the directory after any rollback, whether Commit or the destructor did it.
  const auto run = [&]
  {
    qel::OutputFileSet set;
    qel::OutputFile &  header = set.Add(dir.File("a.nhdr"));
    qel::testing::WriteFile(header.GetPathFor("a.raw"), "data");
    qel::testing::WriteFile(header.GetPath(), "header");
    // The header and its data file are staged by now, so a failure from here on has to drop them
    // as well.
    qel::testing::WriteFile(set.Add(dir.File("b.txt")).GetPath(), "b");
    if (c.blockSecondBeforeCommit)
    {
      // Made after "b.txt" was staged, so that staging succeeds and the trouble comes at the move:
      // a file cannot be renamed onto a directory.
      fs::create_directory(dir.File("b.txt"));
    }
    set.Commit();
  };
  const std::string error = ExceptionDescription(run);
  if (!fails)
  {
    // ExceptionDescription returns this fixed text when the callable does not throw.
    EXPECT_EQ(error, "(no exception)");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{ "a.nhdr", "a.raw", "b.txt" }));
    EXPECT_EQ(ReadFile(dir.File("a.nhdr")), "header");
    return;
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows the colon differs between the two failures and is left open.
  EXPECT_EQ(error.rfind("Could not write " + dir.File("b.txt") + ":", 0), 0u) << error;
  // The blocking directory is the sole entry left: neither "a.nhdr" nor "a.raw" may remain,
  // although both were complete.
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{ "b.txt" });
  EXPECT_TRUE(fs::is_directory(dir.File("b.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFileSetCases,
                         ::testing::Values(SetCase{ "committed", false, false },
                                           SetCase{ "second_unwritable", true, false },
                                           SetCase{ "second_not_movable", false, true }),
                         [](const auto & info) { return std::string(info.param.name); });

TEST(OutputFile, UnwrittenTargetIsAnError)
{
  qel::testing::TemporaryDirectory dir;
  qel::OutputFile                  out(dir.File("out.txt"));
  // Nobody wrote to the staging path, so Commit has no file to move and must say so instead of
  // making an empty target.
  EXPECT_NE(ExceptionDescription([&] { out.Commit(); }).find("nothing was written"), std::string::npos);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(OutputFile, FailuresNameTheTarget)
{
  qel::testing::TemporaryDirectory dir;
  const std::string                missing = dir.File("nodir/out.txt");
  // The message must carry the name as the caller gave it, not that of a staging path, followed by
  // the system's reason.
  EXPECT_EQ(ExceptionDescription([&] { qel::WriteTextFile(missing, "x"); }),
            "Could not write " + missing + ": No such file or directory");
  // On Linux /dev/full can be opened but fails writes for lack of space. The error may surface as
  // late as the flush, and still has to be reported.
  EXPECT_EQ(ExceptionDescription([&] { qel::WriteTextFile("/dev/full", "x"); }),
            "Could not write /dev/full: No space left on device");
  EXPECT_EQ(ExceptionDescription([&] { qel::WriteTextFile(dir.Path().string(), "x"); }),
            "Could not write " + dir.Path().string() + ": it is a directory");
  // There is no name to quote here, so the message has a form of its own.
  EXPECT_EQ(ExceptionDescription([&] { qel::WriteTextFile("", "x"); }),
            "Could not write an output: no file name was given");
}

TEST(OutputFile, DevicesAreWrittenInPlace)
{
  // Moving a finished file onto a device's name would replace the device node by a regular file,
  // so it has to be written directly.
  EXPECT_EQ(ExceptionDescription([] { qel::WriteTextFile("/dev/null", "x"); }), "(no exception)");
}

TEST(OutputFile, LinkKeptAndItsFileReplaced)
{
  qel::testing::TemporaryDirectory dir;
  qel::testing::WriteFile(dir.File("real.txt"), "old");
  // The link's target is relative and is resolved from the link's own directory, not from the
  // working directory.
  fs::create_symlink("real.txt", dir.File("link.txt"));
  qel::WriteTextFile(dir.File("link.txt"), "new");
  // A move onto the link's own name would turn it into a regular file and leave "real.txt" with
  // "old". The link has to be followed first.
  EXPECT_TRUE(fs::is_symlink(dir.File("link.txt")));
  EXPECT_EQ(ReadFile(dir.File("real.txt")), "new");
}

class WrittenImage : public ::testing::TestWithParam<std::tuple<const char *, bool>>
{
};

// Every format reads back equal; the same file cut by a few bytes is refused.
TEST_P(WrittenImage, CompleteAcceptedCutRefused)
{
  const auto [name, compress] = GetParam();
  qel::testing::TemporaryDirectory dir;
  const std::string                target = dir.File(name);
  const ImageType::Pointer         image = MakeRamp();
  qel::WriteImage(image.GetPointer(), target, compress);

  const ImageType::Pointer back = qel::ReadImage<ImageType>(target);
  EXPECT_EQ(back->GetLargestPossibleRegion(), image->GetLargestPossibleRegion());
  // 9 * 8 * 7 = 504 voxels. Exact equality is fair because the ramp's values are multiples of
  // 0.25, which a float holds exactly.
  EXPECT_TRUE(std::equal(back->GetBufferPointer(), back->GetBufferPointer() + 9 * 8 * 7, image->GetBufferPointer()));
  // The second argument is the name used in the message, not the file that is opened, as the
  // "Could not write x: " below shows.
  EXPECT_EQ(ExceptionDescription([&] { qel::VerifyImageFile(target, "x"); }), "(no exception)");

  // The data file of a detached header is the one cut.
  std::string cut = target;
  // For a single-file format such as "a.nrrd" nothing matches and the target itself is cut. For
  // "a.mhd" the loop finds the separate data file; cutting the header would test its parsing
  // instead of the length of the data.
  for (const auto & entry : fs::directory_iterator(dir.Path()))
  {
    if (entry.path().string() != target && entry.path().extension() != ".hdr")
    {
      cut = entry.path().string();
    }
  }
  // In uncompressed data 3 bytes are less than one 4-byte voxel, so even a loss within the last
  // voxel has to be noticed.
  fs::resize_file(cut, fs::file_size(cut) - 3);
  EXPECT_NE(ExceptionDescription([&] { qel::VerifyImageFile(target, "x"); }).find("Could not write x: "),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenImage,
                         ::testing::Values(std::make_tuple("a.nrrd", false), std::make_tuple("a.nrrd", true),
                                           std::make_tuple("a.nhdr", false), std::make_tuple("a.nhdr", true),
                                           std::make_tuple("a.nii", false), std::make_tuple("a.nii.gz", true),
                                           std::make_tuple("a.hdr", false), std::make_tuple("a.mha", true),
                                           std::make_tuple("a.mhd", false)),
                         [](const ::testing::TestParamInfo<WrittenImage::ParamType> & info)
                         {
                           // Test names may hold only letters, digits and underscores, so the dots
                           // are replaced. The suffix keeps the two "a.nrrd" cases apart: they
                           // become "a_nrrd" and "a_nrrd_compressed".
                           std::string name = std::get<0>(info.param);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name + (std::get<1>(info.param) ? "_compressed" : "");
                         });

TEST(WriteImage, ToolkitErrorsNameTheTarget)
{
  qel::testing::TemporaryDirectory dir;
  const std::string                target = dir.File("a.unknownext");
  // The extension matches no image format, so the error comes from ITK and has to be put in terms
  // of the target.
  const std::string text = ExceptionDescription([&] { qel::WriteImage(MakeRamp().GetPointer(), target); });
  EXPECT_EQ(text.rfind("Could not write " + target + ": ", 0), 0u) << text;
  // The user did not choose any name with ".qeltmp" in it, so none may show up in the text.
  EXPECT_EQ(text.find(".qeltmp"), std::string::npos) << text;
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

} // namespace
