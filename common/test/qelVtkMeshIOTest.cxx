#include "qelTestUtils.h"
#include "qelVtkMeshIO.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSmartPointer.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <vector>
#include <fstream>
#include <sstream>

namespace
{

using qel::testing::TemporaryDirectory;

// n points along a line; with vertices, one vertex cell per point.
vtkSmartPointer<vtkPolyData>
PointCloud(vtkIdType n, bool withVertices = true)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->InsertNextPoint(0.5 * i, std::sin(0.1 * i), 1.0);
    if (withVertices)
    {
      verts->InsertNextCell(1, &i);
    }
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(points);
  mesh->SetVerts(verts);
  return mesh;
}

// A strip of 40 triangles on 42 points.
vtkSmartPointer<vtkPolyData>
TriangleStrip()
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  for (vtkIdType i = 0; i < 21; ++i)
  {
    points->InsertNextPoint(i, 0, 0.25 * i);
    points->InsertNextPoint(i, 1, 0.25 * i);
  }
  for (vtkIdType i = 0; i + 2 < 42; ++i)
  {
    const vtkIdType ids[3] = { i, i + 1, i + 2 };
    polys->InsertNextCell(3, ids);
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(points);
  mesh->SetPolys(polys);
  return mesh;
}

std::string
FileText(const std::string & path)
{
  std::ifstream     in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void
WriteText(const std::string & path, const std::string & text)
{
  std::ofstream(path, std::ios::binary) << text;
}

// The first `length` bytes of a file written by the toolkit's own writer,
// cut `offset` bytes after the first occurrence of `marker`.
template<class TWriter>
void
WriteCut(const std::string & path, const std::string & marker, std::size_t offset, bool binary = false)
{
  const std::string whole = path + ".whole";
  auto              writer = vtkSmartPointer<TWriter>::New();
  writer->SetFileName(whole.c_str());
  writer->SetInputData(TriangleStrip());
  if constexpr (std::is_same_v<TWriter, vtkPolyDataWriter>)
  {
    writer->SetFileVersion(42);
    if (binary)
    {
      writer->SetFileTypeToBinary();
    }
  }
  ASSERT_EQ(writer->Write(), 1);
  const std::string text = FileText(whole);
  const std::size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << marker;
  WriteText(path, text.substr(0, at + offset));
}

std::string
Read(const std::string & path, vtkSmartPointer<vtkPolyData> & mesh)
{
  testing::internal::CaptureStdout();
  mesh = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(path));
  return testing::internal::GetCapturedStdout();
}

std::string
Write(vtkPolyData * mesh, const std::string & path, bool & written)
{
  testing::internal::CaptureStdout();
  written = qelVtkMeshIO::WriteMesh(mesh, path);
  return testing::internal::GetCapturedStdout();
}

TEST(VtkMeshIO, SupportedExtensionText)
{
  EXPECT_EQ(qelVtkMeshIO::supportedFileExtension, "(vtp64, vtp, vtk or vtb file)");
}

// Extensions are matched exactly; anything else is refused before a file is touched.
TEST(VtkMeshIO, UnknownExtensionsAreRefused)
{
  TemporaryDirectory dir;
  for (const char * name : { "tracts.VTP", "tracts.vtp.gz", "tracts.nrrd", "tracts", "tracts.obj" })
  {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    const std::string refusal = "ERROR. Don't know how to read <" + path + ">.\n";

    bool written = true;
    EXPECT_EQ(Write(TriangleStrip(), path, written), refusal);
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(path));

    WriteText(path, "# vtk DataFile Version 4.2\n");
    vtkSmartPointer<vtkPolyData> mesh;
    EXPECT_EQ(Read(path, mesh),
              refusal + "Reading model failed. Type returned not vtkPolyData or vtkUnstructuredGrid.\n");
    EXPECT_EQ(mesh, nullptr);
  }
}

