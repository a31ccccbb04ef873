#include "qelVtkMeshIO.h"

#include "qelFileName.h"
#include "qelLegacyPolyDataReader.h"
#include "qelMeshFileCheck.h"
#include "qelMeshFormats.h"
#include "qelMeshOutput.h"
#include "qelOutputFile.h"
#include "qelToolkitErrorWatch.h"

#include <itkMacro.h>

#include <vtkAbstractPolyDataReader.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointSet.h>
#include <vtkDataSetAttributes.h>
#include <vtkExecutive.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

std::string qelVtkMeshIO::supportedFileExtension = "(vtp64, vtp, vtk or vtb file)";

namespace
{

// Mesh files are read and written one at a time: the toolkit error watch
// replaces VTK's process-wide output window while it runs.
std::mutex meshIOMutex;

// Writes values as big-endian bytes through a buffer of bounded size.
class BigEndianOut
{
public:
  explicit BigEndianOut(std::FILE * file)
    : m_File(file)
  {
    m_Buffer.reserve(kCapacity);
  }
  template<class T>
  void
  Put(T value)
  {
    static_assert(sizeof(T) == 4, "four-byte values only");
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const char bytes[4] = { static_cast<char>(bits >> 24), static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                            static_cast<char>(bits) };
    m_Buffer.append(bytes, 4);
    if (m_Buffer.size() >= kCapacity)
    {
      Flush();
    }
  }
  void
  Text(const char * text, std::size_t length)
  {
    m_Buffer.append(text, length);
    if (m_Buffer.size() >= kCapacity)
    {
      Flush();
    }
  }
  void
  Text(const std::string & text)
  {
    Text(text.data(), text.size());
  }
  bool
  Flush()
  {
    m_Ok = m_Ok && std::fwrite(m_Buffer.data(), 1, m_Buffer.size(), m_File) == m_Buffer.size();
    m_Buffer.clear();
    return m_Ok;
  }

private:
  static constexpr std::size_t kCapacity = 1 << 20;
  std::FILE *                  m_File;
  std::string                  m_Buffer;
  bool                         m_Ok{ true };
};

// Whether VTK's legacy writer would write nothing but points in
// single precision and polylines for the mesh: no other cells, no point,
// cell or field data.
bool
IsPlainPolyLineMesh(vtkPolyData * mesh)
{
  vtkPoints * points = mesh->GetPoints();
  return points && points->GetDataType() == VTK_FLOAT && vtkFloatArray::FastDownCast(points->GetData()) &&
         points->GetData()->GetNumberOfComponents() == 3 && mesh->GetNumberOfVerts() == 0 &&
         mesh->GetNumberOfPolys() == 0 && mesh->GetNumberOfStrips() == 0 &&
         mesh->GetPointData()->GetNumberOfArrays() == 0 && mesh->GetCellData()->GetNumberOfArrays() == 0 &&
         mesh->GetFieldData()->GetNumberOfArrays() == 0;
}

/** Writes a mesh of points and polylines as VTK's legacy writer
 *  (file version 4.2) writes it, byte for byte, straight from the mesh's
 *  arrays: that writer first copies every cell into a temporary array. */
bool
WriteLegacyPolyLines(vtkPolyData * mesh, const std::string & fileName, bool binary)
{
  std::FILE * file = std::fopen(fileName.c_str(), "wb");
  if (!file)
  {
    vtkOutputWindow::GetInstance()->DisplayErrorText(("Unable to open file: " + fileName).c_str());
    return false;
  }
  BigEndianOut out(file);
  out.Text(std::string("# vtk DataFile Version 4.2\nvtk output\n") + (binary ? "BINARY\n" : "ASCII\n") +
           "DATASET POLYDATA\n");

  const float *   coordinates = vtkFloatArray::FastDownCast(mesh->GetPoints()->GetData())->GetPointer(0);
  const vtkIdType numberOfPoints = mesh->GetNumberOfPoints();
  out.Text("POINTS " + std::to_string(numberOfPoints) + " float\n");
  char number[64];
  for (vtkIdType i = 0; i < 3 * numberOfPoints; ++i)
  {
    if (binary)
    {
      out.Put(coordinates[i]);
    }
    else
    {
      // VTK's ASCII form: the stream's default (%g, 6 digits), each
      // value followed by a blank, nine values to a line.
      const int length = std::snprintf(number, sizeof(number), "%g ", static_cast<double>(coordinates[i]));
      out.Text(number, static_cast<std::size_t>(length));
      if ((i + 1) % 9 == 0)
      {
        out.Text("\n", 1);
      }
    }
  }
  out.Text("\n", 1);

  vtkCellArray *  lines = mesh->GetLines();
  const vtkIdType numberOfLines = lines ? lines->GetNumberOfCells() : 0;
  if (numberOfLines > 0)
  {
    out.Text("LINES " + std::to_string(numberOfLines) + " " +
             std::to_string(lines->GetNumberOfConnectivityIds() + numberOfLines) + "\n");
    auto writeCells = [&](auto * offsets, auto * ids)
    {
      using IdType = std::remove_const_t<std::remove_pointer_t<decltype(ids)>>;
      for (vtkIdType c = 0; c < numberOfLines; ++c)
      {
        const auto   begin = offsets[c];
        const auto   end = offsets[c + 1];
        const IdType count = static_cast<IdType>(end - begin);
        if (binary)
        {
          // Point counts and ids as VTK's legacy files hold them: int.
          out.Put(static_cast<int>(count));
          for (auto k = begin; k < end; ++k)
          {
            out.Put(static_cast<int>(ids[k]));
          }
        }
        else
        {
          std::string line = std::to_string(count) + " ";
          for (auto k = begin; k < end; ++k)
          {
            line += std::to_string(ids[k]);
            line += ' ';
          }
          line += '\n';
          out.Text(line);
        }
      }
    };
    if (lines->IsStorage64Bit())
    {
      writeCells(lines->GetOffsetsArray64()->GetPointer(0), lines->GetConnectivityArray64()->GetPointer(0));
    }
    else
    {
      writeCells(lines->GetOffsetsArray32()->GetPointer(0), lines->GetConnectivityArray32()->GetPointer(0));
    }
    out.Text("\n", 1);
  }
  const bool flushed = out.Flush();
  const bool closed = std::fclose(file) == 0;
  return flushed && closed;
}

bool
WriteLegacy(vtkPolyData * mesh, const std::string & fileName, bool binary)
{
  if (IsPlainPolyLineMesh(mesh))
  {
    return WriteLegacyPolyLines(mesh, fileName, binary);
  }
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

// Whether the point indices of `ids` lie in [0, points).
bool
IndicesWithin(vtkDataArray * ids, vtkIdType points)
{
  if (ids == nullptr || ids->GetNumberOfTuples() == 0)
  {
    return true;
  }
  double range[2];
  ids->GetRange(range, 0);
  return range[0] >= 0 && range[1] < static_cast<double>(points);
}

// Whether every coordinate of the points is a finite number.
bool
PointsFinite(vtkDataSet * set)
{
  auto *         pointSet = vtkPointSet::SafeDownCast(set);
  vtkDataArray * coordinates =
    pointSet != nullptr && pointSet->GetPoints() ? pointSet->GetPoints()->GetData() : nullptr;
  if (coordinates == nullptr)
  {
    return true;
  }
  const auto finite = [](const auto * values, vtkIdType count)
  { return std::all_of(values, values + count, [](auto v) { return std::isfinite(v); }); };
  const vtkIdType count = coordinates->GetNumberOfValues();
  if (auto * floats = vtkFloatArray::FastDownCast(coordinates))
  {
    return finite(floats->GetPointer(0), count);
  }
  if (auto * doubles = vtkDoubleArray::FastDownCast(coordinates))
  {
    return finite(doubles->GetPointer(0), count);
  }
  for (vtkIdType i = 0; i < count; ++i)
  {
    if (!std::isfinite(coordinates->GetComponent(i / coordinates->GetNumberOfComponents(),
                                                 static_cast<int>(i % coordinates->GetNumberOfComponents()))))
    {
      return false;
    }
  }
  return true;
}

// Whether every array of `data` has `tuples` tuples.
bool
TuplesMatch(vtkDataSetAttributes * data, vtkIdType tuples)
{
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    vtkAbstractArray * array = data->GetAbstractArray(i);
    if (array != nullptr && array->GetNumberOfTuples() != tuples)
    {
      return false;
    }
  }
  return true;
}

/** Why a mesh just read cannot be used, whatever file it came from: cell
 *  lists that are inconsistent or name points the mesh does not have, cells
 *  of an unstructured grid whose size does not fit their type, attribute
 *  arrays without one tuple per point or cell. Empty when it is sound. Code
 *  that takes the mesh relies on all of this. */
std::string
MeshStructureError(vtkDataObject * data)
{
  auto * set = vtkDataSet::SafeDownCast(data);
  if (set == nullptr)
  {
    return std::string();
  }
  const vtkIdType points = set->GetNumberOfPoints();
  if (auto * mesh = vtkPolyData::SafeDownCast(data))
  {
    for (vtkCellArray * cells : { mesh->GetVerts(), mesh->GetLines(), mesh->GetPolys(), mesh->GetStrips() })
    {
      if (cells != nullptr && (!cells->IsValid() || !IndicesWithin(cells->GetConnectivityArray(), points)))
      {
        return "a cell list is inconsistent or names points the mesh does not have";
      }
    }
  }
  else if (auto * grid = vtkUnstructuredGrid::SafeDownCast(data))
  {
    vtkCellArray * cells = grid->GetCells();
    if (cells != nullptr)
    {
      vtkUnsignedCharArray * types = grid->GetCellTypesArray();
      if (!cells->IsValid() || !IndicesWithin(cells->GetConnectivityArray(), points) || types == nullptr ||
          types->GetNumberOfTuples() != cells->GetNumberOfCells())
      {
        return "the cell list is inconsistent or names points the mesh does not have";
      }
      for (vtkIdType c = 0; c < cells->GetNumberOfCells(); ++c)
      {
        if (!qel::CellSizeFitsType(types->GetValue(c), cells->GetCellSize(c)))
        {
          return "cell " + std::to_string(c) + " has a size its type cannot have";
        }
      }
    }
  }
  if (!TuplesMatch(set->GetPointData(), points) || !TuplesMatch(set->GetCellData(), set->GetNumberOfCells()))
  {
    return "an attribute array does not have one tuple per point or cell";
  }
  if (!PointsFinite(set))
  {
    return "a point has a coordinate that is not a finite number";
  }
  return std::string();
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

  vtkSmartPointer<vtkAlgorithm> reader;
  if (legacy)
  {
    // Plain poly-data files are read in bulk; every other file (and every
    // damaged one) is checked and read by VTK's readers below.
    if (vtkSmartPointer<vtkPolyData> mesh = qel::ReadLegacyPolyData(fileName))
    {
      const std::string damage = MeshStructureError(mesh);
      if (!damage.empty())
      {
        std::cerr << "ERROR. Cannot read <" << fileName << ">: " << damage << "." << std::endl;
        std::cout << "Reading model failed." << std::endl;
        return nullptr;
      }
      mesh->Register(nullptr);
      return mesh;
    }
    // The legacy readers trust every count and index of the file: a damaged
    // one is found before they read it.
    std::string                    reason;
    vtkSmartPointer<vtkDataReader> legacyReader;
    switch (qel::CheckLegacyMeshFile(fileName, reason))
    {
      case qel::LegacyMeshKind::Damaged:
        // Beside VTK's own reports, on the error stream.
        std::cerr << "ERROR. Cannot read <" << fileName << ">: " << reason << "." << std::endl;
        std::cout << "Reading model failed." << std::endl;
        return nullptr;
      case qel::LegacyMeshKind::OtherDataSet:
        std::cout << "Reading model failed. Type returned not vtkPolyData or vtkUnstructuredGrid." << std::endl;
        return nullptr;
      case qel::LegacyMeshKind::PolyData:
        legacyReader = vtkSmartPointer<vtkPolyDataReader>::New();
        break;
      case qel::LegacyMeshKind::UnstructuredGrid:
        legacyReader = vtkSmartPointer<vtkUnstructuredGridReader>::New();
        break;
    }
    legacyReader->SetFileName(fileName.c_str());
    reader = legacyReader;
  }
  else if (xml)
  {
    // The XML readers allocate by the counts of the file before they read it.
    std::string reason;
    if (!qel::CheckXMLMeshFile(fileName, reason))
    {
      std::cerr << "ERROR. Cannot read <" << fileName << ">: " << reason << "." << std::endl;
      std::cout << "Reading model failed." << std::endl;
      return nullptr;
    }
    vtkSmartPointer<vtkAlgorithm> xmlReader;
    try
    {
      xmlReader.TakeReference(qel::LoadXMLMeshFormats().NewXMLReader(fileName.c_str()));
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cerr << "ERROR. Cannot read <" << fileName << ">: " << e.GetDescription() << std::endl;
      std::cout << "Reading model failed." << std::endl;
      return nullptr;
    }
    reader = xmlReader;
  }
  else
  {
    vtkSmartPointer<vtkAbstractPolyDataReader> stl;
    try
    {
      stl.TakeReference(qel::LoadMeshFormats().NewSTLReader());
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cerr << "ERROR. Cannot read <" << fileName << ">: " << e.GetDescription() << std::endl;
      std::cout << "Reading model failed." << std::endl;
      return nullptr;
    }
    stl->SetFileName(fileName.c_str());
    reader = stl;
  }
  qel::ToolkitErrorWatch watch;
  const bool             read = reader->GetExecutive()->Update() != 0 && !watch.Failed() && reader->GetErrorCode() == 0;
  if (!read)
  {
    std::cout << "Reading model failed." << std::endl;
    return nullptr;
  }

  vtkDataObject *   output = reader->GetOutputDataObject(0);
  const std::string damage = MeshStructureError(output);
  if (!damage.empty())
  {
    std::cerr << "ERROR. Cannot read <" << fileName << ">: " << damage << "." << std::endl;
    std::cout << "Reading model failed." << std::endl;
    return nullptr;
  }
  if (auto * polyData = vtkPolyData::SafeDownCast(output))
  {
    polyData->Register(nullptr);
    return polyData;
  }
  if (vtkUnstructuredGrid::SafeDownCast(output))
  {
    // The surface filter is in the mesh-format library, loaded with the
    // XML reader that gave the grid (legacy grids load it here).
    return qel::LoadXMLMeshFormats().SurfaceOf(output);
  }
  std::cout << "Reading model failed. Type returned not vtkPolyData or vtkUnstructuredGrid." << std::endl;
  return nullptr;
}

// Whether `text` is well-formed UTF-8 without control characters.
bool
IsXMLText(const std::string & text)
{
  for (size_t i = 0; i < text.size();)
  {
    const auto c = static_cast<unsigned char>(text[i]);
    const int  length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || (length == 1 && c < 0x20 && c != '\t') || i + length > text.size())
    {
      return false;
    }
    for (int k = 1; k < length; ++k)
    {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
      {
        return false;
      }
    }
    i += static_cast<size_t>(length);
  }
  return true;
}

