// Reads legacy poly-data files with the bulk reader of the mesh library and
// with VTK's own legacy reader, and tells every difference between
// the two meshes: points, cells, and every point, cell and field array with
// its name, type, values and attribute role.
//
//   qelLegacyReaderCheckTool [--slow] file...
//   qelLegacyReaderCheckTool --agree verdict.txt file...
//
// Each file must be taken by the bulk reader and give VTK's mesh;
// with --slow, the files that follow must be left to VTK's reader
// (the bulk reader gives nothing for them). Exit status 1 at any difference.
//
// With --agree (for damaged files), a file the bulk reader declines is fine;
// one it takes must pass the damaged-file checks made before VTK's
// reader, be read by that reader without error, and give its mesh. The
// verdict file holds "agreed" when all files pass, the differences
// otherwise; the status is 0 either way.
#include "qelCommandLine.h"
#include "qelLegacyPolyDataReader.h"
#include "qelMeshFileCheck.h"

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <fstream>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace
{

std::string
text(const char * value)
{
  return value != nullptr ? std::string("'") + value + "'" : std::string("(none)");
}

// Differences between two arrays, each line starting with `what`.
void
CompareArrays(vtkAbstractArray * ours, vtkAbstractArray * theirs, const std::string & what, std::ostream & out)
{
  if (ours == nullptr || theirs == nullptr)
  {
    if (ours != theirs)
    {
      out << what << ": present in one mesh only\n";
    }
    return;
  }
  if (std::strcmp(ours->GetClassName(), theirs->GetClassName()) != 0)
  {
    out << what << ": class " << ours->GetClassName() << ", not " << theirs->GetClassName() << "\n";
    return;
  }
  if (text(ours->GetName()) != text(theirs->GetName()))
  {
    out << what << ": name " << text(ours->GetName()) << ", not " << text(theirs->GetName()) << "\n";
  }
  if (ours->GetNumberOfComponents() != theirs->GetNumberOfComponents() ||
      ours->GetNumberOfTuples() != theirs->GetNumberOfTuples())
  {
    out << what << ": " << ours->GetNumberOfTuples() << " x " << ours->GetNumberOfComponents() << " values, not "
        << theirs->GetNumberOfTuples() << " x " << theirs->GetNumberOfComponents() << "\n";
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(ours->GetNumberOfValues()) * ours->GetDataTypeSize();
  if (bytes > 0 && std::memcmp(ours->GetVoidPointer(0), theirs->GetVoidPointer(0), bytes) != 0)
  {
    out << what << ": the values differ\n";
  }
  auto * ourData = vtkDataArray::SafeDownCast(ours);
  auto * theirData = vtkDataArray::SafeDownCast(theirs);
  if (ourData != nullptr && theirData != nullptr &&
      (ourData->GetLookupTable() != nullptr) != (theirData->GetLookupTable() != nullptr))
  {
    out << what << ": a lookup table in one mesh only\n";
  }
}

void
CompareFields(vtkFieldData * ours, vtkFieldData * theirs, const std::string & what, std::ostream & out)
{
  if (ours->GetNumberOfArrays() != theirs->GetNumberOfArrays())
  {
    out << what << ": " << ours->GetNumberOfArrays() << " arrays, not " << theirs->GetNumberOfArrays() << "\n";
    return;
  }
  for (int i = 0; i < ours->GetNumberOfArrays(); ++i)
  {
    CompareArrays(ours->GetAbstractArray(i), theirs->GetAbstractArray(i), what + " array " + std::to_string(i), out);
  }
  auto * ourAttributes = vtkDataSetAttributes::SafeDownCast(ours);
  auto * theirAttributes = vtkDataSetAttributes::SafeDownCast(theirs);
  if (ourAttributes != nullptr && theirAttributes != nullptr)
  {
    int ourRoles[vtkDataSetAttributes::NUM_ATTRIBUTES];
    int theirRoles[vtkDataSetAttributes::NUM_ATTRIBUTES];
    ourAttributes->GetAttributeIndices(ourRoles);
    theirAttributes->GetAttributeIndices(theirRoles);
    for (int role = 0; role < vtkDataSetAttributes::NUM_ATTRIBUTES; ++role)
    {
      if (ourRoles[role] != theirRoles[role])
      {
        out << what << ": the " << vtkDataSetAttributes::GetAttributeTypeAsString(role) << " are array "
            << ourRoles[role] << ", not " << theirRoles[role] << "\n";
      }
    }
  }
}

std::string
Differences(vtkPolyData * ours, vtkPolyData * theirs)
{
  std::ostringstream out;
  CompareArrays(ours->GetPoints() ? ours->GetPoints()->GetData() : nullptr,
                theirs->GetPoints() ? theirs->GetPoints()->GetData() : nullptr, "points", out);
  const char *   kinds[] = { "vertices", "lines", "polygons", "strips" };
  vtkCellArray * ourCells[] = { ours->GetVerts(), ours->GetLines(), ours->GetPolys(), ours->GetStrips() };
  vtkCellArray * theirCells[] = { theirs->GetVerts(), theirs->GetLines(), theirs->GetPolys(), theirs->GetStrips() };
  for (int k = 0; k < 4; ++k)
  {
    if (ourCells[k]->IsStorage64Bit() != theirCells[k]->IsStorage64Bit())
    {
      out << kinds[k] << ": other storage\n";
      continue;
    }
    CompareArrays(ourCells[k]->GetOffsetsArray(), theirCells[k]->GetOffsetsArray(), std::string(kinds[k]) + " offsets",
                  out);
    CompareArrays(ourCells[k]->GetConnectivityArray(), theirCells[k]->GetConnectivityArray(),
                  std::string(kinds[k]) + " connectivity", out);
  }
  CompareFields(ours->GetPointData(), theirs->GetPointData(), "point data", out);
  CompareFields(ours->GetCellData(), theirs->GetCellData(), "cell data", out);
  CompareFields(ours->GetFieldData(), theirs->GetFieldData(), "field data", out);
  return out.str();
}

} // namespace

// Why the bulk reader's mesh of a (possibly damaged) file is not the one the
// library would read the slow way; empty when it declines the file or agrees.
std::string
Disagreement(const std::string & file)
{
  vtkSmartPointer<vtkPolyData> ours = qel::ReadLegacyPolyData(file);
  if (ours == nullptr)
  {
    return std::string();
  }
  std::string reason;
  if (qel::CheckLegacyMeshFile(file, reason) != qel::LegacyMeshKind::PolyData)
  {
    return file + ": read in bulk, though the checks refuse it (" + reason + ")\n";
  }
  int                        errors = 0;
  vtkNew<vtkCallbackCommand> count;
  count->SetClientData(&errors);
  count->SetCallback([](vtkObject *, unsigned long, void * data, void *) { ++*static_cast<int *>(data); });
  vtkNew<vtkPolyDataReader> reader;
  reader->AddObserver(vtkCommand::ErrorEvent, count);
  reader->AddObserver(vtkCommand::WarningEvent, count);
  reader->SetFileName(file.c_str());
  reader->Update();
  if (errors > 0 || reader->GetErrorCode() != 0)
  {
    return file + ": read in bulk, though the toolkit's reader reports an error\n";
  }
  const std::string differences = Differences(ours, reader->GetOutput());
  return differences.empty() ? differences : file + ":\n" + differences;
}

int
main(int argc, char ** argv)
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "file... [--slow file...] | --agree verdict.txt file...",
                   "Reads legacy poly-data files with the mesh library's bulk reader and with\n"
                   "VTK's legacy reader and prints every difference between the two meshes:\n"
                   "points, cells, and each point, cell and field array (name, type, values,\n"
                   "attribute role). Ends with status 1 at any difference.\n"
                   "\n"
                   "  file...              files the bulk reader must take and read as VTK does\n"
                   "  --slow file...       files after it must be left to VTK's reader\n"
                   "  --agree verdict.txt  damaged files: one the bulk reader declines is fine,\n"
                   "                       one it takes must pass the checks and read as VTK\n"
                   "                       does; the verdict file holds \"agreed\" or the\n"
                   "                       differences, and the status is 0 either way\n");
    return 0;
  }
  if (argc > 2 && std::string(argv[1]) == "--agree")
  {
    std::string verdict;
    for (int i = 3; i < argc; ++i)
    {
      verdict += Disagreement(argv[i]);
    }
    std::ofstream(argv[2]) << (verdict.empty() ? "agreed\n" : verdict);
    std::cout << (verdict.empty() ? "agreed\n" : verdict);
    return 0;
  }
  bool slow = false;
  int  status = 0;
  for (int i = 1; i < argc; ++i)
  {
    const std::string file = argv[i];
    if (file == "--slow")
    {
      slow = true;
      continue;
    }
    vtkSmartPointer<vtkPolyData> ours = qel::ReadLegacyPolyData(file);
    vtkNew<vtkPolyDataReader>    reader;
    reader->SetFileName(file.c_str());
    reader->Update();
    if (slow)
    {
      if (ours != nullptr)
      {
        std::cout << file << ": read in bulk, though it should be left to the toolkit's reader\n";
        status = 1;
      }
      continue;
    }
    if (ours == nullptr)
    {
      std::cout << file << ": not read in bulk\n";
      status = 1;
      continue;
    }
    const std::string differences = Differences(ours, reader->GetOutput());
    if (!differences.empty())
    {
      std::cout << file << ":\n" << differences;
      status = 1;
    }
  }
  return status;
}
