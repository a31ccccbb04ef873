/*
 * Fills a table with an entry per 16-bit label, so lookups need no search.
 */
#include "qelStreamlineSplit.h"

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
  // Comes after the loop, so 0 stays unselected even when listed.
  m_Selected[0] = 0;
}

} // namespace tract
} // namespace qel
