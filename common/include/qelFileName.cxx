/*
 * Splits a path into directory, base name and extension, kept in one Parts record, and joins them
 * again on request. Construction from a path and setCompleteFilePath parse the text; the other
 * setters change one part without parsing the rest. The builders of derived names return new
 * strings and leave the stored parts as they were. All work is on text, and no file is looked up.
 */
#include "qelFileName.h"

namespace qel
{

struct FileName::Parts
{
  std::string path;
  std::string extension;
  std::string fileName;
};

namespace
{

bool
endsWithSeparator(const std::string & s)
{
  return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

// "." + extension, or nothing when there is no extension.
std::string
dotted(const std::string & extension)
{
  return extension.empty() ? std::string() : "." + extension;
}

} // namespace

FileName::FileName()
  : m_Parts(new Parts)
{
}

FileName::FileName(const char * completeFilePath)
  : FileName(std::string(completeFilePath))
{
}

FileName::FileName(const std::string & completeFilePath)
  : m_Parts(new Parts)
{
  setCompleteFilePath(completeFilePath);
}

FileName::~FileName() = default;

void
FileName::setCompleteFilePath(const std::string & completeFilePath)
{
  Parts & p = *m_Parts;

  std::string::size_type sep = completeFilePath.rfind('/');
  // A backslash separates only when the path has no forward slash: a/b\c.txt gives the directory
  // a/ and the base name b\c.
  if (sep == std::string::npos)
  {
    sep = completeFilePath.rfind('\\');
  }
  if (sep == std::string::npos)
  {
    p.path.clear();
    p.fileName = completeFilePath;
  }
  else
  {
    // The separator stays with the directory, so the parts can be joined by plain concatenation.
    p.path = completeFilePath.substr(0, sep + 1);
    p.fileName = completeFilePath.substr(sep + 1);
  }

  p.extension.clear();
  const std::string::size_type dot = p.fileName.rfind('.');
  if (dot == std::string::npos)
  {
    return;
  }
  p.extension = p.fileName.substr(dot + 1);
  if (p.extension.size() > 5)
  {
    // Too long to be an extension: the dot belongs to the base name.
    p.extension.clear();
    return;
  }
  p.fileName.erase(dot);
  if (p.extension != "gz")
  {
    return;
  }

  // Only gz can have a second extension in front of it, of at most three characters: scan.nii.gz
  // gives scan and nii.gz, but scan.tiff.gz gives scan.tiff and gz.
  const std::string::size_type innerDot = p.fileName.rfind('.');
  if (innerDot != std::string::npos && p.fileName.size() - innerDot - 1 <= 3)
  {
    p.extension = p.fileName.substr(innerDot + 1) + ".gz";
    p.fileName.erase(innerDot);
  }
}

void
FileName::setPath(const std::string & path)
{
  // An empty path stays empty, since an added slash would turn a relative name into one at the
  // root.
  if (path.empty() || endsWithSeparator(path))
  {
    m_Parts->path = path;
  }
  else
  {
    m_Parts->path = path + "/";
  }
}

void
FileName::setFileName(const std::string & fileName)
{
  // Stored unparsed: a dot in the new name stays there, and the current extension is still
  // appended when names are built.
  m_Parts->fileName = fileName;
}

void
FileName::setExtension(const std::string & extension)
{
  // One leading dot is dropped because dotted() puts it back, so .nii and nii store the same
  // extension.
  if (!extension.empty() && extension[0] == '.')
  {
    m_Parts->extension = extension.substr(1);
  }
  else
  {
    m_Parts->extension = extension;
  }
}

void
FileName::addFileNameSuffix(const std::string & suffix)
{
  m_Parts->fileName += suffix;
}

void
FileName::addFileNamePrefix(const std::string & prefix)
{
  m_Parts->fileName = prefix + m_Parts->fileName;
}

std::string
FileName::getPath() const
{
  return m_Parts->path;
}

std::string
FileName::getFileName() const
{
  return m_Parts->fileName;
}

std::string
FileName::getExtension() const
{
  return m_Parts->extension;
}

std::string
FileName::getFileNameWithExt() const
{
  return m_Parts->fileName + dotted(m_Parts->extension);
}

std::string
FileName::getCompleteFilePath() const
{
  return m_Parts->path + getFileNameWithExt();
}

std::string
FileName::getCompleteFilePath_WithSufix(const std::string & suffix) const
{
  return m_Parts->path + m_Parts->fileName + suffix + dotted(m_Parts->extension);
}

std::string
FileName::getCompleteFilePath_WithPrefix(const std::string & prefix) const
{
  return m_Parts->path + prefix + m_Parts->fileName + dotted(m_Parts->extension);
}

std::string
FileName::getWithNewPath(const std::string & path) const
{
  // at() keeps the standard out-of-range error for an empty directory.
  const char        last = path.at(path.size() - 1);
  const std::string directory = (last == '/' || last == '\\') ? path : path + "/";
  return directory + getFileNameWithExt();
}

std::string
FileName::getWithNewFilename(const std::string & fileName) const
{
  return m_Parts->path + fileName + dotted(m_Parts->extension);
}

std::string
FileName::getWithNewExtension(const std::string & extension) const
{
  // The extension is expected without its dot here, as nothing strips one before dotted() adds its
  // own.
  return m_Parts->path + m_Parts->fileName + dotted(extension);
}

std::string
FileName::getWithNewFilenameAndExt(const std::string & fileNameAndExt) const
{
  return m_Parts->path + fileNameAndExt;
}

} // namespace qel
