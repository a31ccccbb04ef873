/*
 * Lists a folder's files, reads those that are images and groups them into series with gdcm's
 * series helper. SetInputDirectory does the scan, so recursion and what tells series apart are set
 * before it; the queries then work on the helper's file sets. Though const, the queries change
 * shared state: the helper's one cursor over its sets, the order within a set, and m_Ordered.
 * Concurrent calls on one object therefore need a lock.
 */
#include "qelDICOMSeriesFileNames.h"

#include "qelDICOMLayoutCheck.h"

#include <gdcmImageReader.h>
#include <gdcmSerieHelper.h>

#include <itksys/SystemTools.hxx>

#include <dirent.h>
#include <sys/stat.h>

#include <iostream>
#include <set>
#include <utility>

namespace qel
{

namespace
{

using FolderIdentity = std::pair<dev_t, ino_t>;

// Appends depth first. The caller must pass a non-empty folder and have put its identity in
// scanned already; a folder that cannot be opened adds nothing.
void
listFolder(const std::string & folder, bool recursive, std::set<FolderIdentity> & scanned,
           std::vector<std::string> & files)
{
  DIR * listing = ::opendir(folder.c_str());
  if (listing == nullptr)
  {
    return;
  }
  // "/data" and "/data/" both give "/data/", so the paths built below have a single slash there.
  const std::string prefix = folder.back() == '/' ? folder : folder + '/';
  while (const dirent * entry = ::readdir(listing))
  {
    // This also drops "." and "..", which would lead the recursion back to this folder and up to
    // its parent.
    if (entry->d_name[0] == '.')
    {
      continue;
    }
    const std::string path = prefix + entry->d_name;
    struct stat       status;
    if (::stat(path.c_str(), &status) != 0)
    {
      continue;
    }
    if (S_ISREG(status.st_mode))
    {
      files.push_back(path);
    }
    else if (S_ISDIR(status.st_mode) && recursive)
    {
      // Device and inode identify the folder itself; a link loop would yield a new, longer path
      // each time round, so comparing paths would not end it.
      if (!scanned.insert({ status.st_dev, status.st_ino }).second)
      {
        std::cerr << "!! WARNING: " << path << " leads to a folder scanned already; it is not scanned again."
                  << std::endl;
        continue;
      }
      // The listing stays open during the recursion, so each level of nesting holds one directory
      // descriptor.
      listFolder(path, recursive, scanned, files);
    }
  }
  ::closedir(listing);
}

} // namespace

std::vector<std::string>
ListFolderFiles(const std::string & folder, bool recursive)
{
  std::vector<std::string> files;
  std::set<FolderIdentity> scanned;
  struct stat              status;
  if (folder.empty() || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
  {
    return files;
  }
  // Entered before the walk, so that a link back to the top folder is recognised too.
  scanned.insert({ status.st_dev, status.st_ino });
  listFolder(folder, recursive, scanned, files);
  return files;
}

// The DICOM library's series helper, fed file by file: each file is read as
// the helper reads it (only files the library can read as images count), and
// its pixel data are dropped before the helper keeps the file. Files whose
// elements run past their end are left out before the library reads them;
// the library reads the others from the opening that was checked.
class DICOMSeriesFileNames::Helper : public gdcm::SerieHelper
{
public:
  void
  Load(const std::string & directory, bool recursive)
  {
    for (const auto & name : ListFolderFiles(directory, recursive))
    {
      // Declared before the reader so that it outlives it: the reader works on a stream that this
      // object owns.
      CheckedDICOMFile checked(name);
      std::string      damaged;
      if (!checked.Fits(damaged))
      {
        std::cerr << "!! WARNING: " << damaged << " The file is left out." << std::endl;
        continue;
      }
      gdcm::ImageReader reader;
      if (std::istream * stream = checked.Stream())
      {
        reader.SetStream(*stream);
      }
      else
      {
        reader.SetFileName(name.c_str());
      }
      if (!reader.Read())
      {
        continue;
      }
      gdcm::SmartPointer<gdcm::FileWithName> file = new gdcm::FileWithName(reader.GetFile());
      file->GetDataSet().Remove(gdcm::Tag(0x7fe0, 0x0010));
      file->filename = name;
      AddFile(*file);
      m_Files[name] = file;
    }
  }

  void
  ClearFiles()
  {
    // Pointers handed out earlier by File are no longer valid after this.
    Clear();
    m_Files.clear();
  }

  const gdcm::File *
  File(const std::string & name) const
  {
    const auto found = m_Files.find(name);
    return found == m_Files.end() ? nullptr : found->second.GetPointer();
  }

  // The file list of a series, or null.
  gdcm::FileList *
  Find(const std::string & identifier)
  {
    // Each search restarts the helper's cursor, so Find must not be called inside another walk
    // over the sets.
    for (gdcm::FileList * files = GetFirstSingleSerieUIDFileSet(); files != nullptr;
         files = GetNextSingleSerieUIDFileSet())
    {
      if (!files->empty() && Identifier(*files) == identifier)
      {
        return files;
      }
    }
    return nullptr;
  }

  // A series' identifier, from its first file (up to a NUL, as ITK's
  // generator gives it).
  std::string
  Identifier(const gdcm::FileList & files)
  {
    // The list must not be empty, since front() is read; the callers check that first.
    return CreateUniqueSeriesIdentifier(files.front()).c_str();
  }

private:
  std::map<std::string, gdcm::SmartPointer<gdcm::FileWithName>> m_Files;
};

DICOMSeriesFileNames::DICOMSeriesFileNames()
  : m_Helper(new Helper)
{
}

DICOMSeriesFileNames::~DICOMSeriesFileNames() = default;

void
DICOMSeriesFileNames::SetUseSeriesDetails(bool use)
{
  m_UseSeriesDetails = use;
  m_Helper->SetUseSeriesDetails(use);
  m_Helper->CreateDefaultUniqueSeriesIdentifier();
}

void
DICOMSeriesFileNames::SetRecursive(bool recursive)
{
  m_Recursive = recursive;
}

void
DICOMSeriesFileNames::AddSeriesRestriction(const std::string & tag)
{
  m_Helper->AddRestriction(tag);
}

void
DICOMSeriesFileNames::SetInputDirectory(const std::string & directory)
{
  // Cleared before the directory is checked, so a bad path leaves an empty result and not the
  // former scan's. m_Ordered goes too, because the same identifier may come up again with other
  // files.
  m_Helper->ClearFiles();
  m_Ordered.clear();
  if (directory.empty() || !itksys::SystemTools::FileIsDirectory(directory))
  {
    return;
  }
  m_Helper->SetUseSeriesDetails(m_UseSeriesDetails);
  m_Helper->Load(directory, m_Recursive);
}

std::vector<std::string>
DICOMSeriesFileNames::GetSeriesUIDs() const
{
  std::vector<std::string> identifiers;
  for (gdcm::FileList * files = m_Helper->GetFirstSingleSerieUIDFileSet(); files != nullptr;
       files = m_Helper->GetNextSingleSerieUIDFileSet())
  {
    if (!files->empty())
    {
      identifiers.push_back(m_Helper->Identifier(*files));
    }
  }
  return identifiers;
}

std::vector<std::string>
DICOMSeriesFileNames::GetFileNames(const std::string & identifier) const
{
  std::vector<std::string> names;
  gdcm::FileList *         files = m_Helper->Find(identifier);
  if (files == nullptr)
  {
    return names;
  }
  m_Helper->OrderFileList(files);
  for (const auto & file : *files)
  {
    names.push_back(file->filename);
  }
  // emplace leaves an existing entry alone: if the first call gave a, b, c and a later one gives
  // b, a, c, the map still holds a, b, c. Unknown identifiers return earlier and are not stored.
  m_Ordered.emplace(identifier, names);
  return names;
}

std::vector<std::string>
DICOMSeriesFileNames::GetFirstOrderFileNames(const std::string & identifier) const
{
  const auto known = m_Ordered.find(identifier);
  // On a miss, GetFileNames sorts the series and stores that order, so the next call finds it
  // here.
  return known != m_Ordered.end() ? known->second : GetFileNames(identifier);
}

std::vector<std::string>
DICOMSeriesFileNames::GetInputFileNames() const
{
  const std::vector<std::string> identifiers = GetSeriesUIDs();
  // The walk in GetSeriesUIDs has finished by now, so the search in GetFileNames may restart the
  // cursor.
  return identifiers.empty() ? identifiers : GetFileNames(identifiers.front());
}

// The name must match the listed path exactly: after a scan of "/data", "/data/a" can be found but
// "/data//a" gives null.
const gdcm::File *
DICOMSeriesFileNames::GetFile(const std::string & fileName) const
{
  return m_Helper->File(fileName);
}

} // namespace qel
