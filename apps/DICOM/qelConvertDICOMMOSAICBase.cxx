/*
 * Gives the typed converter workers their common ground: which series to convert, and a guard
 * against writing one file name twice. The guard rests on a set that the driver shares among all
 * workers of a run.
 */
#include "qelConvertDICOMMOSAICBase.h"

#include <itkMacro.h>

#include <iostream>

std::string
basename(const std::string & path)
{
  std::string text = path;
  for (;;)
  {
    // Trailing slashes are dropped one at a time: "a/b//" gives "b", and "/" ends as an empty
    // string.
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos)
    {
      return text;
    }
    if (slash + 1 < text.size())
    {
      return text.substr(slash + 1);
    }
    text.pop_back(); // a trailing slash
  }
}

void
qelConvertDICOMMOSAICBase::ClaimOutput(const std::string & fileName)
{
  // Names are compared as text, so two spellings of one path count as different files.
  if (!m_WrittenFiles->insert(fileName).second)
  {
    itkGenericExceptionMacro(<< "Could not write " << fileName
                             << ": this run has written a file of that name already (names built from the series' "
                                "tags coincide); it is not replaced.");
  }
}

bool
qelConvertDICOMMOSAICBase::SeriesToConvert(const qel::DICOMSeriesFileNames * generator,
                                           std::vector<std::string> &        identifiers) const
{
  // The generator must hold some series even when m_SeriesIdentifier then replaces the list.
  identifiers = generator->GetSeriesUIDs();
  if (identifiers.empty())
  {
    std::cout << "No series were identified." << std::endl;
    return false;
  }
  if (!m_SeriesIdentifier.empty())
  {
    identifiers.assign(1, m_SeriesIdentifier);
  }
  return true;
}

void
qelConvertDICOMMOSAICBase::PrintSeriesBanner(const std::string & identifier)
{
  std::cout << std::endl << "Now reading series: " << std::endl << std::endl;
  std::cout << "   " << identifier << std::endl << std::endl;
}
