#ifndef qelMappedFile_h
#define qelMappedFile_h

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qel
{

/** \brief A whole regular file mapped read-only; std::runtime_error (with
 *  the system's reason) when it cannot be opened or mapped. */
class MappedFile
{
public:
  explicit MappedFile(const std::string & fileName)
  {
    m_Descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_Descriptor < 0)
    {
      throw std::runtime_error(std::strerror(errno));
    }
    struct stat status;
    if (::fstat(m_Descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
      ::close(m_Descriptor);
      throw std::runtime_error("it is no regular file");
    }
    m_Size = static_cast<std::size_t>(status.st_size);
    if (m_Size > 0)
    {
      void * data = ::mmap(nullptr, m_Size, PROT_READ, MAP_PRIVATE, m_Descriptor, 0);
      if (data == MAP_FAILED)
      {
        const int error = errno;
        ::close(m_Descriptor);
        throw std::runtime_error(std::strerror(error));
      }
      m_Data = static_cast<const char *>(data);
    }
  }
  ~MappedFile()
  {
    if (m_Data != nullptr)
    {
      ::munmap(const_cast<char *>(m_Data), m_Size);
    }
    ::close(m_Descriptor);
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &
  operator=(const MappedFile &) = delete;

  const char *
  Begin() const
  {
    return m_Data;
  }
  const char *
  End() const
  {
    return m_Data + m_Size;
  }

  /** Tells the system that the file will be read once, from start to end. */
  void
  AdviseSequential() const
  {
    if (m_Data != nullptr)
    {
      ::madvise(const_cast<char *>(m_Data), m_Size, MADV_SEQUENTIAL);
      ::madvise(const_cast<char *>(m_Data), m_Size, MADV_WILLNEED);
    }
  }

private:
  int          m_Descriptor{ -1 };
  const char * m_Data{ nullptr };
  std::size_t  m_Size{ 0 };
};

/** The next word of the text from `at` to `end` (white space separates
 *  words, as stream extraction reads them); `at` is left after it. Empty at
 *  the end of the text. */
inline std::string_view
ScanWord(const char *& at, const char * end)
{
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (at < end && blank(*at))
  {
    ++at;
  }
  const char * start = at;
  while (at < end && !blank(*at))
  {
    ++at;
  }
  return std::string_view(start, static_cast<std::size_t>(at - start));
}

} // namespace qel

#endif
