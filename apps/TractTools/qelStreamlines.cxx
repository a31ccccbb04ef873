/*
 * Prepares raw pointers and grid constants once, so that the inline lookups in the header stay
 * cheap. Streamlines settles on float or double coordinates and checks the cell offsets, while
 * point ids are checked later, where they are used. VoxelGrid stores the inverse transform and the
 * bounds of the image.
 */
#include "qelStreamlines.h"

#include <itkMacro.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <string>

namespace qel
{
namespace tract
{

// With no cells, the offsets point here, so the total number of point ids reads as 0.
const vtkIdType Streamlines::s_NoOffsets[1] = { 0 };

Streamlines::Streamlines(vtkPolyData * tracts)
  : m_Points(tracts->GetPoints())
{
  if (!m_Points)
  {
    m_Points = vtkSmartPointer<vtkPoints>::New();
  }
  // Three components are required because the lookups step through the array as x, y, z triples.
  if (auto * floats = vtkFloatArray::FastDownCast(m_Points->GetData()); floats && floats->GetNumberOfComponents() == 3)
  {
    m_Float = floats->GetPointer(0);
  }
  else if (auto * doubles = vtkDoubleArray::FastDownCast(m_Points->GetData());
           doubles && doubles->GetNumberOfComponents() == 3)
  {
    m_Double = doubles->GetPointer(0);
  }
  else
  {
    m_Converted = vtkSmartPointer<vtkPoints>::New();
    m_Converted->SetDataTypeToDouble();
    m_Converted->SetNumberOfPoints(m_Points->GetNumberOfPoints());
    for (vtkIdType i = 0; i < m_Points->GetNumberOfPoints(); ++i)
    {
      m_Converted->SetPoint(i, m_Points->GetPoint(i));
    }
    m_Double = vtkDoubleArray::FastDownCast(m_Converted->GetData())->GetPointer(0);
  }

  // Unsigned, so one comparison catches both ends: an id of -1 becomes a huge number.
  m_NumberOfPoints = static_cast<std::make_unsigned_t<vtkIdType>>(m_Points->GetNumberOfPoints());

  vtkCellArray * lines = tracts->GetLines();
  m_Offsets = s_NoOffsets;
  if (!lines || lines->GetNumberOfCells() == 0)
  {
    return;
  }
  if (!lines->IsStorage64Bit())
  {
    // Changes the caller's cell array, and must come before any pointer into it is taken.
    lines->ConvertTo64BitStorage();
  }
  m_NumberOfCells = lines->GetNumberOfCells();
  // These pointers are borrowed: the poly data must outlive this object and keep its cells
  // unchanged.
  m_Offsets = lines->GetOffsetsArray64()->GetPointer(0);
  m_Connectivity = lines->GetConnectivityArray64()->GetPointer(0);
  const vtkIdType numberOfIds = lines->GetConnectivityArray64()->GetNumberOfValues();
  // Lines of 3 and 2 points have offsets 0, 3, 5 and 5 ids. A falling offset would give a negative
  // point count.
  if (m_Offsets[0] != 0 || m_Offsets[m_NumberOfCells] != numberOfIds ||
      !std::is_sorted(m_Offsets, m_Offsets + m_NumberOfCells + 1))
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "The line cells of the tract file are damaged.");
  }
}

void
Streamlines::ThrowBadPointId() const
{
  throw itk::ExceptionObject(__FILE__, __LINE__,
                             "The tract file has a line with a point id outside its " +
                               std::to_string(m_NumberOfPoints) + " points.");
}

VoxelGrid::VoxelGrid(const itk::ImageBase<3> * image)
{
  // As the image computes it: (direction * diag(spacing))^-1.
  itk::Matrix<double, 3, 3> scale;
  scale.Fill(0.0);
  for (unsigned int i = 0; i < 3; ++i)
  {
    scale(i, i) = image->GetSpacing()[i];
  }
  const itk::Matrix<double, 3, 3> indexToPhysical = image->GetDirection() * scale;
  const itk::Matrix<double, 3, 3> matrix(indexToPhysical.GetInverse());
  const auto &                    origin = image->GetOrigin();
  const auto &                    region = image->GetLargestPossibleRegion();
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      m_Matrix[i][j] = matrix[i][j];
    }
    m_Origin[i] = origin[i];
    // Kept as double to compare directly with the floored index, before any cast to integer.
    m_Start[i] = static_cast<double>(region.GetIndex(i));
    m_Size[i] = static_cast<double>(region.GetSize(i));
  }
}

} // namespace tract
} // namespace qel
