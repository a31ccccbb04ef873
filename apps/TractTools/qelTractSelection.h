#ifndef qelTractSelection_h
#define qelTractSelection_h

#include "qelStreamlines.h"
#include "qelTractFileWriter.h"

#include <itkImage.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel
{
namespace tract
{

/** The ROI images of the selecting programs: signed 16-bit labels. */
using LabelImageType = itk::Image<short, 3>;
/** Density and ratio images. */
using DensityImageType = itk::Image<float, 3>;

/** The labels of a label list option: whitespace-separated base-10 integers
 *  with an optional sign. An empty or blank text is the empty list. Any
 *  other text ("3,5", "12abc") and a number beyond the range of 32-bit
 *  integers raise itk::ExceptionObject naming the option. A label outside the
 *  16-bit range is kept and matches no voxel. */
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

  /** Whether the streamline passes every rule. A streamline that fails a
   *  length bound is passed over without looking at its labels. */
  bool
  IsSelected(const StreamlineView & streamline);

  /** Whether the streamline passes every rule; its entries are added to
   *  `all` and, when it is selected, to `selected`: images on the ROI's grid
   *  (see CheckGrid), either may be null. */
  bool
  Consider(const StreamlineView & streamline, DensityImageType * all, DensityImageType * selected);

  /** Raises itk::ExceptionObject unless the image is on the ROI's grid. */
  void
  CheckGrid(const DensityImageType * image) const;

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
  FindVoxels(const StreamlineView & streamline);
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
  std::size_t                       m_NumberOfVoxels{ 0 };
};

/** A float image of the ROI's grid (origin, spacing, direction, largest
 *  region), all 0. */
DensityImageType::Pointer
MakeDensityImage(const itk::ImageBase<3> * roi);

/** \brief Writes streamlines as a tract file holds them once cleaned: what
 *  vtkCleanPolyData with tolerance 0 makes of a polydata of the input's
 *  points and these streamlines' line cells. Only the points that the
 *  streamlines use are written, in order of first use, points of equal
 *  coordinates merged into one; a point equal to the one before it in a
 *  streamline is dropped, and a streamline left with one point becomes a
 *  vertex (none with no point).
 *
 *  The points written are found again through a table of their hashes that
 *  grows with them (six bytes a slot, at most 15 bytes a point beyond its
 *  first 6 MB), their coordinates read back from the writer where two hashes
 *  agree; nothing grows with the streamlines not written. */
class StreamlineCleaner
{
public:
  /** Writes to `writer`, whose points are the cleaner's alone. */
  explicit StreamlineCleaner(TractFileWriter & writer);
  ~StreamlineCleaner();
  StreamlineCleaner(const StreamlineCleaner &) = delete;
  StreamlineCleaner &
  operator=(const StreamlineCleaner &) = delete;

  void
  Add(const StreamlineView & streamline);

  template<class T>
  class PointTable;

private:
  TractFileWriter &                   m_Writer;
  std::unique_ptr<PointTable<float>>  m_FloatPoints;
  std::unique_ptr<PointTable<double>> m_DoublePoints;
  std::vector<vtkIdType>              m_Ids;
};

} // namespace tract
} // namespace qel

#endif
