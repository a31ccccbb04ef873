/*
 * Tests reading and writing of polygon meshes through qelVtkMeshIO::ReadMesh and WriteMesh: the
 * extensions taken, the messages printed, and the files and meshes refused. Helpers build small
 * meshes in memory, write or cut files, and run both functions with stdout captured, so a test
 * compares the printed text exactly along with the result. VTK's own writers serve as the
 * reference: their files are read back, compared byte for byte, or damaged on purpose. The tests
 * share no state; those that touch files make a TemporaryDirectory of their own.
 */
#include "qelTestUtils.h"
#include "qelVtkMeshIO.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSmartPointer.h>
#include <vtkStringArray.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridWriter.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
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
  // The vertex array is attached even if it stays empty, so without vertices the mesh has points
  // that belong to no cell.
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->InsertNextPoint(0.5 * i, std::sin(0.1 * i), 1.0);
    if (withVertices)
    {
      // A cell of one point: the address of the counter serves as an id list of length 1, so cell
      // i names point i.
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
  // Each step adds the two points of one rung, at y = 0 and y = 1, so point 2i and point 2i + 1
  // share x and z; 21 rungs give 42 points.
  for (vtkIdType i = 0; i < 21; ++i)
  {
    points->InsertNextPoint(i, 0, 0.25 * i);
    points->InsertNextPoint(i, 1, 0.25 * i);
  }
  // Triangle i joins points i, i + 1 and i + 2. The last i is 39, giving 39, 40, 41, so the
  // largest index in the file is 41; the XML cases of DamagedStructuresGiveNoMesh search for that
  // number and for the 42 points.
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

// Binary mode keeps each byte as stored, which the cuts and byte comparisons need. A file that
// cannot be opened gives an empty string and no error, so callers first assert that the writer
// succeeded.
std::string
FileText(const std::string & path)
{
  std::ifstream     in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, destroyed at the end of the statement: the file is flushed and closed
// before a reader opens it. An existing file is replaced.
void
WriteText(const std::string & path, const std::string & text)
{
  std::ofstream(path, std::ios::binary) << text;
}

// The first `length` bytes of a file written by VTK's own writer,
// cut `offset` bytes after the first occurrence of `marker`.
template<class TWriter>
void
WriteCut(const std::string & path, const std::string & marker, std::size_t offset, bool binary = false)
{
  const std::string whole = path + ".whole";
  auto              writer = vtkSmartPointer<TWriter>::New();
  writer->SetFileName(whole.c_str());
  writer->SetInputData(TriangleStrip());
  // Only the legacy writer is given a version and a file type here; `if constexpr` keeps these
  // calls from being compiled for the XML writer, for which `binary` has no effect.
  if constexpr (std::is_same_v<TWriter, vtkPolyDataWriter>)
  {
    // Version 4.2 stores each cell as its point count followed by its ids, right after the
    // POLYGONS line; the offsets given by the callers count on that layout.
    writer->SetFileVersion(42);
    if (binary)
    {
      writer->SetFileTypeToBinary();
    }
  }
  // A failed ASSERT leaves only this helper, not the calling test: the failure is recorded and the
  // test goes on without the cut file.
  ASSERT_EQ(writer->Write(), 1);
  const std::string text = FileText(whole);
  const std::size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << marker;
  // The offset counts from the first byte of the marker, not from its end: "<Polys>" with 10 keeps
  // the 7 bytes of the tag and 3 after it.
  WriteText(path, text.substr(0, at + offset));
}

// Take adopts the reference that ReadMesh returns, so the mesh is released with the smart pointer,
// and a null result stays null. The return value is what was printed to stdout; text on stderr is
// not part of it.
std::string
Read(const std::string & path, vtkSmartPointer<vtkPolyData> & mesh)
{
  testing::internal::CaptureStdout();
  mesh = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(path));
  return testing::internal::GetCapturedStdout();
}

// The result goes out through `written` because the return value is the captured text. Callers
// preset it to the opposite of what they expect.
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
  // In turn: a known extension in upper case, a known one followed by another, an unknown one,
  // none at all, and another mesh format.
  for (const char * name : { "tracts.VTP", "tracts.vtp.gz", "tracts.nrrd", "tracts", "tracts.obj" })
  {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    // Writing is expected to give this same text, with the word "read" in it; reading adds a
    // second line.
    const std::string refusal = "ERROR. Don't know how to read <" + path + ">.\n";

    bool written = true;
    EXPECT_EQ(Write(TriangleStrip(), path, written), refusal);
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(path));

    // The file now exists and starts like a legacy VTK file, so the refusal to read it must come
    // from its name.
    WriteText(path, "# vtk DataFile Version 4.2\n");
    vtkSmartPointer<vtkPolyData> mesh;
    EXPECT_EQ(Read(path, mesh),
              refusal + "Reading model failed. Type returned not vtkPolyData or vtkUnstructuredGrid.\n");
    EXPECT_EQ(mesh, nullptr);
  }
}