// The first name of an array of the mesh that an XML file cannot hold
// (VTK's XML writers write names as they stand); empty when there is none.
std::string
NameXMLCannotHold(vtkPolyData * mesh)
{
  for (vtkFieldData * data : { static_cast<vtkFieldData *>(mesh->GetPointData()),
                               static_cast<vtkFieldData *>(mesh->GetCellData()), mesh->GetFieldData() })
  {
    for (int i = 0; data != nullptr && i < data->GetNumberOfArrays(); ++i)
    {
      const char * name = data->GetArrayName(i);
      if (name != nullptr && !IsXMLText(name))
      {
        return name;
      }
    }
  }
  return std::string();
}

// The end of an XML mesh file: its closing element, then at most white space.
bool
EndsWithClosingElement(const std::string & path)
{
  std::ifstream        in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size < 0)
  {
    return false;
  }
  const std::streamoff tail = std::min<std::streamoff>(size, 64);
  std::string          text(static_cast<size_t>(tail), '\0');
  in.seekg(size - tail);
  in.read(&text[0], tail);
  const size_t      last = text.find_last_not_of(" \t\r\n");
  const std::string closing = "</VTKFile>";
  return in && last != std::string::npos && last + 1 >= closing.size() &&
         text.compare(last + 1 - closing.size(), closing.size(), closing) == 0;
}

