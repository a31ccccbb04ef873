#include "qelVtkMeshIO.h"

#include "qelFileName.h"

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkDataSetSurfaceFilter.h>
#include <vtkExecutive.h>
#include <vtkFieldData.h>
#include <vtkGenericDataObjectReader.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkOBBDicer.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSQLQuery.h>
#include <vtkSQLiteDatabase.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkTriangleFilter.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>
#include <vtkXMLGenericDataObjectReader.h>
#include <vtkXMLPPolyDataWriter.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <vector>

std::string qelVtkMeshIO::supportedFileExtension = "(vtp64, vtp, vtk or vtb file)";

namespace
{

// Mesh files are read and written one at a time: the error watch below
// replaces the toolkit's process-wide output window while it runs.
std::mutex meshIOMutex;

/** The toolkit's standard output window, counting the errors and warnings
 *  it shows. */
class CountingOutputWindow : public vtkOutputWindow
{
public:
  static CountingOutputWindow *
  New();
  vtkTypeMacro(CountingOutputWindow, vtkOutputWindow);

  int
  GetNumberOfProblems() const
  {
    return m_Problems;
  }

  void
  DisplayErrorText(const char * text) override
  {
    ++m_Problems;
    Superclass::DisplayErrorText(text);
  }
  void
  DisplayWarningText(const char * text) override
  {
    ++m_Problems;
    Superclass::DisplayWarningText(text);
  }
  void
  DisplayGenericWarningText(const char * text) override
  {
    ++m_Problems;
    Superclass::DisplayGenericWarningText(text);
  }

private:
  int m_Problems{ 0 };
};
vtkStandardNewMacro(CountingOutputWindow);

/** While it lives, notes every error or warning the toolkit reports; the
 *  messages are shown as the toolkit's standard output window shows them. The
 *  toolkit's readers and writers report many failures (a file that cannot be
 *  opened, a truncated file) only as messages. */
class ToolkitErrorWatch
{
public:
  ToolkitErrorWatch()
    : m_Previous(vtkOutputWindow::GetInstance())
  {
    vtkOutputWindow::SetInstance(m_Window);
  }
  ~ToolkitErrorWatch()
  {
    vtkOutputWindow::SetInstance(m_Previous);
  }
  ToolkitErrorWatch(const ToolkitErrorWatch &) = delete;
  ToolkitErrorWatch &
  operator=(const ToolkitErrorWatch &) = delete;

  bool
  Failed() const
  {
    return m_Window->GetNumberOfProblems() > 0;
  }

private:
  vtkSmartPointer<vtkOutputWindow> m_Previous;
  vtkNew<CountingOutputWindow>     m_Window;
};

struct ReaderError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// Prints a reader's error as the toolkit would and stops the reader there:
// the legacy reader carries on after a damaged cell list and crashes. The
// pipeline's executive catches the exception and reports the request failed.
void
StopReaderOnError(vtkObject *, unsigned long, void *, void * callData)
{
  const char * text = static_cast<const char *>(callData);
  vtkOutputWindow::GetInstance()->DisplayErrorText(text ? text : "");
  throw ReaderError(text ? text : "reader error");
}

void
StopOnError(vtkAlgorithm * reader)
{
  vtkNew<vtkCallbackCommand> command;
  command->SetCallback(StopReaderOnError);
  reader->AddObserver(vtkCommand::ErrorEvent, command);
}

// The legacy reader for the data set kind named in the file's header; null
// when the header cannot be read (the toolkit has said why).
vtkSmartPointer<vtkDataReader>
MakeLegacyReader(const std::string & fileName, const ToolkitErrorWatch & watch)
{
  auto polyData = vtkSmartPointer<vtkPolyDataReader>::New();
  polyData->SetFileName(fileName.c_str());
  if (polyData->IsFilePolyData())
  {
    return polyData;
  }
  if (watch.Failed())
  {
    return nullptr;
  }
  vtkSmartPointer<vtkDataReader> other;
  if (polyData->IsFileUnstructuredGrid())
  {
    other = vtkSmartPointer<vtkUnstructuredGridReader>::New();
  }
  else
  {
    other = vtkSmartPointer<vtkGenericDataObjectReader>::New();
  }
  other->SetFileName(fileName.c_str());
  return other;
}

/** \brief Gives the pieces of a mesh diced into groups of points: piece k
 *  holds the cells whose first point lies in group k, the points they use
 *  and the unused points of group k, with their point and cell data. */
class MeshPieceSource : public vtkPolyDataAlgorithm
{
public:
  static MeshPieceSource *
  New();
  vtkTypeMacro(MeshPieceSource, vtkPolyDataAlgorithm);