TEST(VtkMeshIO, DatabaseFilesAreNotRead)
{
  TemporaryDirectory dir;
  const std::string  path = dir.File("mesh.sql");
  bool               written = false;
  EXPECT_EQ(Write(TriangleStrip(), path, written), "");
  ASSERT_TRUE(written);
  vtkSmartPointer<vtkPolyData> mesh;
  EXPECT_EQ(Read(path, mesh), "ERROR. Don't know how to read <" + path +
                                ">.\nReading model failed. Type returned not vtkPolyData or vtkUnstructuredGrid.\n");
  EXPECT_EQ(mesh, nullptr);
}

// Missing, damaged and foreign files give no mesh, whatever the toolkit's
// reader makes of them (the legacy reader crashes on a cut cell list and
// returns garbage points from a cut binary point list).
TEST(VtkMeshIO, UnreadableFilesGiveNoMesh)
{
  TemporaryDirectory dir;
  WriteCut<vtkPolyDataWriter>(dir.File("cells_cut.vtk"), "POLYGONS", 40);
  WriteCut<vtkPolyDataWriter>(dir.File("points_cut.vtb"), "POINTS", 60, true);
  WriteCut<vtkPolyDataWriter>(dir.File("cells_cut.vtb"), "POLYGONS", 60, true);
  WriteCut<vtkXMLPolyDataWriter>(dir.File("cut.vtp"), "<Polys>", 10);
  WriteText(dir.File("text.stl"), "not a mesh\n");
  WriteText(dir.File("text.vtp64"), "not a mesh\n");
  WriteText(dir.File("text.vtk"), "not a mesh\n");
  WriteText(dir.File("empty.pvtp"), "");
  std::filesystem::create_directory(dir.File("folder.vtp"));

  for (const char * name : { "cells_cut.vtk", "points_cut.vtb", "cells_cut.vtb", "cut.vtp", "text.stl", "text.vtp64",
                             "text.vtk", "empty.pvtp", "folder.vtp", "missing.vtp", "missing.vtp64", "missing.pvtp",
                             "missing.vtk", "missing.vtb", "missing.stl" })
  {
    SCOPED_TRACE(name);
    vtkSmartPointer<vtkPolyData> mesh;
    EXPECT_EQ(Read(dir.File(name), mesh), "Reading model failed.\n");
    EXPECT_EQ(mesh, nullptr);
  }
}

// A path below a plain file cannot be created, whatever the format.
TEST(VtkMeshIO, UnwritableFilesAreReported)
{
  TemporaryDirectory dir;
  WriteText(dir.File("plain"), "");
  for (const char * ext : { "vtp", "vtp64", "pvtp", "vtk", "vtb", "stl", "sql" })
  {
    SCOPED_TRACE(ext);
    bool              written = true;
    const std::string output = Write(TriangleStrip(), dir.File("plain/mesh.") + ext, written);
    EXPECT_FALSE(written);
    const std::string announced = std::string(ext) == "pvtp" ? "  PVTP: writes 1 pieces\n" : "";
    EXPECT_EQ(output, announced + "Writing model failed.\n");
  }
  bool written = true;
  EXPECT_EQ(Write(nullptr, dir.File("none.vtp"), written), "Writing model failed.\n");
  EXPECT_FALSE(written);
}

