#include "qelLegacyPolyDataReader.h"
#include "qelTestUtils.h"
#include "qelTractFileWriter.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

using qel::testing::TemporaryDirectory;
using Reader = qel::LegacyStreamlineReader;

// Streamlines of 1 to 30 points over points in [-100, 100]^3, with `gap`
// unused points before every fifth line and, with `shared`, every other
// line starting at the last point of the one before (as cut pieces do).
void
WriteTracts(const std::string & path, int pointType, int lines, bool gaps, bool shared)
{
  std::mt19937                                 random(7);
  std::uniform_real_distribution<double>       coordinate(-100.0, 100.0);
  std::vector<std::pair<vtkIdType, vtkIdType>> cells; // first id, number of points
  vtkIdType                                    next = 0;
  for (int c = 0; c < lines; ++c)
  {
    next += gaps && c % 5 == 0 ? 3 : 0;
    const vtkIdType n = 1 + static_cast<vtkIdType>(random() % 30);
    const vtkIdType first = shared && c % 2 == 1 && next > 0 ? next - 1 : next;
    cells.emplace_back(first, n);
    next = first + n;
  }
  next += gaps ? 4 : 0;
  std::vector<double> points(3 * static_cast<std::size_t>(next));
  for (double & v : points)
  {
    v = coordinate(random);
  }
  qel::TractFileWriter writer(path, pointType);
  writer.AddPoints(points.data(), points.size() / 3);
  for (const auto & [first, n] : cells)
  {
    writer.AddConsecutiveLine(first, n);
  }
  ASSERT_TRUE(writer.Commit());
}

// What the bulk reader gives: all points, and each line's ids.
struct Whole
{
  std::vector<double>                 Points;
  std::vector<std::vector<vtkIdType>> Lines;
};

Whole
ReadWhole(const std::string & path)
{
  Whole whole;
  auto  mesh = qel::ReadLegacyPolyData(path);
  if (!mesh)
  {
    return whole;
  }
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    double p[3];
    mesh->GetPoint(i, p);
    whole.Points.insert(whole.Points.end(), p, p + 3);
  }
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; mesh->GetLines() && c < mesh->GetLines()->GetNumberOfCells(); ++c)
  {
    mesh->GetLines()->GetCellAtId(c, ids);
    whole.Lines.emplace_back(ids->begin(), ids->end());
  }
  return whole;
}

// The same through the streamed reader; the points as the sink saw them.
Whole
ReadStreamed(const std::string & path)
{
  Whole  whole;
  Reader reader(path,
                [&whole, &path](const void * coordinates, std::size_t count)
                {
                  const bool isDouble = path.find("double") != std::string::npos;
                  for (std::size_t i = 0; i < 3 * count; ++i)
                  {
                    whole.Points.push_back(isDouble ? static_cast<const double *>(coordinates)[i]
                                                    : static_cast<const float *>(coordinates)[i]);
                  }
                });
  EXPECT_EQ(reader.GetPointDataType(), path.find("double") != std::string::npos ? VTK_DOUBLE : VTK_FLOAT);
  Reader::Streamline s;
  while (reader.Next(s))
  {
    std::vector<vtkIdType> ids;
    for (vtkIdType j = 0; j < s.NumberOfPoints; ++j)
    {
      ids.push_back(s.FirstId + j);
      // The coordinates handed out are those of the points named.
      const double x = s.Float ? s.Float[3 * j] : s.Double[3 * j];
      EXPECT_EQ(x, whole.Points.at(3 * static_cast<std::size_t>(s.FirstId + j)));
    }
    whole.Lines.push_back(ids);
  }
  EXPECT_EQ(static_cast<vtkIdType>(whole.Lines.size()), reader.GetNumberOfStreamlines());
  reader.Finish();
  EXPECT_EQ(static_cast<vtkIdType>(whole.Points.size() / 3), reader.GetNumberOfPoints());
  return whole;
}

