#ifndef qelStreamlineSplit_h
#define qelStreamlineSplit_h

#include "qelStreamlines.h"

#include <itkImage.h>
#include <vtkSmartPointer.h>

#include <vector>

class vtkPolyData;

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

/** Cuts every streamline in the middle of each labelled stretch it crosses:
 *  a stretch of points with one selected label, from a to j - 1, is cut at
 *  a + (j - a) / 2, the cut point ending one piece and starting the next. The
 *  labelled points at the start of a streamline, up to its first unlabelled
 *  point, and a stretch still open at its end are never cut. The result holds
 *  the input's point set (every point, ids unchanged) and the pieces as line
 *  cells, streamline after streamline; a streamline of fewer than two points
 *  gives none. Shows a progress line on standard output. */
vtkSmartPointer<vtkPolyData>
SplitTracts(vtkPolyData * tracts, const CutLabelImageType * labels, const std::vector<unsigned int> & selected);

} // namespace tract
} // namespace qel

#endif
