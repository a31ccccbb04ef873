/*
 * Writes meshes as STL files or SQLite databases and hands out STL readers, building a fresh VTK
 * pipeline for each call. Both writers reduce VTK's status to an int, 0 on failure.
 */
#include "qelMeshFormats.h"

#include <vtkNew.h>
#include <vtkSQLQuery.h>
#include <vtkSQLiteDatabase.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkTriangleFilter.h>
#include <vtkXMLPolyDataWriter.h>

#include <string>

vtkAbstractPolyDataReader *
qelNewSTLReader()
{
  return vtkSTLReader::New();
}

int
qelWriteSTLMesh(vtkPolyData * mesh, const char * fileName)
{
  // STL stores only triangles, so larger polygons and strips are split first: a quad goes out as
  // two triangles.
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(mesh);
  vtkNew<vtkSTLWriter> writer;
  writer->SetInputConnection(triangles->GetOutputPort());
  writer->SetFileName(fileName);
  writer->SetFileTypeToBinary();
  return writer->Write() && writer->GetErrorCode() == 0;
}

int
qelWriteSQLiteMesh(vtkPolyData * mesh, const char * fileName)
{
  vtkNew<vtkXMLPolyDataWriter> document;
  document->SetInputData(mesh);
  document->WriteToOutputStringOn();
  document->SetHeaderTypeToUInt64();
  document->SetDataModeToBinary();
  if (!document->Write() || document->GetErrorCode() != 0)
  {
    return 0;
  }
  const std::string text = document->GetOutputString();

  // The document is complete in memory before this point because CREATE_OR_CLEAR wipes an existing
  // file; a mesh that fails to serialize leaves the old file alone.
  vtkNew<vtkSQLiteDatabase> database;
  database->SetDatabaseFileName(fileName);
  if (!database->Open("", vtkSQLiteDatabase::CREATE_OR_CLEAR))
  {
    return 0;
  }
  // The inner block releases the query before Close. The && chain stops at the first failed step,
  // so no insert is tried without its table.
  bool written = false;
  {
    // Values are bound, never pasted into the statement.
    auto query = vtk::TakeSmartPointer(database->GetQueryInstance());
    written = query->SetQuery("CREATE TABLE Mesh (format TEXT, mesh TEXT)") && query->Execute() &&
              query->SetQuery("INSERT INTO Mesh (format, mesh) VALUES (?, ?)") && query->BindParameter(0, "vtp") &&
              query->BindParameter(1, text.data(), text.size()) && query->Execute();
  }
  database->Close();
  return written;
}
