#ifndef qelDocumentedToolOutput_h
#define qelDocumentedToolOutput_h

#include <tclap/CmdLine.h>

#include <ostream>
#include <string>

namespace qel
{

/** \brief Command-line parser output with a framed banner (program name,
 *  toolkit version, description, attribution, compiler) in front of the usage
 *  and parse-error texts.
 *
 *  Standard output carries only the usage proper; the banner goes to standard
 *  error, so redirecting standard error removes it. */
class DocumentedToolOutput : public TCLAP::StdOutput
{
public:
  DocumentedToolOutput(const std::string & description, const std::string & author, const std::string & year);
  ~DocumentedToolOutput() override;

  void
  usage(TCLAP::CmdLineInterface & c) override;
  void
  version(TCLAP::CmdLineInterface & c) override;
  /** Prints the banner and the parse error on standard error; the parser then
   *  ends the process with status 1. */
  void
  failure(TCLAP::CmdLineInterface & c, TCLAP::ArgException & e) override;

  void
  showProgNameAndVersion(TCLAP::CmdLineInterface & c, std::ostream & os) const;

  void
  SetExamplesText(const std::string & examples)
  {
    m_ExamplesText = examples;
  }
  const std::string &
  GetExamplesText() const
  {
    return m_ExamplesText;
  }
  void
  SetKeepsDataType(bool keeps)
  {
    m_KeepsDataType = keeps;
  }
  bool
  GetKeepsDataType() const
  {
    return m_KeepsDataType;
  }

private:
  std::string m_Description;
  std::string m_Author;
  std::string m_Year;
  std::string m_ExamplesText;
  bool        m_KeepsDataType{ false };
};

} // namespace qel

#endif