// The .sql format goes one way: writing succeeds and prints nothing, while reading the same path
// is refused with the two lines that an unknown extension gets.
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

// Missing, damaged and foreign files give no mesh, whatever VTK's
// reader makes of them (the legacy reader crashes on a cut cell list and
// returns garbage points from a cut binary point list).
TEST(VtkMeshIO, UnreadableFilesGiveNoMesh)
{
  TemporaryDirectory dir;
  // The line "POLYGONS 40 160" takes 16 bytes with its line end, so a cut at 40 leaves 24 bytes of
  // the cell list and ends inside it.
  WriteCut<vtkPolyDataWriter>(dir.File("cells_cut.vtk"), "POLYGONS", 40);
  // "POINTS 42 float" also takes 16 bytes with its line end: 44 bytes remain of the 504 that 42
  // points of three 4-byte floats need.
  WriteCut<vtkPolyDataWriter>(dir.File("points_cut.vtb"), "POINTS", 60, true);
  WriteCut<vtkPolyDataWriter>(dir.File("cells_cut.vtb"), "POLYGONS", 60, true);
  WriteCut<vtkXMLPolyDataWriter>(dir.File("cut.vtp"), "<Polys>", 10);
  WriteText(dir.File("text.stl"), "not a mesh\n");
  WriteText(dir.File("text.vtp64"), "not a mesh\n");
  WriteText(dir.File("text.vtk"), "not a mesh\n");
  WriteText(dir.File("empty.pvtp"), "");
  // A directory with a mesh extension: the path exists, but there is no file to read.
  std::filesystem::create_directory(dir.File("folder.vtp"));

  // The names starting with "missing" are never created. Each case expects the single line
  // "Reading model failed.", unlike the two lines for an extension that is not known.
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

// A path below a plain file cannot be created, whatever the format: the
// failure comes before any work (no pieces are announced).
TEST(VtkMeshIO, UnwritableFilesAreReported)
{
  TemporaryDirectory dir;
  WriteText(dir.File("plain"), "");
  for (const char * ext : { "vtp", "vtp64", "pvtp", "vtk", "vtb", "stl", "sql" })
  {
    SCOPED_TRACE(ext);
    bool              written = true;
    // "plain" is an ordinary file, so it cannot serve as the parent directory of mesh.*.
    const std::string output = Write(TriangleStrip(), dir.File("plain/mesh.") + ext, written);
    EXPECT_FALSE(written);
    EXPECT_EQ(output, "Writing model failed.\n");
  }
  bool written = true;
  // A null mesh is reported in the same way, here with a path whose directory does exist.
  EXPECT_EQ(Write(nullptr, dir.File("none.vtp"), written), "Writing model failed.\n");
  EXPECT_FALSE(written);
}

// Polylines on single-precision points (tract files) are written straight
// from the mesh's arrays; the files are byte for byte those of VTK's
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
    // The width of the ids in memory must not show in the file, so both storages are compared with
    // the toolkit's output.
    for (bool storage64 : { false, true })
    {
      auto points = vtkSmartPointer<vtkPoints>::New();
      points->SetDataTypeToFloat();
      for (vtkIdType i = 0; i < c.points; ++i)
      {
        // Values of every kind the ASCII form prints: tiny, huge, negative,
        // negative zero, many digits (meshes with points that are no
        // finite numbers are refused before writing).
        const double special[] = { 1e-30, 3.4e38, -0.0, -1.17549435e-38, 123456.789 };
        // Points 5, 102, 199, 296 and 393 take the five special values as x, and point 490 starts
        // over with the first. Cases of at most 5 points get none, and the one of 6 points gets
        // 1e-30. 3.4e38 is just below the largest float, so it stays finite in single precision.
        points->InsertNextPoint(i % 97 == 5 ? special[(i / 97) % 5] : 0.37 * i, -std::sin(0.01 * i), 1.0 / (i + 1));
      }
      auto lines = vtkSmartPointer<vtkCellArray>::New();
      // Choosing the storage erases what the array holds, so it has to come before the cells are
      // inserted.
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
        // Opens a cell of the given size; exactly that many InsertCellPoint calls must follow, or
        // the offsets and the ids no longer agree.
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
        // WriteMesh picks binary or ASCII from the extension, whereas the toolkit's writer is told
        // by a setter, so "theirs" keeps one name and is overwritten in each round.
        const std::string ours = dir.File(binary ? "ours.vtb" : "ours.vtk");
        const std::string theirs = dir.File("theirs.vtk");
        ASSERT_TRUE(qelVtkMeshIO::WriteMesh(mesh, ours));
        vtkNew<vtkPolyDataWriter> writer;
        writer->SetFileName(theirs.c_str());
        writer->SetInputData(mesh);
        // Without a fixed version, a newer toolkit would write the 5.1 layout with separate
        // offsets and connectivity, and the bytes would differ.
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
  // The counts lie around the limits: 1000 points fill two pieces exactly, 1001 need a third, and
  // 0 points still give one piece where the division alone would give none.
  for (const Case & c :
       { Case{ 1, true, 1 }, Case{ 1000, true, 2 }, Case{ 1001, true, 3 }, Case{ 1001, false, 3 }, Case{ 0, true, 1 } })
  {
    SCOPED_TRACE(testing::Message() << c.points << " points, vertices " << c.withVertices);
    // The name carries the point count and the vertex flag, so the two clouds of 1001 points do
    // not write over each other.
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

// Legacy files as VTK's own writers make them, in both versions of
// the format, with every kind of attribute: they pass the checks made before
// VTK's readers read them, and read whole.
TEST(VtkMeshIO, LegacyVariantsRead)
{
  TemporaryDirectory dir;
  auto               mesh = TriangleStrip();
  const vtkIdType    points = mesh->GetNumberOfPoints();
  // Adds a named array filled with a repeating pattern from 0 to 3 in steps of 0.5. The component
  // count is set before the tuple count, because the allocation is the product of both. The data
  // set keeps its own reference, so the array outlives the temporary vtkNew passed in.
  const auto         add =
    [](vtkDataSetAttributes * data, vtkDataArray * array, const char * name, int components, vtkIdType tuples)
  {
    array->SetName(name);
    array->SetNumberOfComponents(components);
    array->SetNumberOfTuples(tuples);
    for (vtkIdType i = 0; i < tuples * components; ++i)
    {
      array->SetComponent(i / components, static_cast<int>(i % components), 0.5 * static_cast<double>(i % 7));
    }
    data->AddArray(array);
  };
  add(mesh->GetPointData(), vtkNew<vtkFloatArray>(), "fa", 1, points);
  // Making an array active gives it an attribute role, so the writer puts it in a section of its
  // own, such as SCALARS or TENSORS. The cell arrays below are not made active and go into a FIELD
  // block, which covers that form too.
  mesh->GetPointData()->SetActiveScalars("fa");
  add(mesh->GetPointData(), vtkNew<vtkDoubleArray>(), "direction", 3, points);
  mesh->GetPointData()->SetActiveVectors("direction");
  add(mesh->GetPointData(), vtkNew<vtkFloatArray>(), "normal", 3, points);
  mesh->GetPointData()->SetActiveNormals("normal");
  add(mesh->GetPointData(), vtkNew<vtkFloatArray>(), "uv", 2, points);
  mesh->GetPointData()->SetActiveTCoords("uv");
  add(mesh->GetPointData(), vtkNew<vtkFloatArray>(), "tensor", 9, points);
  mesh->GetPointData()->SetActiveTensors("tensor");
  add(mesh->GetCellData(), vtkNew<vtkIntArray>(), "label", 1, mesh->GetNumberOfCells());
  add(mesh->GetCellData(), vtkNew<vtkUnsignedCharArray>(), "colour", 3, mesh->GetNumberOfCells());
  vtkNew<vtkStringArray> names;
  names->SetName("names");
  names->InsertNextValue("left arcuate");
  // An empty string beside one that contains a space: both must get through a format whose ASCII
  // form separates values by white space.
  names->InsertNextValue("");
  mesh->GetFieldData()->AddArray(names);

  vtkNew<vtkUnstructuredGrid> grid;
  // The grid shares the point object of the mesh. Its three cells use points 0 to 16 and have none
  // in common.
  grid->SetPoints(mesh->GetPoints());
  const vtkIdType tetra[4] = { 0, 1, 2, 3 };
  const vtkIdType hexahedron[8] = { 4, 5, 6, 7, 8, 9, 10, 11 };
  const vtkIdType polygon[5] = { 12, 13, 14, 15, 16 };
  grid->InsertNextCell(VTK_TETRA, 4, tetra);
  grid->InsertNextCell(VTK_HEXAHEDRON, 8, hexahedron);
  grid->InsertNextCell(VTK_POLYGON, 5, polygon);
  add(grid->GetCellData(), vtkNew<vtkFloatArray>(), "volume", 1, 3);

  // 42 and 51 stand for format versions 4.2 and 5.1: the first stores a count before the ids of
  // each cell, the second stores offset and connectivity arrays.
  for (const int version : { 42, 51 })
  {
    for (const bool binary : { false, true })
    {
      SCOPED_TRACE(testing::Message() << "version " << version << (binary ? " binary" : " ASCII"));
      const std::string         path = dir.File("mesh" + std::to_string(version) + (binary ? ".vtb" : ".vtk"));
      vtkNew<vtkPolyDataWriter> writer;
      writer->SetFileName(path.c_str());
      writer->SetInputData(mesh);
      writer->SetFileVersion(version);
      binary ? writer->SetFileTypeToBinary() : writer->SetFileTypeToASCII();
      ASSERT_EQ(writer->Write(), 1);
      vtkSmartPointer<vtkPolyData> back;
      EXPECT_EQ(Read(path, back), "");
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->GetNumberOfCells(), mesh->GetNumberOfCells());
      // Five point arrays (fa, direction, normal, uv, tensor) and two cell arrays (label, colour):
      // none may be lost, whether written as an attribute or as a field.
      EXPECT_EQ(back->GetPointData()->GetNumberOfArrays(), 5);
      EXPECT_EQ(back->GetCellData()->GetNumberOfArrays(), 2);
      EXPECT_NE(back->GetFieldData()->GetAbstractArray("names"), nullptr);

      const std::string gridPath = dir.File("grid" + std::to_string(version) + (binary ? ".vtb" : ".vtk"));
      vtkNew<vtkUnstructuredGridWriter> gridWriter;
      gridWriter->SetFileName(gridPath.c_str());
      gridWriter->SetInputData(grid);
      gridWriter->SetFileVersion(version);
      binary ? gridWriter->SetFileTypeToBinary() : gridWriter->SetFileTypeToASCII();
      ASSERT_EQ(gridWriter->Write(), 1);
      EXPECT_EQ(Read(gridPath, back), "");
      ASSERT_NE(back, nullptr);
      // The surface of a tetrahedron, a hexahedron and a polygon.
      EXPECT_EQ(back->GetNumberOfPolys(), 4 + 6 + 1);
    }
  }
}

// Files whose counts, sizes or indices do not fit give no mesh: VTK's
// readers would crash on them, loop for hours, or give a mesh whose cells
// name points it does not have.
TEST(VtkMeshIO, DamagedStructuresGiveNoMesh)
{
  TemporaryDirectory           dir;
  const std::string            legacy = "# vtk DataFile Version 4.2\nmesh\nASCII\nDATASET POLYDATA\n";
  // Three valid points, so in the cases that append a section to them the damage lies in that
  // section.
  const std::string            points = "POINTS 3 float\n0 0 0 1 0 0 0 1 0\n";
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(TriangleStrip());
  // ASCII mode writes the indices as readable text, which the replacement in "index.vtp" depends
  // on.
  writer->SetDataModeToAscii();
  writer->SetFileName(dir.File("strip.vtp").c_str());
  ASSERT_EQ(writer->Write(), 1);
  const std::string xml = FileText(dir.File("strip.vtp"));
  // Returns the valid XML text with the first match of `from` replaced. EXPECT is used since
  // ASSERT cannot stand in a function that returns a value; if nothing matches, the failure is
  // recorded and the text comes back undamaged.
  const auto        replaced = [&xml](const std::string & from, const std::string & to)
  {
    std::string text = xml;
    const auto  at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Each entry breaks one rule. Index 5 or -1 with 3 points; two lines announced but one stored; a
  // billion points with one given; 2 point values for 3 points; a coordinate that is nan; offsets
  // 0 3 2 that go down; cell type 10, a tetrahedron, with 3 points instead of 4. In the XML, the
  // component count exceeds a 32-bit int, the point count is negative, and the first connectivity
  // entry 0 becomes 420 where 41 is the highest valid index.
  const std::pair<const char *, std::string> cases[] = {
    { "index.vtk", legacy + points + "LINES 1 3\n2 0 5\n" },
    { "negative_index.vtk", legacy + points + "LINES 1 3\n2 0 -1\n" },
    { "cell_count.vtk", legacy + points + "LINES 2 3\n2 0 1\n" },
    { "huge_count.vtk", legacy + "POINTS 1000000000 float\n0 0 0\n" },
    { "point_data.vtk", legacy + points + "POINT_DATA 2\nSCALARS s float 1\nLOOKUP_TABLE default\n1 2\n" },
    { "nan_point.vtk", legacy + "POINTS 3 float\n0 0 0 1 nan 0 0 1 0\n" },
    { "offsets.vtk", "# vtk DataFile Version 5.1\nmesh\nASCII\nDATASET POLYDATA\n" + points +
                       "LINES 3 4\nOFFSETS vtktypeint64\n0 3 2\nCONNECTIVITY vtktypeint64\n0 1 2 0\n" },
    { "tetra_of_three.vtk", "# vtk DataFile Version 4.2\nmesh\nASCII\nDATASET UNSTRUCTURED_GRID\n" + points +
                              "CELLS 1 4\n3 0 1 2\nCELL_TYPES 1\n10\n" },
    { "components.vtp", replaced("NumberOfComponents=\"3\"", "NumberOfComponents=\"99999999999\"") },
    { "negative_points.vtp", replaced("NumberOfPoints=\"42\"", "NumberOfPoints=\"-1\"") },
    { "index.vtp", replaced("Name=\"connectivity\" format=\"ascii\" RangeMin=\"0\" RangeMax=\"41\">\n          0",
                            "Name=\"connectivity\" format=\"ascii\" RangeMin=\"0\" RangeMax=\"41\">\n          420") },
  };
  for (const auto & [name, text] : cases)
  {
    SCOPED_TRACE(name);
    WriteText(dir.File(name), text);
    vtkSmartPointer<vtkPolyData> mesh;
    EXPECT_EQ(Read(dir.File(name), mesh), "Reading model failed.\n");
    EXPECT_EQ(mesh, nullptr);
  }
}

// A mesh that its file could not hold is not written: points that are no
// numbers, and (in XML files) array names that are no text.
TEST(VtkMeshIO, MeshesFilesCannotHoldAreNotWritten)
{
  TemporaryDirectory dir;
  auto               nan = TriangleStrip();
  // One bad coordinate out of 126 is enough to refuse the whole mesh.
  nan->GetPoints()->SetPoint(3, 0, std::numeric_limits<double>::quiet_NaN(), 0);
  auto                  named = TriangleStrip();
  vtkNew<vtkFloatArray> array;
  // The byte e5 opens a three-byte sequence in UTF-8, but the letter n follows, so the name is not
  // valid text.
  array->SetName("l\xe5ngth");
  // One value per point keeps the array itself well formed, leaving its name as the only reason
  // for a refusal.
  array->SetNumberOfTuples(named->GetNumberOfPoints());
  array->FillValue(1);
  named->GetPointData()->AddArray(array);
  // The nan mesh is tried in a legacy and an XML file, the bad name in XML only. The pairs hold
  // plain pointers; `nan` and `named` own the meshes and outlive the loop.
  for (const auto & [mesh, name] :
       { std::make_pair(nan.GetPointer(), "nan.vtk"), std::make_pair(nan.GetPointer(), "nan.vtp"),
         std::make_pair(named.GetPointer(), "named.vtp") })
  {
    SCOPED_TRACE(name);
    bool written = true;
    EXPECT_EQ(Write(mesh, dir.File(name), written), "Writing model failed.\n");
    EXPECT_FALSE(written);
    // The refusal must come before the file is opened or leave nothing behind: not even an empty
    // file may remain.
    EXPECT_FALSE(std::filesystem::exists(dir.File(name)));
  }
}

} // namespace