// Polylines on single-precision points (tract files) are written straight
// from the mesh's arrays; the files are byte for byte those of the toolkit's
// legacy writer, ASCII and binary, with either storage of the cell array.
TEST(VtkMeshIO, LegacyPolyLinesAsTheToolkitWritesThem)
{
  struct Case
  {
    const char *                  name;
    std::vector<std::vector<int>> cells; // point numbers of each line
    vtkIdType                     points;
  };
  const Case cases[] = {
    { "empty", {}, 0 },
    { "points without lines", {}, 5 },
    { "nine values", { { 0, 1, 2 } }, 3 },
    { "two lines", { { 0, 1 }, { 2, 3, 4, 5 } }, 6 },
    { "many lines", {}, 2000 },
  };
  TemporaryDirectory dir;
  for (const Case & c : cases)
  {
    for (bool storage64 : { false, true })
    {
      auto points = vtkSmartPointer<vtkPoints>::New();
      points->SetDataTypeToFloat();
      for (vtkIdType i = 0; i < c.points; ++i)
      {
        // Values of every kind the ASCII form prints: tiny, huge, negative,
        // negative zero, not a number, infinite.
        const double special[] = { 1e-30, 3.4e38, -0.0, std::nan(""), -HUGE_VAL, 123456.789 };
        points->InsertNextPoint(i % 97 == 5 ? special[(i / 97) % 6] : 0.37 * i, -std::sin(0.01 * i), 1.0 / (i + 1));
      }
      auto lines = vtkSmartPointer<vtkCellArray>::New();
      if (storage64)
      {
        lines->Use64BitStorage();
      }
      else
      {
        lines->Use32BitStorage();
      }
      std::vector<std::vector<int>> cells = c.cells;
      // "many lines": lines of 2 to 24 points through all points.
      for (vtkIdType first = 0; cells.empty() && c.points >= 100 && first < c.points;)
      {
        const vtkIdType  n = std::min<vtkIdType>(c.points - first, 2 + first % 23);
        std::vector<int> ids(n);
        std::iota(ids.begin(), ids.end(), static_cast<int>(first));
        first += n;
        cells.push_back(ids);
      }
      for (const auto & ids : cells)
      {
        lines->InsertNextCell(static_cast<vtkIdType>(ids.size()));
        for (int id : ids)
        {
          lines->InsertCellPoint(id);
        }
      }
      auto mesh = vtkSmartPointer<vtkPolyData>::New();
      mesh->SetPoints(points);
      mesh->SetLines(lines);
      for (bool binary : { false, true })
      {
        SCOPED_TRACE(std::string(c.name) + (storage64 ? ", 64-bit ids" : ", 32-bit ids") +
                     (binary ? ", binary" : ", ASCII"));
        const std::string ours = dir.File(binary ? "ours.vtb" : "ours.vtk");
        const std::string theirs = dir.File("theirs.vtk");
        ASSERT_TRUE(qelVtkMeshIO::WriteMesh(mesh, ours));
        vtkNew<vtkPolyDataWriter> writer;
        writer->SetFileName(theirs.c_str());
        writer->SetInputData(mesh);
        writer->SetFileVersion(vtkDataWriter::VTK_LEGACY_READER_VERSION_4_2);
        binary ? writer->SetFileTypeToBinary() : writer->SetFileTypeToASCII();
        ASSERT_TRUE(writer->Write());
        EXPECT_EQ(FileText(ours), FileText(theirs));
      }
    }
  }
}

// Pieces are announced as ceil(points / 500), at least one; every point
// comes back, those of a vertex cell and those of no cell alike.
TEST(VtkMeshIO, PiecesOfParallelFiles)
{
  struct Case
  {
    vtkIdType points;
    bool      withVertices;
    int       announced;
  };
  TemporaryDirectory dir;
  for (const Case & c :
       { Case{ 1, true, 1 }, Case{ 1000, true, 2 }, Case{ 1001, true, 3 }, Case{ 1001, false, 3 }, Case{ 0, true, 1 } })
  {
    SCOPED_TRACE(testing::Message() << c.points << " points, vertices " << c.withVertices);
    const std::string path = dir.File("cloud" + std::to_string(c.points) + (c.withVertices ? "v" : "") + ".pvtp");
    auto              cloud = PointCloud(c.points, c.withVertices);
    bool              written = false;
    EXPECT_EQ(Write(cloud, path, written), "  PVTP: writes " + std::to_string(c.announced) + " pieces\n");
    ASSERT_TRUE(written);

    vtkSmartPointer<vtkPolyData> mesh;
    EXPECT_EQ(Read(path, mesh), "");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumberOfPoints(), c.points);
    EXPECT_EQ(mesh->GetNumberOfVerts(), c.withVertices ? c.points : 0);
  }
}

} // namespace
