#ifndef qelStreamlineSplit_h
#define qelStreamlineSplit_h

#include "qelStreamlines.h"

#include <itkImage.h>

#include <vector>

namespace qel
{
namespace tract
{

/** The label images of the tract knife: unsigned 16-bit labels. */
using CutLabelImageType = itk::Image<unsigned short, 3>;

/** \brief The selected label under a physical point: the voxel value when it
 *  is not 0 and, with a non-empty list, one of the selected labels; else 0.
 *  Points outside the image have no label. */
class CutLabels
{
public:
  /** An empty list selects every non-zero value; a listed label above 65535
   *  never matches. */
  CutLabels(const CutLabelImageType * image, const std::vector<unsigned int> & selected);

  unsigned short
  At(const double p[3]) const
  {
    const itk::OffsetValueType offset = m_Grid.GetOffset(p);
    if (offset < 0)
    {
      return 0;
    }
    const unsigned short value = m_Values[offset];
    return m_Selected[value] ? value : 0;
  }

private:
  VoxelGrid                       m_Grid;
  CutLabelImageType::ConstPointer m_Image;
  const unsigned short *          m_Values;
  std::vector<char>               m_Selected;
};

/** Cuts a streamline in the middle of each labelled stretch it crosses: a
 *  stretch of points with one selected label, from a to j - 1, is cut at
 *  a + (j - a) / 2, the cut point ending one piece and starting the next.
 *  The labelled points at the start of a streamline, up to its first
 *  unlabelled point, and a stretch still open at its end are never cut.
 *  Calls `piece(first, last)` with the indices along the streamline of the
 *  first and last points of each piece, in order; a streamline of fewer
 *  than two points gives none. */
template<class F>
void
CutStreamline(const StreamlineView & streamline, const CutLabels & labelAt, F && piece)
{
  const vtkIdType n = streamline.NumberOfPoints;
  vtkIdType       start = 0;        // first point of the next piece
  vtkIdType       stretchStart = 0; // first point of the open stretch
  unsigned short  stretchLabel = 0; // 0: no stretch open
  bool            armed = false;    // an unlabelled point has been seen
  double          p[3];
  for (vtkIdType j = 0; j < n; ++j)
  {
    streamline.GetPoint(j, p);
    const unsigned short label = labelAt.At(p);
    if (!armed)
    {
      armed = label == 0;
      continue;
    }
    if (stretchLabel == 0)
    {
      if (label != 0)
      {
        stretchStart = j;
        stretchLabel = label;
      }
      continue;
    }
    if (label == stretchLabel)
    {
      continue;
    }
    const vtkIdType cut = stretchStart + (j - stretchStart) / 2;
    piece(start, cut);
    start = cut;
    stretchStart = j;
    stretchLabel = label;
  }
  if (start < n - 1)
  {
    piece(start, n - 1);
  }
}

} // namespace tract
} // namespace qel

#endif
