#ifndef qelFileName_h
#define qelFileName_h

#include <memory>
#include <string>

namespace qel
{

/** \brief A file path taken apart into directory, base name and extension,
 *  with builders for the names of derived files.
 *
 *  The directory keeps its trailing separator; the extension has no leading
 *  dot and may be a double extension ending in "gz" (such as "nii.gz"). */
class FileName
{
public:
  FileName();
  FileName(const char * completeFilePath);
  FileName(const std::string & completeFilePath);
  ~FileName();

  FileName(const FileName &) = delete;
  FileName &
  operator=(const FileName &) = delete;

  void
  setCompleteFilePath(const std::string & completeFilePath);
  void
  setPath(const std::string & path);
  void
  setFileName(const std::string & fileName);
  void
  setExtension(const std::string & extension);

  void
  addFileNameSuffix(const std::string & suffix);
  void
  addFileNamePrefix(const std::string & prefix);

  std::string
  getPath() const;
  std::string
  getFileName() const;
  std::string
  getExtension() const;
  std::string
  getFileNameWithExt() const;
  std::string
  getCompleteFilePath() const;

  std::string
  getCompleteFilePath_WithSufix(const std::string & suffix) const;
  std::string
  getCompleteFilePath_WithPrefix(const std::string & prefix) const;
  std::string
  getWithNewPath(const std::string & path) const;
  std::string
  getWithNewFilename(const std::string & fileName) const;
  std::string
  getWithNewExtension(const std::string & extension) const;
  std::string
  getWithNewFilenameAndExt(const std::string & fileNameAndExt) const;

private:
  struct Parts;
  std::unique_ptr<Parts> m_Parts;
};

} // namespace qel

#endif
