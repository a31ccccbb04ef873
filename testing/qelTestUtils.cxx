/*
 * Gives tests a scratch directory tied to an object's lifetime, whole-file reading and writing in
 * binary mode, and the text of an ITK exception raised by a callable.
 */
#include "qelTestUtils.h"

#include <itkMacro.h>

#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace qel
{
namespace testing
{

TemporaryDirectory::TemporaryDirectory()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "qeltest-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
  {
    throw std::runtime_error("cannot create a temporary directory");
  }
  m_Path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_Path, ignored);
}

std::string
ReadFile(const std::string & fileName)
{
  std::ifstream      in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void
WriteFile(const std::string & fileName, const std::string & text)
{
  std::ofstream(fileName, std::ios::binary) << text;
}

std::string
ExceptionDescription(const std::function<void()> & f)
{
  try
  {
    f();
  }
  catch (const itk::ExceptionObject & e)
  {
    return e.GetDescription();
  }
  return "(no exception)";
}

} // namespace testing
} // namespace qel