  void
  SetMesh(vtkPolyData * mesh, vtkDataArray * groupIds, int numberOfPieces)
  {
    m_Mesh = mesh;
    const vtkIdType numberOfPoints = mesh->GetNumberOfPoints();
    m_PointGroup.assign(numberOfPoints, 0);
    for (vtkIdType i = 0; groupIds && i < numberOfPoints; ++i)
    {
      const auto group = static_cast<int>(groupIds->GetComponent(i, 0));
      m_PointGroup[i] = (group >= 0 && group < numberOfPieces) ? group : 0;
    }
    this->Modified();
  }

protected:
  MeshPieceSource()
  {
    this->SetNumberOfInputPorts(0);
  }

  int
  RequestInformation(vtkInformation *, vtkInformationVector **, vtkInformationVector * outputVector) override
  {
    outputVector->GetInformationObject(0)->Set(vtkAlgorithm::CAN_HANDLE_PIECE_REQUEST(), 1);
    return 1;
  }

  int
  RequestData(vtkInformation *, vtkInformationVector **, vtkInformationVector * outputVector) override
  {
    vtkInformation * info = outputVector->GetInformationObject(0);
    vtkPolyData *    piece = vtkPolyData::GetData(info);
    int              pieceNumber = 0;
    if (info->Has(vtkStreamingDemandDrivenPipeline::UPDATE_PIECE_NUMBER()))
    {
      pieceNumber = info->Get(vtkStreamingDemandDrivenPipeline::UPDATE_PIECE_NUMBER());
    }
    ExtractPiece(pieceNumber, piece);
    return 1;
  }

private:
  void
  ExtractPiece(int pieceNumber, vtkPolyData * piece) const
  {
    vtkCellArray * const cellsOfKind[4] = { m_Mesh->GetVerts(), m_Mesh->GetLines(), m_Mesh->GetPolys(),
                                            m_Mesh->GetStrips() };
    const vtkIdType      numberOfPoints = m_Mesh->GetNumberOfPoints();

    // Cells of this piece, by kind and in their order; cell ids run over the
    // vertices, then lines, polygons and strips.
    std::vector<vtkIdType> keptCells;
    std::vector<bool>      pointUsed(numberOfPoints, false);
    std::vector<bool>      pointKept(numberOfPoints, false);
    vtkIdType              cellId = 0;
    for (vtkCellArray * cells : cellsOfKind)
    {
      auto iter = vtk::TakeSmartPointer(cells->NewIterator());
      for (iter->GoToFirstCell(); !iter->IsDoneWithTraversal(); iter->GoToNextCell(), ++cellId)
      {
        vtkIdType         n;
        const vtkIdType * ids;
        iter->GetCurrentCell(n, ids);
        for (vtkIdType i = 0; i < n; ++i)
        {
          pointUsed[ids[i]] = true;
        }
        if ((n > 0 ? m_PointGroup[ids[0]] : 0) == pieceNumber)
        {
          keptCells.push_back(cellId);
          for (vtkIdType i = 0; i < n; ++i)
          {
            pointKept[ids[i]] = true;
          }
        }
      }
    }
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      if (!pointUsed[i] && m_PointGroup[i] == pieceNumber)
      {
        pointKept[i] = true;
      }
    }

    // Points in their original order.
    std::vector<vtkIdType> newId(numberOfPoints, -1);
    vtkIdType              numberKept = 0;
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      if (pointKept[i])
      {
        newId[i] = numberKept++;
      }
    }
    vtkNew<vtkPoints> points;
    points->SetDataType(m_Mesh->GetPoints() ? m_Mesh->GetPoints()->GetDataType() : VTK_FLOAT);
    points->SetNumberOfPoints(numberKept);
    vtkPointData * inPD = m_Mesh->GetPointData();
    vtkPointData * outPD = piece->GetPointData();
    outPD->CopyAllOn(vtkDataSetAttributes::COPYTUPLE);
    outPD->CopyAllocate(inPD, numberKept);
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      if (newId[i] >= 0)
      {
        points->SetPoint(newId[i], m_Mesh->GetPoint(i));
        outPD->CopyData(inPD, i, newId[i]);
      }
    }
    piece->SetPoints(points);

    // Cells with renumbered points, kind by kind.
    vtkCellData * inCD = m_Mesh->GetCellData();
    vtkCellData * outCD = piece->GetCellData();
    outCD->CopyAllOn(vtkDataSetAttributes::COPYTUPLE);
    outCD->CopyAllocate(inCD, static_cast<vtkIdType>(keptCells.size()));
    vtkSmartPointer<vtkCellArray> pieceCells[4];
    auto                          nextKept = keptCells.begin();
    vtkIdType                     newCellId = 0;
    cellId = 0;
    std::vector<vtkIdType> renumbered;
    for (int kind = 0; kind < 4; ++kind)
    {
      pieceCells[kind] = vtkSmartPointer<vtkCellArray>::New();
      auto iter = vtk::TakeSmartPointer(cellsOfKind[kind]->NewIterator());
      for (iter->GoToFirstCell(); !iter->IsDoneWithTraversal(); iter->GoToNextCell(), ++cellId)
      {
        if (nextKept == keptCells.end() || *nextKept != cellId)
        {
          continue;
        }
        ++nextKept;
        vtkIdType         n;
        const vtkIdType * ids;
        iter->GetCurrentCell(n, ids);
        renumbered.resize(n);
        std::transform(ids, ids + n, renumbered.begin(), [&](vtkIdType id) { return newId[id]; });
        pieceCells[kind]->InsertNextCell(n, renumbered.data());
        outCD->CopyData(inCD, cellId, newCellId++);
      }
    }
    piece->SetVerts(pieceCells[0]);
    piece->SetLines(pieceCells[1]);
    piece->SetPolys(pieceCells[2]);
    piece->SetStrips(pieceCells[3]);
    if (pieceNumber == 0)
    {
      piece->GetFieldData()->ShallowCopy(m_Mesh->GetFieldData());
    }
  }

  vtkSmartPointer<vtkPolyData> m_Mesh;
  std::vector<int>             m_PointGroup;
};
vtkStandardNewMacro(MeshPieceSource);

