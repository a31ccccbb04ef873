#ifndef qelWorkFile_h
#define qelWorkFile_h

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel
{

/** \brief An unnamed file in a directory, for data too large to hold in
 *  memory until it can be used: appended to through a buffer, read back at
 *  any offset or from its start. Nothing of it is left when it is destroyed
 *  or the process ends.
 *
 *  Failures raise itk::ExceptionObject "Could not write <target>: ...", the
 *  target being the file the work file serves. */
class WorkFile
{
public:
  /** Bytes gathered in memory between writes to the disk. */
  static constexpr std::size_t kBufferSize = std::size_t(1) << 20;

  /** A work file in `directory` (the system's temporary directory when
   *  empty). */
  WorkFile(const std::string & directory, std::string target);
  ~WorkFile();
  WorkFile(const WorkFile &) = delete;
  WorkFile &
  operator=(const WorkFile &) = delete;

  void
  Append(const void * data, std::size_t size);

  template<class T>
  void
  Put(T value)
  {
    Append(&value, sizeof(T));
  }

  /** Room for `size` more bytes at the end, which the caller fills at once. */
  char *
  Reserve(std::size_t size);
  /** Gives back the last `size` bytes of the room reserved last. */
  void
  Unreserve(std::size_t size)
  {
    m_Buffer.resize(m_Buffer.size() - size);
  }

  std::uint64_t
  Size() const
  {
    return m_Written + m_Buffer.size();
  }

  /** `size` bytes from `offset`, all within Size(). */
  void
  ReadAt(std::uint64_t offset, void * data, std::size_t size) const;

  /** Writes the buffered bytes to the file. */
  void
  Flush();

  /** The file's descriptor, for copies within the system (after Flush). */
  int
  GetDescriptor() const
  {
    return m_Descriptor;
  }

  /** `size` bytes from `offset` of what has been flushed. */
  void
  ReadFromFile(std::uint64_t offset, void * data, std::size_t size) const;

private:
  std::string       m_Target;
  int               m_Descriptor{ -1 };
  std::vector<char> m_Buffer;
  std::uint64_t     m_Written{ 0 };
};

/** \brief Reads a work file from its start. */
class WorkFileReader
{
public:
  /** Flushes the file first. */
  explicit WorkFileReader(WorkFile & file);

  /** Up to `size` bytes; 0 at the end. */
  std::size_t
  Read(void * data, std::size_t size);

  /** The next value of a file of values of one type (of at most eight
   *  bytes). */
  template<class T>
  T
  Next()
  {
    static_assert(sizeof(T) <= 8 && (1 << 16) % sizeof(T) == 0, "values that fill the buffer whole");
    if (m_Begin == m_End)
    {
      m_Begin = 0;
      m_End = Read(m_Buffer, sizeof(m_Buffer));
    }
    T value;
    __builtin_memcpy(&value, m_Buffer + m_Begin, sizeof(T));
    m_Begin += sizeof(T);
    return value;
  }

private:
  WorkFile &    m_File;
  std::uint64_t m_Size{ 0 };
  std::uint64_t m_Offset{ 0 };
  alignas(8) char m_Buffer[1 << 16];
  std::size_t m_Begin{ 0 };
  std::size_t m_End{ 0 };
};

} // namespace qel

#endif
