#include "qelStreamlineSplit.h"

#include "qelTaskProgress.h"

#include <algorithm>

#include <vtkCellArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace qel
{
namespace tract
{

CutLabels::CutLabels(const CutLabelImageType * image, const std::vector<unsigned int> & selected)
  : m_Grid(image)
  , m_Image(image)
  , m_Values(image->GetBufferPointer())
  , m_Selected(65536, selected.empty() ? 1 : 0)
{
  for (const unsigned int label : selected)
  {
    if (label < m_Selected.size())
    {
      m_Selected[label] = 1;
    }
  }
  m_Selected[0] = 0;
}

vtkSmartPointer<vtkPolyData>
SplitTracts(vtkPolyData * tracts, const CutLabelImageType * labels, const std::vector<unsigned int> & selected)
{
  const Streamlines streamlines(tracts);
  const CutLabels   labelAt(labels, selected);
  const vtkIdType   numberOfCells = streamlines.GetNumberOfStreamlines();

  qel::TaskProgress::InitTaskProgress();
  qel::TaskProgress progress(0, 1, static_cast<std::uint64_t>(numberOfCells), true, true);
  progress.SetLinePrefix("- Split...  ");

  // Room for the most there can be: every piece has two points at least and
  // shares only its ends. Pages that are not written cost nothing.
  const vtkIdType numberOfIds = streamlines.GetNumberOfPointIds();
  auto            offsetArray = MakeLargeArray<vtkIdTypeArray>(numberOfIds + 1);
  auto            idArray = MakeLargeArray<vtkIdTypeArray>(2 * numberOfIds);
  vtkIdType *     offsets = offsetArray->GetPointer(0);
  vtkIdType *     connectivity = idArray->GetPointer(0);
  vtkIdType       numberOfPieces = 0;
  vtkIdType       size = 0;
  offsets[0] = 0;
  auto appendPiece = [&](const vtkIdType * first, const vtkIdType * last)
  {
    size = std::copy(first, last + 1, connectivity + size) - connectivity;
    offsets[++numberOfPieces] = size;
  };

  double p[3];
  for (vtkIdType cell = 0; cell < numberOfCells; ++cell)
  {
    progress.Update();
    const vtkIdType   n = streamlines.GetNumberOfPoints(cell);
    const vtkIdType * ids = streamlines.GetPointIds(cell);
    vtkIdType         start = 0;        // first point of the next piece
    vtkIdType         stretchStart = 0; // first point of the open stretch
    unsigned short    stretchLabel = 0; // 0: no stretch open
    bool              armed = false;    // an unlabelled point has been seen
    for (vtkIdType j = 0; j < n; ++j)
    {
      streamlines.GetPoint(ids[j], p);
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
      appendPiece(ids + start, ids + cut);
      start = cut;
      stretchStart = j;
      stretchLabel = label;
    }
    if (start < n - 1)
    {
      appendPiece(ids + start, ids + n - 1);
    }
  }

  offsetArray->SetNumberOfValues(numberOfPieces + 1);
  idArray->SetNumberOfValues(size);
  auto pieces = vtkSmartPointer<vtkCellArray>::New();
  pieces->SetData(offsetArray.Get(), idArray.Get());
  auto output = vtkSmartPointer<vtkPolyData>::New();
  output->SetPoints(streamlines.GetPoints());
  output->SetLines(pieces);
  return output;
}

} // namespace tract
} // namespace qel
