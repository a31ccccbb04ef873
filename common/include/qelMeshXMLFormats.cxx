// The XML mesh formats (single and parallel poly-data files) and the surface
// of an unstructured grid: the XML mesh-format library that qelVtkMeshIO
// loads on first use.

#include "qelMeshFormats.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSetAttributes.h>
#include <vtkDataSetSurfaceFilter.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkOBBDicer.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkXMLGenericDataObjectReader.h>
#include <vtkXMLPPolyDataWriter.h>
#include <vtkXMLPolyDataWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace
{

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

/** \brief An output stream buffer over a file that never fails: the first
 *  failed write is kept (later data are dropped) and told by `Close`.
 *
 *  VTK's XML writers free memory they never allocated when a write
 *  of inline binary data fails (a full disk): they must not see the failure.
 *  Seeks are supported, as the writers go back to fill in block headers. */
class CheckedFileBuffer : public std::streambuf
{
public:
  explicit CheckedFileBuffer(const std::string & path)
    : m_Buffer(1 << 16)
  {
    m_Descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_Descriptor < 0)
    {
      m_Error = errno;
    }
    setp(m_Buffer.data(), m_Buffer.data() + m_Buffer.size());
  }
  ~CheckedFileBuffer() override
  {
    Close();
  }
  CheckedFileBuffer(const CheckedFileBuffer &) = delete;
  CheckedFileBuffer &
  operator=(const CheckedFileBuffer &) = delete;

  /** Writes what is left and closes the file; the error number of the first
   *  failure, 0 when every write succeeded. */
  int
  Close()
  {
    Flush();
    if (m_Descriptor >= 0)
    {
      if (::close(m_Descriptor) != 0 && m_Error == 0)
      {
        m_Error = errno;
      }
      m_Descriptor = -1;
    }
    return m_Error;
  }

protected:
  int_type
  overflow(int_type c) override
  {
    Flush();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize
  xsputn(const char * data, std::streamsize count) override
  {
    if (count > static_cast<std::streamsize>(m_Buffer.size()))
    {
      Flush();
      Put(data, static_cast<size_t>(count));
      return count;
    }
    return std::streambuf::xsputn(data, count);
  }

  int
  sync() override
  {
    Flush();
    return 0;
  }

  pos_type
  seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override
  {
    const off_type current = m_Offset + (pptr() - pbase());
    if (offset == 0 && direction == std::ios_base::cur)
    {
      return current;
    }
    Flush();
    const off_type target = direction == std::ios_base::beg   ? offset
                            : direction == std::ios_base::cur ? current + offset
                                                              : m_End + offset;
    if (target < 0)
    {
      return pos_type(off_type(-1));
    }
    m_Offset = target;
    return target;
  }

  pos_type
  seekpos(pos_type position, std::ios_base::openmode mode) override
  {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }

private:
  void
  Flush()
  {
    Put(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(m_Buffer.data(), m_Buffer.data() + m_Buffer.size());
  }

  void
  Put(const char * data, size_t size)
  {
    off_type at = m_Offset;
    m_Offset += static_cast<off_type>(size);
    m_End = std::max(m_End, m_Offset);
    while (size > 0 && m_Error == 0)
    {
      const ssize_t n = ::pwrite(m_Descriptor, data, size, at);
      if (n < 0 && errno == EINTR)
      {
        continue;
      }
      if (n <= 0)
      {
        m_Error = n < 0 ? errno : EIO;
        return;
      }
      data += n;
      size -= static_cast<size_t>(n);
      at += n;
    }
  }

  std::vector<char> m_Buffer;
  int               m_Descriptor{ -1 };
  int               m_Error{ 0 };
  off_type          m_Offset{ 0 };
  off_type          m_End{ 0 };
};

/** Makes an XML writer write its file through a `CheckedFileBuffer`,
 *  opened when the file is named; `Finish` closes it and tells the first
 *  failed write (also to `ErrorSink`, when set, should the writer be
 *  deleted first). */
template<class TWriter>
class CheckedXMLWriter : public TWriter
{
public:
  void
  SetFileName(const char * fileName) override
  {
    Finish();
    TWriter::SetFileName(fileName);
    m_Buffer = std::make_unique<CheckedFileBuffer>(fileName != nullptr ? fileName : "");
    m_Stream = std::make_unique<std::ostream>(m_Buffer.get());
    this->Stream = m_Stream.get();
  }

  int
  Finish()
  {
    this->Stream = nullptr;
    m_Stream.reset();
    int error = 0;
    if (m_Buffer)
    {
      error = m_Buffer->Close();
      m_Buffer.reset();
    }
    if (error != 0 && ErrorSink != nullptr && *ErrorSink == 0)
    {
      *ErrorSink = error;
    }
    return error;
  }

  int * ErrorSink{ nullptr };

protected:
  ~CheckedXMLWriter() override
  {
    Finish();
  }

private:
  std::unique_ptr<CheckedFileBuffer> m_Buffer;
  std::unique_ptr<std::ostream>      m_Stream;
};

class CheckedXMLPolyDataWriter : public CheckedXMLWriter<vtkXMLPolyDataWriter>
{
public:
  static CheckedXMLPolyDataWriter *
  New();
  vtkTypeMacro(CheckedXMLPolyDataWriter, vtkXMLPolyDataWriter);
};
vtkStandardNewMacro(CheckedXMLPolyDataWriter);

/** The parallel writer, its summary and its pieces written through
 *  `CheckedFileBuffer`s; the first failure of a piece goes to `PieceError`. */
class CheckedXMLPPolyDataWriter : public CheckedXMLWriter<vtkXMLPPolyDataWriter>
{
public:
  static CheckedXMLPPolyDataWriter *
  New();
  vtkTypeMacro(CheckedXMLPPolyDataWriter, vtkXMLPPolyDataWriter);

  int PieceError{ 0 };

protected:
  vtkXMLUnstructuredDataWriter *
  CreateUnstructuredPieceWriter() override
  {
    CheckedXMLPolyDataWriter * piece = CheckedXMLPolyDataWriter::New();
    piece->SetInputConnection(this->GetInputConnection(0, 0));
    piece->ErrorSink = &PieceError;
    return piece;
  }
};
vtkStandardNewMacro(CheckedXMLPPolyDataWriter);

bool
WriteXML(vtkPolyData * mesh, const std::string & fileName, bool header64, std::string & reason)
{
  vtkNew<CheckedXMLPolyDataWriter> writer;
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
  // LZ4 instead of the default zlib: on tract files (coordinates that hardly
  // compress) zlib takes five times as long as writing the legacy binary
  // file, LZ4 about as long. Every XML reader of VTK since version 8
  // reads it.
  writer->SetCompressorTypeToLZ4();
  const bool written = writer->Write() && writer->GetErrorCode() == 0;
  const int  error = writer->Finish();
  if (error != 0)
  {
    reason = std::strerror(error);
  }
  return written && error == 0;
}

bool
WriteParallelXML(vtkPolyData * mesh, const std::string & fileName, std::string & reason)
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

  vtkNew<MeshPieceSource> source;
  source->SetMesh(mesh, groupIds, pieces);
  vtkNew<CheckedXMLPPolyDataWriter> writer;
  writer->SetInputConnection(source->GetOutputPort());
  writer->SetFileName(fileName.c_str());
  writer->SetNumberOfPieces(pieces);
  writer->SetStartPiece(0);
  writer->SetEndPiece(pieces - 1);
  writer->SetDataModeToBinary();
  const bool written = writer->Write() && writer->GetErrorCode() == 0;
  const int  summary = writer->Finish();
  const int  error = summary != 0 ? summary : writer->PieceError;
  if (error != 0)
  {
    reason = std::strerror(error);
  }
  return written && error == 0;
}

} // namespace

int
qelWriteXMLMesh(vtkPolyData * mesh, const char * fileName, int header64, std::string * reason)
{
  return WriteXML(mesh, fileName, header64 != 0, *reason) ? 1 : 0;
}

int
qelWriteParallelXMLMesh(vtkPolyData * mesh, const char * fileName, std::string * reason)
{
  return WriteParallelXML(mesh, fileName, *reason) ? 1 : 0;
}

vtkAlgorithm *
qelNewXMLMeshReader(const char * fileName)
{
  vtkXMLGenericDataObjectReader * reader = vtkXMLGenericDataObjectReader::New();
  reader->SetFileName(fileName);
  return reader;
}

vtkPolyData *
qelSurfaceOfDataSet(vtkDataObject * data)
{
  vtkNew<vtkDataSetSurfaceFilter> surface;
  surface->SetInputData(data);
  surface->Update();
  vtkPolyData * polyData = surface->GetOutput();
  polyData->Register(nullptr);
  return polyData;
}
