/*
 * Prints what a command-line tool shows for help, version and parse errors, through callbacks made
 * by the TCLAP parser. A framed banner, built from the description, author and year given at
 * construction, goes to standard error ahead of the usage or the error. The examples text and the
 * data-type remark are read only while the usage is printed, so they must be set before the
 * command line is parsed to appear in the help.
 */
#include "qelDocumentedToolOutput.h"

#include "qelFileName.h"

#include <iostream>

namespace qel
{

namespace
{
const std::string kDoubleRule(74, '=');
const std::string kSingleRule(74, '-');
} // namespace

DocumentedToolOutput::DocumentedToolOutput(const std::string & description, const std::string & author,
                                           const std::string & year)
  : m_Description(description)
  , m_Author(author)
  , m_Year(year)
{
}

DocumentedToolOutput::~DocumentedToolOutput() = default;

void
DocumentedToolOutput::showProgNameAndVersion(TCLAP::CmdLineInterface & c, std::ostream & os) const
{
  // Passing the name through FileName drops the directory and a short extension: /opt/bin/tool.exe
  // is shown as tool.
  const FileName    program(c.getProgramName());
  const std::string versionText = c.getVersion();
  const std::string versionPart = versionText.empty() ? std::string() : " (Talvex v" + versionText + ")";

  os << kDoubleRule << "\n";
  os << program.getFileName() << versionPart << "\n";
  if (!m_Description.empty())
  {
    os << "\n" << m_Description << "\n";
  }
  os << "\n";
  os << kSingleRule << "\n";
  // An empty year takes its comma with it, so the line then starts with the laboratory's name.
  os << "* " << (m_Year.empty() ? std::string() : m_Year + ", ") << "Qel Medical Image Computing Laboratory\n";
  os << "  Diffusion and Brain Imaging Group\n";
  if (!m_Author.empty())
  {
    os << "  (" << m_Author << ")\n";
  }
  os << "* Compiled with GNU GCC/G++ " << __VERSION__ << "\n";
  os << kDoubleRule << "\n";
}

void
DocumentedToolOutput::usage(TCLAP::CmdLineInterface & c)
{
  showProgNameAndVersion(c, std::cerr);

  std::cout << "\nUSAGE: \n\n";
  _shortUsage(c, std::cout);
  std::cout << "\n\nWhere: \n\n";
  _longUsage(c, std::cout);
  if (!m_ExamplesText.empty())
  {
    std::cout << m_ExamplesText << "\n\n";
  }
  if (m_KeepsDataType)
  {
    std::cout << "REMARK: This tool keeps the original data type.\n";
  }
  std::cout.flush();
}

void
DocumentedToolOutput::version(TCLAP::CmdLineInterface & c)
{
  std::cout << "\n" << c.getProgramName() << "  version: " << c.getVersion() << "\n\n";
  std::cout.flush();
}

void
DocumentedToolOutput::failure(TCLAP::CmdLineInterface & c, TCLAP::ArgException & e)
{
  showProgNameAndVersion(c, std::cerr);

  // argId() is "Argument: " + the argument's identification, or a blank.
  std::cerr << "PARSE ERROR: " << e.argId() << "\n";
  std::cerr << "             " << e.error() << "\n\n";

  // Without help and version switches the user has no way to ask for the full text, so the other
  // branch prints it at once.
  if (c.hasHelpAndVersion())
  {
    std::cerr << "Brief USAGE: \n";
    _shortUsage(c, std::cerr);
    std::cerr << "\nFor complete USAGE and HELP type: \n";
    std::cerr << "   " << c.getProgramName() << " --help\n\n";
  }
  else
  {
    usage(c);
  }
  std::cerr.flush();
  // The parser ends the process with this status.
  throw TCLAP::ExitException(1);
}

} // namespace qel
