#include "qelTestUtils.h"

#include <random>
#include <unistd.h>

namespace qel
{
namespace testing
{

TemporaryDirectory::TemporaryDirectory()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "qeltest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
  {
    throw std::runtime_error("cannot create a temporary directory");
  }
  m_Path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
  std::error_code ignored;
  std::filesystem::remove_all(m_Path, ignored);
}

} // namespace testing
} // namespace qel