TEST(LegacyStreamlineReader, ReadsWhatTheBulkReaderReads)
{
  struct Case
  {
    const char * name;
    int          pointType;
    int          lines;
    bool         gaps;
    bool         shared;
  };
  // 3000 lines: the points of a binary file span several buffers.
  const Case cases[] = {
    { "float", VTK_FLOAT, 3000, false, false },   { "double", VTK_DOUBLE, 40, false, false },
    { "float-gaps", VTK_FLOAT, 40, true, false }, { "float-shared", VTK_FLOAT, 3000, false, true },
    { "points-only", VTK_FLOAT, 0, true, false },
  };
  TemporaryDirectory dir;
  for (const Case & c : cases)
  {
    for (const char * extension : { ".vtb", ".vtk" })
    {
      SCOPED_TRACE(std::string(c.name) + extension);
      const std::string path = dir.File(std::string(c.name) + extension);
      WriteTracts(path, c.pointType, c.lines, c.gaps, c.shared);
      const Whole whole = ReadWhole(path);
      ASSERT_FALSE(whole.Points.empty());
      Whole streamed;
      ASSERT_NO_THROW(streamed = ReadStreamed(path));
      EXPECT_EQ(streamed.Points, whole.Points);
      EXPECT_EQ(streamed.Lines, whole.Lines);
    }
  }
}

// Files the streamed reader leaves to the whole read: other layouts, and
// damage found at any point of the file. Each case is a text of an ASCII
// file, or a binary file's bytes from the writer with one change.
TEST(LegacyStreamlineReader, LeavesOtherFilesToTheWholeRead)
{
  const std::string head = "# vtk DataFile Version 4.2\nvtk output\nASCII\nDATASET POLYDATA\n";
  const std::string points = "POINTS 4 float\n0 0 0 1 0 0 2 0 0 3 0 0\n";
  struct Case
  {
    const char * name;
    std::string  text;
  };
  const Case cases[] = {
    { "an empty file", "" },
    { "no points", head + "LINES 1 3\n2 0 1\n" },
    { "no line end in the title", "# vtk DataFile Version 4.2\nvtk output" },
    { "lines not in point order", head + points + "LINES 2 6\n2 2 3\n2 0 1\n" },
    { "a line that goes back", head + points + "LINES 1 4\n3 0 2 1\n" },
    { "a point id beyond the points", head + points + "LINES 1 3\n2 3 4\n" },
    { "more values than cells", head + points + "LINES 1 4\n2 0 1\n7\n" },
    { "a cell size beyond the list", head + points + "LINES 1 3\n5 0 1\n" },
    { "a point that is no number", head + "POINTS 2 float\n0 0 nan 1 0 0\nLINES 1 3\n2 0 1\n" },
    { "fewer points than announced", head + "POINTS 5 float\n0 0 0 1 0 0\n" },
    { "vertices", head + points + "VERTICES 1 2\n1 0\nLINES 1 3\n2 0 1\n" },
    { "point data",
      head + points + "LINES 1 3\n2 0 1\nPOINT_DATA 4\nSCALARS s float 1\nLOOKUP_TABLE default\n1 2 3 4\n" },
    { "lines before points", head + "LINES 1 3\n2 0 1\n" + points },
    { "metadata", head + points + "METADATA\nINFORMATION 0\n\nLINES 1 3\n2 0 1\n" },
    { "a second points section", head + points + points },
  };
  TemporaryDirectory dir;
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("case.vtk");
    qel::testing::WriteFile(path, c.text);
    EXPECT_THROW(ReadStreamed(path), Reader::NotStreamed);
  }

  // Binary files: a point count beyond the file, a file cut inside the
  // lines, a point that is no number.
  const std::string whole = dir.File("whole.vtb");
  WriteTracts(whole, VTK_FLOAT, 100, false, false);
  const std::string bytes = qel::testing::ReadFile(whole);
  const std::size_t countAt = bytes.find("POINTS ") + 7;
  const std::size_t dataAt = bytes.find('\n', countAt) + 1;
  std::string       withNaN = bytes;
  withNaN.replace(dataAt + 4 * 40, 4, "\x7f\xc0\x00\x00", 4); // a big-endian NaN
  const std::pair<const char *, std::string> damaged[] = {
    { "a point count beyond the file", bytes.substr(0, countAt) + "9" + bytes.substr(countAt) },
    { "cut inside the lines", bytes.substr(0, bytes.size() - 30) },
    { "a point that is no number", withNaN },
  };
  for (const auto & [name, content] : damaged)
  {
    SCOPED_TRACE(name);
    const std::string path = dir.File("case.vtb");
    qel::testing::WriteFile(path, content);
    EXPECT_THROW(ReadStreamed(path), Reader::NotStreamed);
  }
}

// An empty file is mapped nowhere; the bulk reader must not search a null
// range for its first line.
TEST(LegacyPolyDataReader, EmptyFileIsNotTaken)
{
  TemporaryDirectory dir;
  const std::string  path = dir.File("empty.vtk");
  qel::testing::WriteFile(path, "");
  EXPECT_EQ(qel::ReadLegacyPolyData(path), nullptr);
}

} // namespace
