#include "qelRelabelImages.h"

#include <cctype>
#include <cstdlib>
#include <iostream>

namespace qel
{
namespace
{

const char *
skipSpace(const char * p)
{
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
  {
    ++p;
  }
  return p;
}

// Reads the numbers of `text` by the list rules; -1 for a blank text.
int
readFloats(const std::string & text, std::vector<double> * numbers)
{
  const char * p = skipSpace(text.c_str());
  if (*p == '\0')
  {
    return -1;
  }
  int count = 0;
  while (*p != '\0')
  {
    char *       end = nullptr;
    const double value = std::strtod(p, &end);
    if (end == p)
    {
      break;
    }
    ++count;
    if (numbers)
    {
      numbers->push_back(value);
    }
    p = end;
    if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
    {
      break;
    }
    p = skipSpace(p);
  }
  return count;
}

} // namespace

int
RelabelImagesBase::countFloatsInString(const std::string & text)
{
  return readFloats(text, nullptr);
}

std::unique_ptr<std::vector<double>>
RelabelImagesBase::getFloatString(const std::string & text)
{
  auto numbers = std::make_unique<std::vector<double>>();
  if (readFloats(text, numbers.get()) < 0)
  {
    return nullptr;
  }
  return numbers;
}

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
