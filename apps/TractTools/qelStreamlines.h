#ifndef qelStreamlines_h
#define qelStreamlines_h

#include <itkImageBase.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

class vtkPolyData;

namespace qel
{
namespace tract
{

/** \brief The streamlines of a tract file, read in place: the coordinates of
 *  its points and the offsets and connectivity of its line cells (one
 *  polyline per streamline). Vertices, polygons, strips and attributes are
 *  not looked at.
 *
 *  The cells are brought to 64-bit storage and points of a type other than
 *  float or double to double, once. A point id that names no point of the
 *  file raises itk::ExceptionObject where it is looked up (GetPoint,
 *  CheckPointId): the point array is indexed with the ids as they stand. */
class Streamlines
{
public:
  explicit Streamlines(vtkPolyData * tracts);

  vtkIdType
  GetNumberOfStreamlines() const
  {
    return m_NumberOfCells;
  }
  vtkIdType
  GetNumberOfPoints(vtkIdType cell) const
  {
    return m_Offsets[cell + 1] - m_Offsets[cell];
  }
  /** The number of point ids of all streamlines together. */
  vtkIdType
  GetNumberOfPointIds() const
  {
    return m_Offsets[m_NumberOfCells];
  }
  /** The point ids of a streamline, GetNumberOfPoints(cell) of them. */
  const vtkIdType *
  GetPointIds(vtkIdType cell) const
  {
    return m_Connectivity + m_Offsets[cell];
  }
  /** Raises itk::ExceptionObject when `id` names no point. */
  void
  CheckPointId(vtkIdType id) const
  {
    if (static_cast<std::make_unsigned_t<vtkIdType>>(id) >= m_NumberOfPoints)
    {
      ThrowBadPointId();
    }
  }
  void
  GetPoint(vtkIdType id, double p[3]) const
  {
    CheckPointId(id);
    if (m_Float)
    {
      const float * q = m_Float + 3 * id;
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
    }
    else
    {
      const double * q = m_Double + 3 * id;
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
    }
  }

  /** The point set of the tract file, as stored there. */
  vtkPoints *
  GetPoints() const
  {
    return m_Points;
  }
  /** The coordinates as float (null when they are held as double). */
  const float *
  GetFloatCoordinates() const
  {
    return m_Float;
  }
  /** The coordinates as double (null when they are held as float). */
  const double *
  GetDoubleCoordinates() const
  {
    return m_Double;
  }

private:
  [[noreturn]] void
  ThrowBadPointId() const;

  vtkSmartPointer<vtkPoints>      m_Points;
  vtkSmartPointer<vtkPoints>      m_Converted; // double copy of points of another type
  const float *                   m_Float{ nullptr };
  const double *                  m_Double{ nullptr };
  const vtkIdType *               m_Offsets{ nullptr };
  const vtkIdType *               m_Connectivity{ nullptr };
  vtkIdType                       m_NumberOfCells{ 0 };
  std::make_unsigned_t<vtkIdType> m_NumberOfPoints{ 0 };
  static const vtkIdType          s_NoOffsets[1];
};

/** \brief One streamline of a tract file at hand: the ids of its points and
 *  their coordinates (x, y, z of each point, in order along it), as float or
 *  as double (the other null). */
struct StreamlineView
{
  vtkIdType NumberOfPoints{ 0 };
  /** The ids of its points; null when they run FirstId, FirstId + 1, ... */
  const vtkIdType * Ids{ nullptr };
  vtkIdType         FirstId{ 0 };
  const float *     Float{ nullptr };
  const double *    Double{ nullptr };

  vtkIdType
  Id(vtkIdType j) const
  {
    return Ids ? Ids[j] : FirstId + j;
  }
  void
  GetPoint(vtkIdType j, double p[3]) const
  {
    for (int i = 0; i < 3; ++i)
    {
      p[i] = Float ? static_cast<double>(Float[3 * j + i]) : Double[3 * j + i];
    }
  }
};

/** Calls `f` with a view of each streamline held whole, in order, its
 *  coordinates gathered from the point array. Raises itk::ExceptionObject
 *  on a point id that names no point. */
template<class F>
void
ForEachStreamline(const Streamlines & streamlines, F && f)
{
  std::vector<float>  floats;
  std::vector<double> doubles;
  for (vtkIdType cell = 0; cell < streamlines.GetNumberOfStreamlines(); ++cell)
  {
    StreamlineView view;
    view.NumberOfPoints = streamlines.GetNumberOfPoints(cell);
    view.Ids = streamlines.GetPointIds(cell);
    const auto n = static_cast<std::size_t>(view.NumberOfPoints);
    if (const float * coordinates = streamlines.GetFloatCoordinates())
    {
      floats.resize(3 * n);
      for (std::size_t j = 0; j < n; ++j)
      {
        streamlines.CheckPointId(view.Ids[j]);
        std::copy(coordinates + 3 * view.Ids[j], coordinates + 3 * view.Ids[j] + 3, floats.data() + 3 * j);
      }
      view.Float = floats.data();
    }
    else
    {
      doubles.resize(3 * n);
      for (std::size_t j = 0; j < n; ++j)
      {
        streamlines.GetPoint(view.Ids[j], doubles.data() + 3 * j);
      }
      view.Double = doubles.data();
    }
    f(static_cast<const StreamlineView &>(view));
  }
}

/** \brief The voxel of a physical point on an image grid: ITK's
 *  physical-point-to-index transform (c = M (p - o), M the inverse of the
 *  direction times the spacing), each continuous index rounded half up.
 *  M is computed once. */
class VoxelGrid
{
public:
  explicit VoxelGrid(const itk::ImageBase<3> * image);

  /** The buffer offset (x fastest) of the voxel of p in an image of this
   *  grid; -1 when the voxel lies outside the grid (or p is not finite). */
  itk::OffsetValueType
  GetOffset(const double p[3]) const
  {
    itk::OffsetValueType offset = 0;
    for (int i = 2; i >= 0; --i)
    {
      const double c = m_Matrix[i][0] * (p[0] - m_Origin[0]) + m_Matrix[i][1] * (p[1] - m_Origin[1]) +
                       m_Matrix[i][2] * (p[2] - m_Origin[2]);
      // Half up; NaN fails both comparisons.
      const double k = std::floor(c + 0.5) - m_Start[i];
      if (!(k >= 0.0 && k < m_Size[i]))
      {
        return -1;
      }
      offset = offset * static_cast<itk::OffsetValueType>(m_Size[i]) + static_cast<itk::OffsetValueType>(k);
    }
    return offset;
  }

  itk::SizeValueType
  GetNumberOfVoxels() const
  {
    return static_cast<itk::SizeValueType>(m_Size[0] * m_Size[1] * m_Size[2]);
  }

private:
  double                m_Matrix[3][3];
  double                m_Origin[3];
  std::array<double, 3> m_Start;
  std::array<double, 3> m_Size;
};

} // namespace tract
} // namespace qel

#endif
