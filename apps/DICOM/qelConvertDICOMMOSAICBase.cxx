#include "qelConvertDICOMMOSAICBase.h"

#include <itkMacro.h>

std::string
basename(const std::string & path)
{
  std::string text = path;
  for (;;)
  {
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
  if (!m_WrittenFiles->insert(fileName).second)
  {
    itkGenericExceptionMacro(<< "Could not write " << fileName
                             << ": this run has written a file of that name already (names built from the series' "
                                "tags coincide); it is not replaced.");
  }
}