bool
WriteXML(vtkPolyData * mesh, const std::string & fileName, bool header64)
{
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetFileName(fileName.c_str());
  writer->SetInputData(mesh);
  if (header64)
  {
    writer->SetHeaderTypeToUInt64();
    writer->EncodeAppendedDataOff();
    writer->SetBlockSize(4194304);
  }
  else
  {
    writer->SetHeaderTypeToUInt32();
  }
  writer->SetDataModeToBinary();
  // Write() reports success even when the file could not be opened.
  return writer->Write() && writer->GetErrorCode() == 0;
}

bool
WriteLegacy(vtkPolyData * mesh, const std::string & fileName, bool binary)
{
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetFileName(fileName.c_str());
  writer->SetInputData(mesh);
  // Version 5.1, the default, is refused by many other readers.
  writer->SetFileVersion(vtkDataWriter::VTK_LEGACY_READER_VERSION_4_2);
  if (binary)
  {
    writer->SetFileTypeToBinary();
  }
  else
  {
    writer->SetFileTypeToASCII();
  }
  return writer->Write() && writer->GetErrorCode() == 0;
}

bool
WriteSTL(vtkPolyData * mesh, const std::string & fileName)
{
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(mesh);
  vtkNew<vtkSTLWriter> writer;
  writer->SetInputConnection(triangles->GetOutputPort());
  writer->SetFileName(fileName.c_str());
  writer->SetFileTypeToBinary();
  return writer->Write() && writer->GetErrorCode() == 0;
}

bool
WriteParallelXML(vtkPolyData * mesh, const std::string & fileName)
{
  const vtkIdType numberOfPoints = mesh->GetNumberOfPoints();
  // An empty mesh still makes one (empty) piece.
  const vtkIdType requested = std::max<vtkIdType>(1, (numberOfPoints + 499) / 500);
  std::cout << "  PVTP: writes " << requested << " pieces" << std::endl;

  int                           pieces = 1;
  vtkSmartPointer<vtkDataArray> groupIds;
  if (numberOfPoints > 0)
  {
    vtkNew<vtkOBBDicer> dicer;
    dicer->SetInputData(mesh);
    dicer->SetDiceModeToSpecifiedNumberOfPieces();
    dicer->SetNumberOfPieces(static_cast<int>(std::min<vtkIdType>(requested, VTK_SHORT_MAX)));
    dicer->FieldDataOn();
    dicer->Update();
    pieces = std::max(1, dicer->GetNumberOfActualPieces());
    groupIds = dicer->GetOutput()->GetPointData()->GetArray("vtkOBBDicer_GroupIds");
  }

  // The writer reports no error when the summary file cannot be made.
  {
    std::ofstream probe(fileName, std::ios::app);
    if (!probe)
    {
      return false;
    }
  }

  vtkNew<MeshPieceSource> source;
  source->SetMesh(mesh, groupIds, pieces);
  vtkNew<vtkXMLPPolyDataWriter> writer;
  writer->SetInputConnection(source->GetOutputPort());
  writer->SetFileName(fileName.c_str());
  writer->SetNumberOfPieces(pieces);
  writer->SetStartPiece(0);
  writer->SetEndPiece(pieces - 1);
  writer->SetDataModeToBinary();
  return writer->Write() && writer->GetErrorCode() == 0;
}

/** The mesh stored exactly as one row of the table "Mesh": column "format"
 *  holds "vtp" and column "mesh" the mesh as an XML poly-data document (with
 *  its binary arrays inline, base64 encoded). An existing file is replaced. */
