#include "qelTestUtils.h"
#include "qelTractFileWriter.h"
#include "qelVtkMeshIO.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{

using qel::testing::TemporaryDirectory;

struct TractMesh
{
  std::vector<double>                 Points; // x y z of each point
  std::vector<std::vector<vtkIdType>> Lines;
  std::vector<vtkIdType>              Vertices;
};

// The mesh as the tract programs hand it to qelVtkMeshIO::WriteMesh: points
// of one type, lines in 32- or 64-bit storage, vertices in ITK's
// default storage.
vtkSmartPointer<vtkPolyData>
ToPolyData(const TractMesh & tracts, int pointType, bool lines32)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataType(pointType);
  for (std::size_t i = 0; i < tracts.Points.size(); i += 3)
  {
    points->InsertNextPoint(tracts.Points[i], tracts.Points[i + 1], tracts.Points[i + 2]);
  }
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  lines32 ? lines->Use32BitStorage() : lines->Use64BitStorage();
  for (const auto & line : tracts.Lines)
  {
    lines->InsertNextCell(static_cast<vtkIdType>(line.size()), line.data());
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(points);
  mesh->SetLines(lines);
  if (!tracts.Vertices.empty())
  {
    auto vertices = vtkSmartPointer<vtkCellArray>::New();
    for (vtkIdType id : tracts.Vertices)
    {
      vertices->InsertNextCell(1, &id);
    }
    mesh->SetVerts(vertices);
  }
  return mesh;
}

// Streamlines of 2 to `longest` points through `n` points, one after the
// other; every seventh line a run of ids out of order.
TractMesh
Streamlines(vtkIdType n, vtkIdType longest, unsigned int seed)
{
  std::mt19937                           random(seed);
  std::uniform_real_distribution<double> coordinate(-120.0, 120.0);
  TractMesh                              tracts;
  for (vtkIdType i = 0; i < 3 * n; ++i)
  {
    tracts.Points.push_back(coordinate(random));
  }
  for (vtkIdType first = 0; first < n;)
  {
    // Lines of one point are no polylines: the last takes what is left.
    vtkIdType length = std::min<vtkIdType>(n - first, 2 + static_cast<vtkIdType>(random() % longest));
    length = n - first - length == 1 ? length + 1 : length;
    std::vector<vtkIdType> ids;
    for (vtkIdType j = 0; j < length; ++j)
    {
      ids.push_back(first + j);
    }
    if (tracts.Lines.size() % 7 == 3 && length > 2)
    {
      std::swap(ids[0], ids[length - 1]);
    }
    tracts.Lines.push_back(ids);
    first += length;
  }
  return tracts;
}

TEST(TractFileWriter, WritesWhatTheMeshWriterWrites)
{
  struct Case
  {
    const char * name;
    TractMesh    tracts;
  };
  TractMesh withVertices = Streamlines(40, 9, 2);
  withVertices.Vertices = { 3, 0, 39 };
  TractMesh pointsOnly = Streamlines(5, 3, 3);
  pointsOnly.Lines.clear();
  // 8192 points of 12 bytes: three whole blocks of the XML form; 30000
  // points of doubles: several blocks and a partial one.
  const Case cases[] = {
    { "empty", TractMesh() },
    { "points without lines", pointsOnly },
    { "one line", Streamlines(3, 2, 1) },
    { "lines and vertices", withVertices },
    { "whole blocks", Streamlines(8192, 200, 5) },
    { "many blocks", Streamlines(30000, 300, 6) },
  };
  TemporaryDirectory dir;
  for (const Case & c : cases)
  {
    for (const int pointType : { VTK_FLOAT, VTK_DOUBLE })
    {
      for (const bool lines32 : { false, true })
      {
        const auto mesh = ToPolyData(c.tracts, pointType, lines32);
        for (const char * extension : { "vtk", "vtb", "vtp", "vtp64" })
        {
          SCOPED_TRACE(std::string(c.name) + (pointType == VTK_FLOAT ? ", float" : ", double") +
                       (lines32 ? ", 32-bit lines, ." : ", 64-bit lines, .") + extension);
          const std::string theirs = dir.File(std::string("theirs.") + extension);
          const std::string ours = dir.File(std::string("ours.") + extension);
          ASSERT_TRUE(qelVtkMeshIO::WriteMesh(mesh, theirs));
          // Points read back or written only (encoded as they come).
          for (const auto access :
               { qel::TractFileWriter::PointAccess::ReadBack, qel::TractFileWriter::PointAccess::WriteOnly })
          {
            using LineIds = qel::TractFileWriter::LineIdType;
            qel::TractFileWriter writer(ours, pointType, lines32 ? LineIds::Int32WhileTheyFit : LineIds::Int64, access);
            // Points in two parts, as they come.
            const std::size_t half = c.tracts.Points.size() / 6;
            writer.AddPoints(c.tracts.Points.data(), half);
            writer.AddPoints(c.tracts.Points.data() + 3 * half, c.tracts.Points.size() / 3 - half);
            for (vtkIdType id : c.tracts.Vertices)
            {
              writer.AddVertex(id);
            }
            for (const auto & line : c.tracts.Lines)
            {
              writer.AddLine(line.data(), static_cast<vtkIdType>(line.size()));
            }
            ASSERT_TRUE(writer.Commit());
            EXPECT_EQ(qel::testing::ReadFile(ours), qel::testing::ReadFile(theirs));
          }
        }
      }
    }
  }
}

} // namespace
