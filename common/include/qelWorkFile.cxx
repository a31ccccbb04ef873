/*
 * Holds data on disk behind a memory buffer: the file has the first m_Written bytes and the buffer
 * the bytes that follow, so the two together are the whole content. Appending and reserving fill
 * the buffer, and Flush moves it to the end of the file. A read at an offset can span both, while
 * a WorkFileReader flushes once and then reads from the file alone. Offsets go with each system
 * call, so the descriptor's own position plays no part.
 */
#include "qelWorkFile.h"

#include "qelOutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qel
{

WorkFile::WorkFile(const std::string & directory, std::string target)
  : m_Target(std::move(target))
{
  std::string place = directory;
  if (place.empty())
  {
    const char * tmp = std::getenv("TMPDIR");
    place = (tmp != nullptr && *tmp != '\0') ? std::string(tmp) : std::string("/tmp");
  }
  m_Descriptor = ::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (m_Descriptor < 0)
  {
    // File systems without unnamed files: a named one, removed at once.
    const std::string pattern = place + "/.qelwork-XXXXXX";
    // mkostemp writes the name it chose over the X characters, so it needs a writable copy that
    // ends in a null character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    m_Descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_Descriptor < 0)
    {
      RaiseWriteError(m_Target, "cannot make a work file in " + place + ": " + std::strerror(errno));
    }
    ::unlink(name.data());
  }
  m_Buffer.reserve(WorkFile::kBufferSize);
}

WorkFile::~WorkFile()
{
  ::close(m_Descriptor);
}

void
WorkFile::Append(const void * data, std::size_t size)
{
  const auto * bytes = static_cast<const char *>(data);
  while (size > 0)
  {
    // Room reserved beyond the buffer's size goes out first.
    if (m_Buffer.size() >= WorkFile::kBufferSize)
    {
      Flush();
    }
    const std::size_t part = std::min(size, WorkFile::kBufferSize - m_Buffer.size());
    m_Buffer.insert(m_Buffer.end(), bytes, bytes + part);
    bytes += part;
    size -= part;
    if (m_Buffer.size() == WorkFile::kBufferSize)
    {
      Flush();
    }
  }
}

char *
WorkFile::Reserve(std::size_t size)
{
  // A size above kBufferSize makes the vector grow past its reserved capacity; the next Append
  // then flushes before it adds anything. The returned pointer holds only until the buffer is next
  // changed.
  if (m_Buffer.size() + size > WorkFile::kBufferSize)
  {
    Flush();
  }
  const std::size_t at = m_Buffer.size();
  m_Buffer.resize(at + size);
  return m_Buffer.data() + at;
}

void
WorkFile::ReadAt(std::uint64_t offset, void * data, std::size_t size) const
{
  auto * bytes = static_cast<char *>(data);
  // With 100 bytes written and 50 buffered, 30 bytes from offset 90 come as 10 from the file and
  // 20 from the start of the buffer.
  if (offset < m_Written)
  {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_Written - offset));
    ReadFromFile(offset, bytes, part);
    bytes += part;
    offset += part;
    size -= part;
  }
  if (size > 0)
  {
    std::memcpy(bytes, m_Buffer.data() + (offset - m_Written), size);
  }
}

void
WorkFile::Flush()
{
  std::size_t done = 0;
  while (done < m_Buffer.size())
  {
    const ssize_t n =
      ::pwrite(m_Descriptor, m_Buffer.data() + done, m_Buffer.size() - done, static_cast<off_t>(m_Written + done));
    if (n < 0 && errno == EINTR)
    {
      continue;
    }
    if (n <= 0)
    {
      RaiseWriteError(m_Target, std::string("cannot write a work file: ") + std::strerror(n < 0 ? errno : EIO));
    }
    done += static_cast<std::size_t>(n);
  }
  // A failed write raises before this point and leaves m_Written and the buffer unchanged, so
  // offsets stay valid.
  m_Written += m_Buffer.size();
  m_Buffer.clear();
}

void
WorkFile::ReadFromFile(std::uint64_t offset, void * data, std::size_t size) const
{
  auto * bytes = static_cast<char *>(data);
  while (size > 0)
  {
    const ssize_t n = ::pread(m_Descriptor, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
    {
      continue;
    }
    // A count of 0 means the file ends before the requested range does; errno is not set then,
    // hence EIO.
    if (n <= 0)
    {
      RaiseWriteError(m_Target, std::string("cannot read back a work file: ") + std::strerror(n < 0 ? errno : EIO));
    }
    bytes += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

WorkFileReader::WorkFileReader(WorkFile & file)
  : m_File(file)
{
  m_File.Flush();
  // The size is fixed here, so bytes appended later are not seen by this reader.
  m_Size = m_File.Size();
}

std::size_t
WorkFileReader::Read(void * data, std::size_t size)
{
  const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_Size - m_Offset));
  m_File.ReadFromFile(m_Offset, data, part);
  m_Offset += part;
  return part;
}

} // namespace qel
