#ifndef qelTractSelection_h
#define qelTractSelection_h

#include "qelStreamlines.h"

#include <itkImage.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <string>
#include <vector>

class vtkPolyData;

namespace qel
{
namespace tract
{

/** The ROI images of the selecting programs: signed 16-bit labels. */
using LabelImageType = itk::Image<short, 3>;
/** Density and ratio images. */
using DensityImageType = itk::Image<float, 3>;

/** The labels of a label list option: whitespace-separated base-10 integers
 *  with an optional sign, as strtol reads them. An empty or blank text is the
 *  empty list. Any other text ("3,5", "12abc") raises itk::ExceptionObject
 *  naming the option. A number beyond the 64-bit range is clamped to it; a
 *  label outside the 16-bit range is kept and matches no voxel. */
std::vector<long long>
ParseLabelList(const std::string & text, const std::string & optionName);

/** \brief What a streamline must meet to be selected. Each label list is a
 *  set: a label listed twice is one requirement. */
struct SelectionRules
{
  /** Every label must be met by some point. */
  std::vector<long long> Touch;
  /** No label may be met by any point. */
  std::vector<long long> DontTouch;
  /** Both ends must lie near a listed label, and every listed label must be
   *  met near an end. */
  std::vector<long long> Endpoint;
  /** One end must lie near a listed label. */
  std::vector<long long> Startpoint;
  /** Number of points: at least this. */
  unsigned int MinimumLength{ 0 };
  /** Number of points: below this; 0 sets no maximum. */
  unsigned int MaximumLength{ 0 };
  /** The ends' windows: the first and the last D + 1 points. */
  unsigned int EndDistance{ 0 };
};

/** \brief Selects streamlines by the labels of an ROI image under their
 *  points and by their number of points, and counts their entries into the
 *  voxels of the ROI's grid on the way.
 *
 *  The label of a point is the ROI value at its voxel; a point outside the
 *  ROI grid has no label (it meets no list entry, not even 0). A voxel counts
 *  the entries of a streamline into it: a run of consecutive points in one
 *  voxel counts once, a streamline that comes back into a voxel counts there
 *  again, and points outside the grid count nowhere. */
class StreamlineSelector
{
public:
  StreamlineSelector(const LabelImageType * roi, const SelectionRules & rules);

  /** Whether streamline `cell` passes every rule. A streamline that fails a
   *  length bound is passed over without looking at its labels. */
  bool
  IsSelected(const Streamlines & streamlines, vtkIdType cell);

  /** The selected streamlines, in input order. The entries of every
   *  streamline are added to `all` and those of the selected ones to
   *  `selected`, images on the ROI's grid (either may be null). */
  std::vector<vtkIdType>
  Select(const Streamlines & streamlines, DensityImageType * all = nullptr, DensityImageType * selected = nullptr);

private:
  // One slot per 16-bit label: the entry of each list equal to it, or -1.
  struct Entries
  {
    std::int32_t Touch{ -1 };
    std::int32_t DontTouch{ -1 };
    std::int32_t Endpoint{ -1 };
    std::int32_t Startpoint{ -1 };
  };

  bool
  PassesLengthBounds(vtkIdType numberOfPoints) const;
  // The voxel offsets of the streamline's points, -1 outside the grid.
  void
  FindVoxels(const Streamlines & streamlines, vtkIdType cell);
  // The label rules over the voxels found last.
  bool
  PassesLabelRules();
  void
  AddEntries(DensityImageType * counts) const;

  VoxelGrid                         m_Grid;
  LabelImageType::ConstPointer      m_ROI;
  const short *                     m_Labels;
  SelectionRules                    m_Rules;
  std::vector<Entries>              m_EntriesOfLabel;
  std::vector<char>                 m_TouchMarks;
  std::vector<char>                 m_EndpointMarks;
  std::vector<itk::OffsetValueType> m_Voxels;
};

/** A float image of the ROI's grid (origin, spacing, direction, largest
 *  region), all 0. */
DensityImageType::Pointer
MakeDensityImage(const itk::ImageBase<3> * roi);

/** The listed streamlines as a tract file holds them once cleaned: what
 *  vtkCleanPolyData with tolerance 0 makes of a polydata of the input's points
 *  and the listed line cells. Only the points that the streamlines use remain,
 *  in order of first use, points of equal coordinates merged into one; a
 *  point equal to the one before it in a streamline is dropped, and a
 *  streamline left with one point becomes a vertex (none with no point). The
 *  points keep the input's coordinate type. */
vtkSmartPointer<vtkPolyData>
CleanStreamlines(const Streamlines & streamlines, const std::vector<vtkIdType> & cells);

} // namespace tract
} // namespace qel

#endif
