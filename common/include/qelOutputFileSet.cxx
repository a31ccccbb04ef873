#include "qelOutputFileSet.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace qel
{

namespace
{

namespace fs = std::filesystem;

// The files the commit of `file` will put in place: the target (the file a
// symbolic link points to) and the files written beside it. None for a
// target that is no regular file: it is copied into, not replaced.
std::vector<std::string>
FilesToBePlaced(const OutputFile & file)
{
  std::vector<std::string> paths;
  const fs::path           target(file.GetTarget());
  struct stat              status;
  if (::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
  {
    return paths;
  }
  std::error_code error;
  fs::path        placement = target;
  if (fs::is_symlink(target, error))
  {
    const fs::path resolved = fs::weakly_canonical(target, error);
    if (!error)
    {
      placement = resolved;
    }
  }
  const fs::path written(file.GetPath());
  for (const auto & entry : fs::directory_iterator(written.parent_path(), error))
  {
    const fs::path name = entry.path().filename();
    paths.push_back(name == written.filename() ? placement.string() : (placement.parent_path() / name).string());
  }
  return paths;
}

} // namespace

OutputFile &
OutputFileSet::Add(const std::string & target)
{
  m_Files.push_back(std::make_unique<OutputFile>(target));
  return *m_Files.back();
}

void
OutputFileSet::Commit()
{
  std::vector<std::string> placed;
  try
  {
    for (const auto & file : m_Files)
    {
      const std::vector<std::string> paths = FilesToBePlaced(*file);
      file->Commit();
      placed.insert(placed.end(), paths.begin(), paths.end());
    }
  }
  catch (...)
  {
    for (const auto & path : placed)
    {
      std::remove(path.c_str());
    }
    m_Files.clear();
    throw;
  }
  m_Files.clear();
}

} // namespace qel
