/*
 * Turns the text of one program argument into a list of numbers and words the refusal of an
 * argument that does not fit.
 */
#include "qelUtilityArguments.h"

#include "qelCommandLine.h"
#include "qelReadImage.h"

#include <cctype>
#include <iostream>

namespace qel
{
namespace imageutils
{

bool
ParseNumberList(const std::string & text, std::vector<double> & numbers)
{
  // Collected apart, so that "1 x", failing at its second token, leaves the caller's list alone.
  std::vector<double> read;
  std::size_t         at = 0;
  while (at < text.size())
  {
    // The cast matters: isspace is undefined for negative char values.
    if (std::isspace(static_cast<unsigned char>(text[at])))
    {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
    {
      ++end;
    }
    double value = 0.0;
    if (!qel::ParseFiniteNumber(text.substr(at, end - at).c_str(), value))
    {
      return false;
    }
    read.push_back(value);
    at = end;
  }
  numbers = std::move(read);
  return true;
}

void
RefuseArgument(const std::string & name, const std::string & what, const std::string & text)
{
  std::cerr << name << " must be " << what << ", not \"" << qel::PrintableText(text) << "\"." << std::endl;
}

} // namespace imageutils
} // namespace qel
