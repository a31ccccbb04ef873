/*
 * Holds the checks that do not depend on pixel type or dimension, so they are compiled once for
 * all workers.
 */
#include "qelRelabelImages.h"

#include <iostream>

namespace qel
{

void
RelabelImagesBase::ReportEmptyFileNames() const
{
  if (m_Input1FileName.empty())
  {
    std::cerr << "Input 1 file name must be set." << std::endl;
  }
  if (m_Input2FileName.empty())
  {
    std::cerr << "Input 2 file name must be set." << std::endl;
  }
  if (m_OutputFileName.empty())
  {
    std::cerr << "Output image file name must be set." << std::endl;
  }
}

bool
RelabelImagesBase::CheckLabelLists() const
{
  // An empty input list only prints this message; the result depends on the lengths alone, so two
  // empty lists return true.
  if (m_InputLabels.empty())
  {
    std::cout << "The input labels must be set." << std::endl;
  }
  if (m_InputLabels.size() != m_OutputLabels.size())
  {
    std::cout << "The number of input labels must equal the number of output labels." << std::endl;
    return false;
  }
  return true;
}

} // namespace qel
