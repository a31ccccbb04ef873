/*
 * Checks the text that qel::DocumentedToolOutput produces for a TCLAP command line: banner, usage,
 * version and parse failure. Each test builds a command line and an output object, sets the
 * program name by a parse, and only then asks for text, because that text contains the name. The
 * banner is read through a string stream, and the same string then serves as the expected standard
 * error of the usage and failure calls.
 */
#include "qelDocumentedToolOutput.h"
#include "qelVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const std::string kEquals(74, '=');
const std::string kDashes(74, '-');

struct Captured
{
  std::string out;
  std::string err;
};

// Runs f with both standard streams redirected and returns what it wrote. The redirection ends
// only at the GetCaptured calls, so an exception leaving f would keep it switched on; a callable
// that may throw has to catch inside itself.
template<class F>
Captured
capture(F && f)
{
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  f();
  Captured c;
  c.out = ::testing::internal::GetCapturedStdout();
  c.err = ::testing::internal::GetCapturedStderr();
  return c;
}

std::string
banner(qel::DocumentedToolOutput & output, TCLAP::CmdLine & cmd)
{
  std::ostringstream os;
  output.showProgNameAndVersion(cmd, os);
  return os.str();
}

// The parser takes its program name from the first word it parses.
void
setProgramName(TCLAP::CmdLine & cmd, const std::string & name)
{
  // The name is the only word parsed, so this works for command lines without required arguments.
  std::vector<std::string> args{ name };
  cmd.parse(args);
}

// The lines of a text, without their line breaks.
std::vector<std::string>
lines(const std::string & text)
{
  std::vector<std::string> result;
  std::istringstream       is(text);
  // A final line break adds no empty entry, while blank lines inside the text are kept: "a\n\nb\n"
  // gives "a", "", "b".
  for (std::string line; std::getline(is, line);)
  {
    result.push_back(line);
  }
  return result;
}

TEST(DocumentedToolOutput, BannerLayout)
{
  TCLAP::CmdLine            cmd("", ' ', qel::VersionText);
  qel::DocumentedToolOutput output("Corrects motion.", "A. Author", "2014");
  setProgramName(cmd, "/opt/bin/qelDWIMotionCorrection");
  const auto l = lines(banner(output, cmd));
  // Fatal on a mismatch, so the indexing below stays within the vector.
  ASSERT_EQ(l.size(), 11u);
  EXPECT_EQ(l[0], kEquals);
  EXPECT_EQ(l[1], "qelDWIMotionCorrection (Talvex v" + std::string(qel::VersionText) + ")");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], "Corrects motion.");
  EXPECT_EQ(l[4], "");
  EXPECT_EQ(l[5], kDashes);
  // rfind with position 0 can match only at the start, which makes it a prefix test for lines
  // whose remainder is not fixed here.
  EXPECT_EQ(l[6].rfind("* 2014, ", 0), 0u);
  EXPECT_EQ(l[7].rfind("  ", 0), 0u);
  EXPECT_EQ(l[8], "  (A. Author)");
  EXPECT_EQ(l[9].rfind("* Compiled with GNU GCC/G++ ", 0), 0u);
  EXPECT_EQ(l[10], kEquals);
}

TEST(DocumentedToolOutput, BannerWithoutOptionalParts)
{
  TCLAP::CmdLine            cmd("", ' ', "");
  qel::DocumentedToolOutput output("", "", "");
  setProgramName(cmd, "tool");
  const auto l = lines(banner(output, cmd));
  // Three lines fewer than the full layout: the dashes move from index 5 to 3, so two are gone
  // above them, and the compiler line moves from 9 to 6, so one more is gone below.
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[1], "tool");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], kDashes);
  EXPECT_EQ(l[4].rfind("* ", 0), 0u);
  EXPECT_EQ(l[4].find(", "), std::string::npos) << "no year, no comma";
  EXPECT_EQ(l[6].rfind("* Compiled", 0), 0u) << "no author line";
}

TEST(DocumentedToolOutput, UsageKeepsBannerOnStandardError)
{
  TCLAP::CmdLine            cmd("", ' ', qel::VersionText);
  qel::DocumentedToolOutput output("desc", "", "");
  TCLAP::ValueArg<int>      count("n", "count", "how many", false, 1, "int", cmd);
  setProgramName(cmd, "/x/prog");

  Captured plain = capture([&] { output.usage(cmd); });
  EXPECT_EQ(plain.err, banner(output, cmd));
  // The usage shows the program name with its directory, whereas the banner shows only the last
  // path component.
  EXPECT_EQ(plain.out.rfind("\nUSAGE: \n\n   /x/prog", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find("\n\nWhere: \n\n"), std::string::npos);
  EXPECT_NE(plain.out.find("how many"), std::string::npos);
  EXPECT_EQ(plain.out.find("REMARK"), std::string::npos);

  output.SetExamplesText("Example: prog -n 2");
  output.SetKeepsDataType(true);
  Captured          full = capture([&] { output.usage(cmd); });
  const std::string tail = "Example: prog -n 2\n\nREMARK: This tool keeps the original data type.\n";
  // Without this check a shorter output would wrap the unsigned subtraction below and make substr
  // throw.
  ASSERT_GE(full.out.size(), tail.size());
  EXPECT_EQ(full.out.substr(full.out.size() - tail.size()), tail);
}

TEST(DocumentedToolOutput, VersionUsesFullProgramName)
{
  TCLAP::CmdLine            cmd("", ' ', qel::VersionText);
  qel::DocumentedToolOutput output("", "", "");
  setProgramName(cmd, "/x/prog");
  Captured c = capture([&] { output.version(cmd); });
  EXPECT_EQ(c.out, "\n/x/prog  version: " + std::string(qel::VersionText) + "\n\n");
  EXPECT_EQ(c.err, "");
}

TEST(DocumentedToolOutput, FailureEndsWithStatusOne)
{
  TCLAP::CmdLine            cmd("", ' ', qel::VersionText);
  qel::DocumentedToolOutput output("", "", "");
  setProgramName(cmd, "/x/prog");

  TCLAP::ArgException named("Missing a value", "-n");
  // Stays -1 if no ExitException arrives, so the check for 1 also proves that failure() threw.
  int                 status = -1;
  Captured            c = capture(
    [&]
    {
      try
      {
        output.failure(cmd, named);
      }
      catch (TCLAP::ExitException & e)
      {
        status = e.getExitStatus();
      }
    });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(c.out, "");
  // Only the beginning is compared, since the brief usage that follows has further text.
  const std::string expected =
    banner(output, cmd) + "PARSE ERROR: Argument: -n\n" + "             Missing a value\n\nBrief USAGE: \n";
  EXPECT_EQ(c.err.substr(0, expected.size()), expected);
  EXPECT_NE(c.err.find("For complete USAGE and HELP type: \n   /x/prog --help\n\n"), std::string::npos);

  // An exception built without an argument name yields a single blank as its id, hence the two
  // spaces after the colon in the expected text.
  TCLAP::ArgException anonymous("Too many arguments!");
  Captured            a = capture(
    [&]
    {
      try
      {
        output.failure(cmd, anonymous);
      }
      catch (TCLAP::ExitException &)
      {
      }
    });
  EXPECT_NE(a.err.find("PARSE ERROR:  \n"), std::string::npos) << a.err;
}

} // namespace
