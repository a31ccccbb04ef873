/*
 * Writes output files so that a target changes only once its new content is complete, and checks
 * image files against the size their headers announce. OutputFile's constructor makes a private
 * work directory; the caller writes to GetPath() and GetPathFor() names and then calls Commit(),
 * which renames the files into place or copies them into a device or pipe. An object that is
 * neither committed nor discarded cleans up in its destructor. OutputStream and WriteTextFile wrap
 * this sequence. VerifyImageFile works on a path alone: it compares sizes where it knows the
 * layout and otherwise reads the file back. Errors leave through raise() as ITK exceptions.
 */
#include "qelOutputFile.h"

#include "qelImageIORegistration.h"

#include <itkImageIOFactory.h>
#include <itkMacro.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace qel
{

namespace
{

[[noreturn]] void
raise(const std::string & fileName, const std::string & reason)
{
  itk::ExceptionObject e(__FILE__, __LINE__, "Could not write " + fileName + ": " + reason, "qel::OutputFile");
  throw e;
}

// A private directory from a mkdtemp template; raises for `target` on failure.
std::string
makeWorkDirectory(std::string pattern, const std::string & target)
{
  // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr)
  {
    raise(target, std::strerror(errno));
  }
  return std::string(buffer.data());
}

// Writes the whole buffer to the descriptor, retrying short writes.
bool
writeAll(int fd, const char * data, size_t size)
{
  while (size > 0)
  {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0)
    {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again. Any other error ends the loop with errno still set for the caller.
      if (errno == EINTR)
      {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A file-size limit (ulimit -f, as batch schedulers set it) ends a program
// with SIGXFSZ at its first write past the limit, leaving its work files
// behind. Ignored, the write fails with EFBIG instead, which the checks below
// report and clean up after as they do for a full disk. Every program that
// writes through this unit ignores it from its start, before main.
const bool g_FileSizeSignalIgnored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;

} // namespace

OutputFile::OutputFile(const std::string & target)
  : m_Target(target)
{
  if (target.empty())
  {
    raise("an output", "no file name was given");
  }
  std::string placement = target;
  struct stat status;
  // lstat looks at the link itself, where stat would follow it and never report one.
  if (::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
  {
    // Replace the file the link points to, not the link.
    std::error_code error;
    const fs::path  resolved = fs::weakly_canonical(target, error);
    // If the link cannot be resolved, the name as given stays the placement.
    if (!error)
    {
      placement = resolved.string();
    }
  }
  // The directory keeps its slash, so "out/a.nrrd" splits into "out/" and "a.nrrd". A plain
  // "a.nrrd" gives an empty directory, and names appended to it stay relative to the current
  // directory.
  const size_t      slash = placement.rfind('/');
  const std::string fileName = slash == std::string::npos ? placement : placement.substr(slash + 1);
  if (fileName.empty() || fileName == "." || fileName == "..")
  {
    raise(target, "the name is a directory");
  }
  m_TargetDirectory = slash == std::string::npos ? std::string() : placement.substr(0, slash + 1);

  // A target that does not exist yet fails the stat and takes the else branch, like a regular
  // file.
  if (::stat(placement.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
  {
    if (S_ISDIR(status.st_mode))
    {
      raise(target, "it is a directory");
    }
    // Renaming over a pipe or device would replace its directory entry instead of feeding it, so
    // Commit() copies the bytes, and the work directory need not be near the target.
    m_CopyToTarget = true;
    const char *      tmp = std::getenv("TMPDIR");
    const std::string base = (tmp != nullptr && *tmp != '\0') ? std::string(tmp) : std::string("/tmp");
    m_WorkDirectory = makeWorkDirectory(base + "/qeltmp-XXXXXX", target);
  }
  else
  {
    // rename() works only within one file system, so the work directory is created in the target's
    // own directory.
    m_WorkDirectory = makeWorkDirectory(m_TargetDirectory + ".qeltmp-XXXXXX", target);
  }
  m_Placement = placement;
  // The work file keeps the final file name, so a writer that chooses its format by extension, or
  // names sibling files after it, behaves as it would on the target.
  m_Path = m_WorkDirectory + "/" + fileName;
}

OutputFile::~OutputFile()
{
  // Commit() and Discard() both clear m_Open, so only an abandoned output, for instance one
  // unwound by an exception, is removed here.
  if (m_Open)
  {
    Discard();
  }
}

std::string
OutputFile::GetPathFor(const std::string & fileName) const
{
  return m_WorkDirectory + "/" + fileName;
}

namespace
{
void
replaceAll(std::string & text, const std::string & from, const std::string & to)
{
  // An empty search text matches at every position, so the loop below would not end properly.
  if (from.empty())
  {
    return;
  }
  // The search resumes behind the inserted text, so a replacement that itself contains the search
  // text is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
  {
    text.replace(at, from.size(), to);
  }
}
} // namespace

std::string
OutputFile::Reported(const std::string & text) const
{
  std::string reported = text;
  // The full path must go first. After the directory replacement it would no longer be found, and
  // a target given as a symbolic link would be reported under the resolved directory instead of
  // the name the caller used.
  replaceAll(reported, m_Path, m_Target);
  replaceAll(reported, m_WorkDirectory + "/", m_TargetDirectory);
  return reported;
}

void
OutputFile::Fail(const std::string & reason) const
{
  raise(m_Target, Reported(reason));
}

void
OutputFile::WriteText(const std::string & text) const
{
  const int fd = ::open(m_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
  {
    Fail(std::strerror(errno));
  }
  const bool written = writeAll(fd, text.data(), text.size());
  // close() may overwrite errno, so the write's error is kept. A failed write takes precedence
  // over a failed close in the message.
  const int  writeError = errno;
  if (::close(fd) != 0 && written)
  {
    Fail(std::strerror(errno));
  }
  if (!written)
  {
    Fail(std::strerror(writeError));
  }
}

void
RaiseWriteError(const std::string & fileName, const std::string & reason)
{
  raise(fileName, reason);
}

void
OutputFile::Discard()
{
  if (!m_Open)
  {
    return;
  }
  // Cleared before the removal, so later calls, including the destructor's, do nothing. Removal
  // errors are ignored because the error_code overload does not report them by exception.
  m_Open = false;
  std::error_code error;
  fs::remove_all(m_WorkDirectory, error);
}

void
OutputFile::Commit()
{
  if (!m_Open)
  {
    Fail("the file was already closed");
  }
  struct stat status;
  // A writer may have failed without saying so; a missing or non-regular work file is then the
  // only sign of it.
  if (::stat(m_Path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
  {
    // Fail() throws, so the cleanup has to come first. It still has its names, as Discard() leaves
    // the path members alone.
    Discard();
    Fail("nothing was written");
  }
  const std::string fileName = m_Path.substr(m_WorkDirectory.size() + 1);

  std::vector<std::string> siblings;
  // The work directory holds only what was written for this output, so every entry other than the
  // main file is a sibling to be moved along.
  std::error_code          error;
  for (const auto & entry : fs::directory_iterator(m_WorkDirectory, error))
  {
    const std::string name = entry.path().filename().string();
    if (name != fileName)
    {
      siblings.push_back(name);
    }
  }
  // Directory order is arbitrary; sorting makes the order of the moves, and so the file named in
  // an error, repeatable.
  std::sort(siblings.begin(), siblings.end());

  if (m_CopyToTarget)
  {
    if (!siblings.empty())
    {
      Discard();
      Fail("a file that is no regular file cannot take several files");
    }
    std::string reason;
    const int   in = ::open(m_Path.c_str(), O_RDONLY);
    // There is no O_CREAT, since the constructor found this target existing. When the first open
    // fails the second is not tried, so errno still belongs to the one that failed.
    const int   out = in < 0 ? -1 : ::open(m_Placement.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0)
    {
      reason = std::strerror(errno);
    }
    else
    {
      // The copy goes in blocks of 1 << 20 = 1048576 bytes, and a read of 0 bytes marks the end.
      std::vector<char> buffer(1 << 20);
      for (;;)
      {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
        {
          continue;
        }
        if (n < 0 || (n > 0 && !writeAll(out, buffer.data(), static_cast<size_t>(n))))
        {
          reason = std::strerror(errno);
          break;
        }
        if (n == 0)
        {
          break;
        }
      }
    }
    // A close error is recorded only if nothing failed earlier, so the first cause is the one
    // reported.
    if (out >= 0 && ::close(out) != 0 && reason.empty())
    {
      reason = std::strerror(errno);
    }
    if (in >= 0)
    {
      ::close(in);
    }
    // The work copy is removed on success and failure alike. The reason is already held as text,
    // so the removal cannot disturb it.
    Discard();
    if (!reason.empty())
    {
      Fail(reason);
    }
    return;
  }

  std::vector<std::string> moved;
  // Takes back the siblings moved so far and drops the work directory. It can run only before the
  // target is renamed, as that is the last move.
  const auto               undo = [&]()
  {
    for (const auto & name : moved)
    {
      std::remove((m_TargetDirectory + name).c_str());
    }
    Discard();
  };
  for (const auto & name : siblings)
  {
    if (std::rename(GetPathFor(name).c_str(), (m_TargetDirectory + name).c_str()) != 0)
    {
      // undo() makes system calls that can change errno, so the cause is saved first.
      const int e = errno;
      undo();
      raise(m_TargetDirectory + name, std::strerror(e));
    }
    moved.push_back(name);
  }
  if (std::rename(m_Path.c_str(), m_Placement.c_str()) != 0)
  {
    const int e = errno;
    undo();
    Fail(std::strerror(e));
  }
  // From here the destructor must not treat the output as abandoned. The work directory is empty
  // by now, so a plain remove suffices, and its failure does not turn a finished commit into an
  // error.
  m_Open = false;
  fs::remove(m_WorkDirectory, error);
}

OutputStream::OutputStream(const std::string & target, std::ios::openmode mode)
  : m_File(target)
{
  // The ofstream base is constructed before m_File, so the file can be opened only here, once the
  // work path exists. On destruction m_File goes first: an uncommitted file is unlinked while the
  // stream still has it open, which POSIX permits.
  open(m_File.GetPath(), mode | std::ios::out | std::ios::trunc);
  if (!is_open())
  {
    m_File.Fail(std::strerror(errno));
  }
}

void
OutputStream::Commit()
{
  // A write that failed before left its error in errno: the stream has made
  // no system call since.
  int writeError = errno;
  if (good())
  {
    // errno is cleared so that a nonzero value afterwards comes from the flush and not from some
    // older call.
    errno = 0;
    flush();
    writeError = errno;
  }
  const bool written = good();
  if (written)
  {
    errno = 0;
  }
  // The stream is closed even after a failed write, and close() sets the fail bit if its own last
  // write or the closing fails. This must precede m_File.Commit(), so that no buffered bytes are
  // missing from the moved file.
  close();
  if (!written || fail())
  {
    // With good writes the error can only be that of close(); otherwise it is the one saved above.
    // A value of 0 means no system error is known, and a general text is used.
    const int e = written ? errno : writeError;
    m_File.Discard();
    m_File.Fail(e != 0 ? std::strerror(e) : std::string("a write failed"));
  }
  m_File.Commit();
}

void
WriteTextFile(const std::string & fileName, const std::string & text)
{
  // If WriteText() or Commit() throws, the destructor of `out` removes whatever is left.
  OutputFile out(fileName);
  out.WriteText(text);
  out.Commit();
}

// ----------------------------------------------------------------------------
// Checks of written image files.

namespace
{

uint64_t
fileSize(const std::string & path, bool & ok)
{
  struct stat status;
  // `ok` tells a missing file from an empty one, since both return 0.
  ok = ::stat(path.c_str(), &status) == 0;
  return ok ? static_cast<uint64_t>(status.st_size) : 0;
}

// The last four bytes of a gzip stream: its uncompressed size modulo 2^32.
bool
gzipTrailerSize(const std::string & path, uint64_t dataStart, uint32_t & size)
{
  std::ifstream  in(path, std::ios::binary);
  bool           ok = false;
  const uint64_t length = fileSize(path, ok);
  // A gzip member has at least a 10-byte header and an 8-byte trailer.
  if (!in || !ok || length < dataStart + 18)
  {
    return false;
  }
  unsigned char magic[2];
  in.seekg(static_cast<std::streamoff>(dataStart));
  in.read(reinterpret_cast<char *>(magic), 2);
  // 1f 8b are the first two bytes of any gzip member; without them the last four bytes of the file
  // would mean nothing.
  if (!in || magic[0] != 0x1f || magic[1] != 0x8b)
  {
    return false;
  }
  unsigned char trailer[4];
  in.seekg(static_cast<std::streamoff>(length - 4));
  in.read(reinterpret_cast<char *>(trailer), 4);
  if (!in)
  {
    return false;
  }
  // The trailer is little-endian: the bytes 00 01 00 00 give 256. Assembling it by shifts works on
  // any host byte order.
  size = static_cast<uint32_t>(trailer[0]) | (static_cast<uint32_t>(trailer[1]) << 8) |
         (static_cast<uint32_t>(trailer[2]) << 16) | (static_cast<uint32_t>(trailer[3]) << 24);
  return true;
}

// Bytes per sample of a NRRD type name; 0 when unknown.
size_t
nrrdTypeSize(const std::string & type)
{
  static const std::map<std::string, size_t> sizes = {
    { "signed char", 1 },
    { "int8", 1 },
    { "int8_t", 1 },
    { "uchar", 1 },
    { "unsigned char", 1 },
    { "uint8", 1 },
    { "uint8_t", 1 },
    { "short", 2 },
    { "short int", 2 },
    { "signed short", 2 },
    { "signed short int", 2 },
    { "int16", 2 },
    { "int16_t", 2 },
    { "ushort", 2 },
    { "unsigned short", 2 },
    { "unsigned short int", 2 },
    { "uint16", 2 },
    { "uint16_t", 2 },
    { "int", 4 },
    { "signed int", 4 },
    { "int32", 4 },
    { "int32_t", 4 },
    { "uint", 4 },
    { "unsigned int", 4 },
    { "uint32", 4 },
    { "uint32_t", 4 },
    { "longlong", 8 },
    { "long long", 8 },
    { "long long int", 8 },
    { "signed long long", 8 },
    { "signed long long int", 8 },
    { "int64", 8 },
    { "int64_t", 8 },
    { "ulonglong", 8 },
    { "unsigned long long", 8 },
    { "unsigned long long int", 8 },
    { "uint64", 8 },
    { "uint64_t", 8 },
    { "float", 4 },
    { "double", 8 },
  };
  const auto found = sizes.find(type);
  // A type missing from the table gives 0, which makes checkNrrd() answer Unknown, so the file is
  // read back instead of rejected.
  return found == sizes.end() ? 0 : found->second;
}

std::string
trim(const std::string & text)
{
  // The carriage return is stripped as well, so header lines ending in CR LF give clean values.
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos)
  {
    return std::string();
  }
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The verdict of the size checks. Cut also covers files that are missing or whose header cannot be
// parsed, and it is final; only Unknown leads to the slower read-back.
enum class Check
{
  Complete,
  Cut,
  Unknown // the layout is not one this check knows: read it back
};

// Start of the data after `lineSkip` lines of a file; false when cut before.
bool
skipLines(const std::string & path, uint64_t start, long lineSkip, uint64_t & dataStart)
{
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start));
  std::string line;
  for (long i = 0; i < lineSkip; ++i)
  {
    if (!std::getline(in, line))
    {
      return false;
    }
  }
  dataStart = static_cast<uint64_t>(in.tellg());
  return static_cast<bool>(in);
}

// Compares the data section with the announced byte count. `start` is the offset where the data
// section begins, 0 for a detached data file, and line skipping comes before byte skipping.
Check
checkData(const std::string & path, uint64_t start, long lineSkip, long byteSkip, const std::string & encoding,
          uint64_t bytes)
{
  uint64_t dataStart = start;
  if (lineSkip > 0 && !skipLines(path, start, lineSkip, dataStart))
  {
    return Check::Cut;
  }
  if (encoding == "raw")
  {
    bool           ok = false;
    const uint64_t length = fileSize(path, ok);
    if (!ok)
    {
      return Check::Cut;
    }
    // A byte skip of -1 is NRRD's way of saying that the data are the last bytes of the file, so
    // only the total length matters.
    if (byteSkip == -1)
    {
      return length >= bytes ? Check::Complete : Check::Cut;
    }
    // Extra bytes at the end are accepted. With data starting at 200, no skip and 2000 announced
    // bytes, a file of 2200 bytes or more is complete.
    return length >= dataStart + static_cast<uint64_t>(byteSkip) + bytes ? Check::Complete : Check::Cut;
  }
  if (encoding == "gzip" || encoding == "gz")
  {
    if (byteSkip > 0)
    {
      return Check::Unknown;
    }
    uint32_t size = 0;
    if (!gzipTrailerSize(path, dataStart, size))
    {
      return Check::Cut;
    }
    // The trailer holds the size modulo 2^32, so the expected size is cut the same way: 5000000000
    // bytes are compared as 705032704.
    return size == static_cast<uint32_t>(bytes) ? Check::Complete : Check::Cut;
  }
  return Check::Unknown;
}

Check
checkNrrd(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  std::string   line;
  if (!in || !std::getline(in, line) || line.compare(0, 4, "NRRD") != 0)
  {
    return Check::Cut;
  }
  uint64_t    samples = 1;
  bool        haveSizes = false;
  size_t      typeSize = 0;
  std::string encoding;
  std::string dataFile;
  long        lineSkip = 0;
  long        byteSkip = 0;
  bool        ended = false;
  while (std::getline(in, line))
  {
    if (line.empty() || line == "\r")
    {
      ended = true;
      break;
    }
    // Comment lines and "key:=value" pairs are passed over before the search for a colon, which
    // would otherwise take a pair for a field.
    if (line[0] == '#' || line.find(":=") != std::string::npos)
    {
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
    {
      continue;
    }
    const std::string field = line.substr(0, colon);
    const std::string value = trim(line.substr(colon + 1));
    if (field == "type")
    {
      typeSize = nrrdTypeSize(value);
    }
    else if (field == "sizes")
    {
      std::istringstream sizes(value);
      uint64_t           n = 0;
      // Both are reset so that a repeated field replaces the earlier one. "128 128 60" gives
      // 983040 samples, and a value without a leading number leaves haveSizes false.
      haveSizes = false;
      samples = 1;
      while (sizes >> n)
      {
        samples *= n;
        haveSizes = true;
      }
    }
    else if (field == "encoding")
    {
      encoding = value;
    }
    else if (field == "data file" || field == "datafile")
    {
      dataFile = value;
    }
    else if (field == "line skip" || field == "lineskip")
    {
      lineSkip = std::strtol(value.c_str(), nullptr, 10);
    }
    else if (field == "byte skip" || field == "byteskip")
    {
      byteSkip = std::strtol(value.c_str(), nullptr, 10);
    }
  }
  if (dataFile.empty() && !ended)
  {
    // An attached header ends with an empty line; a cut one does not.
    return Check::Cut;
  }
  if (!haveSizes || typeSize == 0)
  {
    return Check::Unknown;
  }
  const uint64_t bytes = samples * typeSize;
  if (dataFile.empty())
  {
    const std::streamoff start = in.tellg();
    // tellg() gives -1 if reading the header already ran into the end of the file. No data follow
    // then, which is right only if none are announced.
    if (start < 0)
    {
      return bytes == 0 ? Check::Complete : Check::Cut;
    }
    return checkData(path, static_cast<uint64_t>(start), lineSkip, byteSkip, encoding, bytes);
  }
  // One data file named relative to the header; lists and name patterns are
  // written file by file and checked there.
  if (dataFile.find(' ') != std::string::npos || dataFile == "LIST")
  {
    return Check::Unknown;
  }
  std::string dataPath = dataFile;
  // A relative name is resolved against the header's directory, so a pair still in its work
  // directory is checked there.
  if (dataPath[0] != '/')
  {
    const size_t slash = path.rfind('/');
    dataPath = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + dataFile;
  }
  return checkData(dataPath, 0, lineSkip, byteSkip, encoding, bytes);
}

// NIfTI-1: the 348-byte header, then (for single files) the data at vox_offset.
bool
niftiHeader(const unsigned char * h, uint64_t & voxOffset, uint64_t & bytes)
{
  int32_t sizeofHdr;
  std::memcpy(&sizeofHdr, h, 4);
  bool swap = false;
  // The first field holds the header size, 348, and so reveals the byte order: read in the wrong
  // order it appears as 1543569408. Any other value is not accepted as a header.
  if (sizeofHdr != 348)
  {
    if (__builtin_bswap32(static_cast<uint32_t>(sizeofHdr)) != 348)
    {
      return false;
    }
    swap = true;
  }
  const auto s16 = [&](size_t offset)
  {
    uint16_t v;
    std::memcpy(&v, h + offset, 2);
    return static_cast<int16_t>(swap ? __builtin_bswap16(v) : v);
  };
  // The float is swapped as an integer and only then reinterpreted, so no byte-reversed value ever
  // passes through a float register.
  uint32_t offsetBits;
  std::memcpy(&offsetBits, h + 108, 4);
  if (swap)
  {
    offsetBits = __builtin_bswap32(offsetBits);
  }
  float offset;
  std::memcpy(&offset, &offsetBits, 4);
  const int dims = s16(40);
  // The negated comparison also rejects NaN, which would make the later conversion to an integer
  // undefined.
  if (dims < 1 || dims > 7 || !(offset >= 0.0f))
  {
    return false;
  }
  uint64_t n = 1;
  for (int i = 1; i <= dims; ++i)
  {
    const int d = s16(40 + 2 * i);
    // Extents of zero or less count as 1, so an unset dimension does not make the product zero.
    n *= static_cast<uint64_t>(d > 0 ? d : 1);
  }
  // The value at offset 72 is in bits per voxel, hence the division by 8: 64 x 64 x 30 voxels of
  // 16 bits give 245760 bytes.
  bytes = n * static_cast<uint64_t>(std::max<int>(0, s16(72))) / 8;
  voxOffset = static_cast<uint64_t>(offset);
  return true;
}

Check
checkNifti(const std::string & path, bool compressed)
{
  unsigned char header[348];
  uint64_t      voxOffset = 0;
  uint64_t      bytes = 0;
  if (compressed)
  {
    gzFile gz = gzopen(path.c_str(), "rb");
    if (gz == nullptr)
    {
      return Check::Cut;
    }
    const int n = gzread(gz, header, sizeof(header));
    gzclose(gz);
    if (n != static_cast<int>(sizeof(header)) || !niftiHeader(header, voxOffset, bytes))
    {
      return Check::Cut;
    }
    uint32_t size = 0;
    if (!gzipTrailerSize(path, 0, size))
    {
      return Check::Cut;
    }
    // The uncompressed stream is header, gap and data together, so the trailer must equal their
    // sum exactly, again modulo 2^32. The uncompressed branch below only asks for at least that
    // length.
    return size == static_cast<uint32_t>(voxOffset + bytes) ? Check::Complete : Check::Cut;
  }
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char *>(header), sizeof(header));
  if (!in || !niftiHeader(header, voxOffset, bytes))
  {
    return Check::Cut;
  }
  bool           ok = false;
  const uint64_t length = fileSize(path, ok);
  return ok && length >= voxOffset + bytes ? Check::Complete : Check::Cut;
}

bool
endsWith(const std::string & text, const std::string & suffix)
{
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Analyze-style pair: the NIfTI header in .hdr, the data alone in .img.
Check
checkNiftiPair(const std::string & path)
{
  unsigned char header[348];
  uint64_t      voxOffset = 0;
  uint64_t      bytes = 0;
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char *>(header), sizeof(header));
  if (!in || !niftiHeader(header, voxOffset, bytes))
  {
    return Check::Cut;
  }
  bool           ok = false;
  // The caller has matched a four-character suffix, so dropping four characters leaves the common
  // stem of the pair.
  const uint64_t length = fileSize(path.substr(0, path.size() - 4) + ".img", ok);
  return ok && length >= voxOffset + bytes ? Check::Complete : Check::Cut;
}

// MetaImage: "Key = Value" lines up to ElementDataFile, then the data (LOCAL)
// or the data file it names.
Check
checkMetaImage(const std::string & path)
{
  static const std::map<std::string, uint64_t> sizes = {
    { "MET_CHAR", 1 }, { "MET_UCHAR", 1 },     { "MET_SHORT", 2 },      { "MET_USHORT", 2 }, { "MET_INT", 4 },
    { "MET_UINT", 4 }, { "MET_LONG_LONG", 8 }, { "MET_ULONG_LONG", 8 }, { "MET_FLOAT", 4 },  { "MET_DOUBLE", 8 },
  };
  std::ifstream in(path, std::ios::binary);
  std::string   line;
  uint64_t      samples = 1;
  uint64_t      channels = 1;
  uint64_t      typeSize = 0;
  uint64_t      compressedSize = 0;
  bool          compressed = false;
  while (std::getline(in, line))
  {
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
    {
      continue;
    }
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if (key == "DimSize")
    {
      std::istringstream values(value);
      uint64_t           n = 0;
      samples = 1;
      while (values >> n)
      {
        samples *= n;
      }
    }
    else if (key == "ElementNumberOfChannels")
    {
      channels = std::strtoull(value.c_str(), nullptr, 10);
    }
    else if (key == "ElementType")
    {
      const auto found = sizes.find(value);
      typeSize = found == sizes.end() ? 0 : found->second;
    }
    else if (key == "CompressedData")
    {
      compressed = value == "True";
    }
    else if (key == "CompressedDataSize")
    {
      compressedSize = std::strtoull(value.c_str(), nullptr, 10);
    }
    else if (key == "ElementDataFile")
    {
      // This field ends the header, so the verdict is reached here from the fields read before it.
      // An unknown element type, or compression without a stated size, gives 0 bytes and therefore
      // Unknown.
      const uint64_t bytes = compressed ? compressedSize : samples * channels * typeSize;
      if (bytes == 0 || value.find(' ') != std::string::npos)
      {
        return Check::Unknown;
      }
      bool ok = false;
      if (value == "LOCAL")
      {
        // getline() has consumed the line's newline, so the position is that of the first data
        // byte.
        const std::streamoff start = in.tellg();
        const uint64_t       length = fileSize(path, ok);
        return ok && start >= 0 && length >= static_cast<uint64_t>(start) + bytes ? Check::Complete : Check::Cut;
      }
      const size_t      slash = path.rfind('/');
      const std::string data =
        value[0] == '/' ? value : (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + value;
      const uint64_t length = fileSize(data, ok);
      return ok && length >= bytes ? Check::Complete : Check::Cut;
    }
  }
  // The header ended without naming its data, so it was itself cut off.
  return Check::Cut;
}

// Reads the whole file through ITK's image formats.
bool
readsBack(const std::string & path, std::string & reason)
{
  try
  {
    itk::ImageIOBase::Pointer io = qel::CreateImageIO(path, itk::IOFileModeEnum::ReadMode);
    if (!io)
    {
      reason = "the file written cannot be read back";
      return false;
    }
    io->SetFileName(path);
    io->ReadImageInformation();
    // The region covers the full extent of every dimension, so the reader has to fetch all the
    // data and not just the header.
    itk::ImageIORegion region(io->GetNumberOfDimensions());
    for (unsigned int d = 0; d < io->GetNumberOfDimensions(); ++d)
    {
      region.SetIndex(d, 0);
      region.SetSize(d, io->GetDimensions(d));
    }
    io->SetIORegion(region);
    // The pixels are thrown away; what counts is whether Read() raises.
    std::unique_ptr<char[]> buffer(new char[io->GetImageSizeInBytes()]);
    io->Read(buffer.get());
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    reason = std::string("the file written cannot be read back: ") + e.GetDescription();
  }
  catch (const std::exception & e)
  {
    reason = std::string("the file written cannot be read back: ") + e.what();
  }
  return false;
}

} // namespace

void
VerifyImageFile(const std::string & path, const std::string & reportedName)
{
  std::string lower = path;
  // Only the copy used for matching suffixes is lowered; the file is opened under its real name.
  // The lambda takes unsigned char because tolower() is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  Check check = Check::Unknown;
  if (endsWith(lower, ".nrrd") || endsWith(lower, ".nhdr"))
  {
    check = checkNrrd(path);
  }
  else if (endsWith(lower, ".nii.gz"))
  {
    check = checkNifti(path, true);
  }
  else if (endsWith(lower, ".nii"))
  {
    check = checkNifti(path, false);
  }
  else if (endsWith(lower, ".hdr"))
  {
    check = checkNiftiPair(path);
  }
  else if (endsWith(lower, ".mha") || endsWith(lower, ".mhd"))
  {
    check = checkMetaImage(path);
  }
  if (check == Check::Complete)
  {
    return;
  }
  if (check == Check::Cut)
  {
    // The error carries reportedName instead of path, so a file checked in its work directory can
    // be reported under its final name.
    raise(reportedName, "the file was cut short (is the disk full?)");
  }
  std::string reason;
  if (!readsBack(path, reason))
  {
    raise(reportedName, reason);
  }
}

} // namespace qel