bool
WriteSQLite(vtkPolyData * mesh, const std::string & fileName)
{
  vtkNew<vtkXMLPolyDataWriter> document;
  document->SetInputData(mesh);
  document->WriteToOutputStringOn();
  document->SetHeaderTypeToUInt64();
  document->SetDataModeToBinary();
  if (!document->Write() || document->GetErrorCode() != 0)
  {
    return false;
  }
  const std::string text = document->GetOutputString();

  vtkNew<vtkSQLiteDatabase> database;
  database->SetDatabaseFileName(fileName.c_str());
  if (!database->Open("", vtkSQLiteDatabase::CREATE_OR_CLEAR))
  {
    return false;
  }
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

vtkPolyData *
Read(const std::string & fileName, const std::string & extension)
{
  const bool xml = extension == "vtp" || extension == "vtp64" || extension == "pvtp";
  const bool legacy = extension == "vtk" || extension == "vtb";
  if (!xml && !legacy && extension != "stl")
  {
    std::cout << "ERROR. Don't know how to read <" << fileName << ">." << std::endl;
    std::cout << "Reading model failed. Type returned not vtkPolyData or vtkUnstructuredGrid." << std::endl;
    return nullptr;
  }

  ToolkitErrorWatch             watch;
  vtkSmartPointer<vtkAlgorithm> reader;
  if (xml)
  {
    auto xmlReader = vtkSmartPointer<vtkXMLGenericDataObjectReader>::New();
    xmlReader->SetFileName(fileName.c_str());
    reader = xmlReader;
  }
  else if (legacy)
  {
    reader = MakeLegacyReader(fileName, watch);
  }
  else
  {
    auto stl = vtkSmartPointer<vtkSTLReader>::New();
    stl->SetFileName(fileName.c_str());
    reader = stl;
  }
  bool read = false;
  if (reader)
  {
    StopOnError(reader);
    read = reader->GetExecutive()->Update() != 0 && !watch.Failed() && reader->GetErrorCode() == 0;
  }
  if (!read)
  {
    std::cout << "Reading model failed." << std::endl;
    return nullptr;
  }

  vtkDataObject * output = reader->GetOutputDataObject(0);
  if (auto * polyData = vtkPolyData::SafeDownCast(output))
  {
    polyData->Register(nullptr);
    return polyData;
  }
  if (vtkUnstructuredGrid::SafeDownCast(output))
  {
    vtkNew<vtkDataSetSurfaceFilter> surface;
    surface->SetInputData(output);
    surface->Update();
    vtkPolyData * polyData = surface->GetOutput();
    polyData->Register(nullptr);
    return polyData;
  }
  std::cout << "Reading model failed. Type returned not vtkPolyData or vtkUnstructuredGrid." << std::endl;
  return nullptr;
}

bool
Write(vtkPolyData * mesh, const std::string & fileName, const std::string & extension)
{
  if (extension == "vtp" || extension == "vtp64")
  {
    return WriteXML(mesh, fileName, extension == "vtp64");
  }
  if (extension == "vtk" || extension == "vtb")
  {
    return WriteLegacy(mesh, fileName, extension == "vtb");
  }
  if (extension == "stl")
  {
    return WriteSTL(mesh, fileName);
  }
  if (extension == "pvtp")
  {
    return WriteParallelXML(mesh, fileName);
  }
  return WriteSQLite(mesh, fileName);
}

} // namespace

vtkPolyData *
qelVtkMeshIO::ReadMesh(const std::string & fileName)
{
  std::lock_guard<std::mutex> lock(meshIOMutex);
  try
  {
    const qel::FileName name(fileName);
    return Read(fileName, name.getExtension());
  }
  catch (...)
  {
    std::cout << "Reading model failed." << std::endl;
    return nullptr;
  }
}

bool
qelVtkMeshIO::WriteMesh(vtkPolyData * mesh, const std::string & fileName, bool)
{
  std::lock_guard<std::mutex> lock(meshIOMutex);
  if (!CanWriteMesh(fileName))
  {
    std::cout << "ERROR. Don't know how to read <" << fileName << ">." << std::endl;
    return false;
  }
  try
  {
    ToolkitErrorWatch watch;
    if (mesh != nullptr && Write(mesh, fileName, qel::FileName(fileName).getExtension()) && !watch.Failed())
    {
      return true;
    }
  }
  catch (...)
  {
  }
  std::cout << "Writing model failed." << std::endl;
  return false;
}

bool
qelVtkMeshIO::CanWriteMesh(const std::string & fileName)
{
  const std::string extension = qel::FileName(fileName).getExtension();
  return extension == "vtp" || extension == "vtp64" || extension == "pvtp" || extension == "vtk" ||
         extension == "vtb" || extension == "stl" || extension == "sql";
}