// Checks that the files written hold the whole mesh: VTK's writers
// do not see every failed write (data still buffered when a file is closed).
void
VerifyMeshFiles(const qel::OutputFile & out, const std::string & extension)
{
  const std::string & path = out.GetPath();
  if (extension == "vtp" || extension == "vtp64" || extension == "pvtp")
  {
    std::vector<std::string> files{ path };
    if (extension == "pvtp")
    {
      for (const auto & entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
      {
        if (entry.path().extension() == ".vtp")
        {
          files.push_back(entry.path().string());
        }
      }
    }
    for (const std::string & file : files)
    {
      if (!EndsWithClosingElement(file))
      {
        out.Fail(out.Reported(file) + " was cut short (is the disk full?)");
      }
    }
  }
  else if (extension == "vtk" || extension == "vtb")
  {
    std::string reason;
    if (qel::CheckLegacyMeshFile(path, reason) != qel::LegacyMeshKind::PolyData)
    {
      out.Fail("the file written is damaged (is the disk full?): " + reason);
    }
  }
  else if (extension == "stl")
  {
    // A binary STL file: an 80-byte header, the triangle count, 50 bytes per
    // triangle.
    std::ifstream        in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    unsigned char        count[4] = { 0, 0, 0, 0 };
    in.seekg(80);
    in.read(reinterpret_cast<char *>(count), 4);
    const std::uint64_t triangles = count[0] | (count[1] << 8) | (count[2] << 16) | (std::uint64_t(count[3]) << 24);
    if (!in || static_cast<std::uint64_t>(size) != 84 + 50 * triangles)
    {
      out.Fail("the file was cut short (is the disk full?)");
    }
  }
}

bool
Write(vtkPolyData * mesh, const std::string & fileName, const std::string & extension, std::string & reason)
{
  if (extension == "vtp" || extension == "vtp64")
  {
    return qel::LoadXMLMeshFormats().WriteXML(mesh, fileName.c_str(), extension == "vtp64", &reason) != 0;
  }
  if (extension == "vtk" || extension == "vtb")
  {
    return WriteLegacy(mesh, fileName, extension == "vtb");
  }
  if (extension == "stl")
  {
    return qel::LoadMeshFormats().WriteSTL(mesh, fileName.c_str()) != 0;
  }
  if (extension == "pvtp")
  {
    return qel::LoadXMLMeshFormats().WriteParallelXML(mesh, fileName.c_str(), &reason) != 0;
  }
  return qel::LoadMeshFormats().WriteSQLite(mesh, fileName.c_str()) != 0;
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
  const std::string extension = qel::FileName(fileName).getExtension();
  try
  {
    if (mesh == nullptr)
    {
      qel::RaiseWriteError(fileName, "there is no mesh");
    }
    // All or nothing: written beside the target (the pieces of a parallel
    // file with it), checked, then moved into place.
    // Files of points that are no numbers do not read back.
    if (!PointsFinite(mesh))
    {
      qel::RaiseWriteError(fileName, "a point has a coordinate that is not a finite number");
    }
    if (extension == "vtp" || extension == "vtp64" || extension == "pvtp" || extension == "sql")
    {
      const std::string name = NameXMLCannotHold(mesh);
      if (!name.empty())
      {
        qel::RaiseWriteError(fileName, "the name of an array, '" + name + "', is not text an XML file can hold");
      }
    }
    qel::OutputFile out(fileName);
    {
      qel::ToolkitErrorWatch watch(&out);
      std::string            reason = "the writer reported an error";
      if (!Write(mesh, out.GetPath(), extension, reason) || watch.Failed())
      {
        out.Fail(reason);
      }
    }
    VerifyMeshFiles(out, extension);
    out.Commit();
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    // Beside VTK's own reports, on the error stream.
    qel::ReportMeshWriteFailure(e.GetDescription());
  }
  catch (const std::exception & e)
  {
    qel::ReportMeshWriteFailure("Could not write " + fileName + ": " + e.what());
  }
  return false;
}

bool
qelVtkMeshIO::CanWriteMesh(const std::string & fileName)
{
  const std::string extension = qel::FileName(fileName).getExtension();
  return extension == "vtp" || extension == "vtp64" || extension == "pvtp" || extension == "vtk" ||
         extension == "vtb" || extension == "stl" || extension == "sql";
}
