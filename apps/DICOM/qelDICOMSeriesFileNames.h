#ifndef qelDICOMSeriesFileNames_h
#define qelDICOMSeriesFileNames_h

#include <itkLightObject.h>
#include <itkObjectFactory.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gdcm
{
class File;
}

namespace qel
{

/** The files of a folder, as the DICOM library's folder scan lists them: in
 *  the order the system lists each folder, names starting with "." left out,
 *  links followed, with `recursive` the files of each subfolder where it is
 *  met. Each real folder is scanned once: a link back to a folder scanned
 *  already (a loop, or a second path to it) is passed over with a warning on
 *  standard error, and entries that cannot be examined (a dangling link) are
 *  passed over. Empty for anything but a folder. */
std::vector<std::string>
ListFolderFiles(const std::string & folder, bool recursive);

/** \brief The series file-name generator of the DICOM converters:
 *  ITK's generator (the DICOM library's series helper, the same series
 *  identifiers and file order, the same choice of readable image files), which
 *  keeps each file's attributes but not its pixel data while the directory is
 *  scanned. (ITK's own keeps every file whole: a series of thousands
 *  of files held its pixels twice over.) Files whose data elements run past
 *  their end are left out with a warning on standard error (see
 *  `CheckDICOMLayout`). */
class DICOMSeriesFileNames : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(DICOMSeriesFileNames);

  using Self = DICOMSeriesFileNames;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  const char *
  GetNameOfClass() const override
  {
    return "DICOMSeriesFileNames";
  }

  /** Tell series apart also by Series Number, Sequence Name, Slice
   *  Thickness, Rows and Columns. */
  void
  SetUseSeriesDetails(bool use);

  /** Scan subdirectories too. */
  void
  SetRecursive(bool recursive);

  /** Tell series apart also by the value of this tag ("gggg|eeee"). */
  void
  AddSeriesRestriction(const std::string & tag);

  /** Scans the directory (nothing when it is no directory). */
  void
  SetInputDirectory(const std::string & directory);

  /** The identifiers of the series found, in the generator's order. */
  std::vector<std::string>
  GetSeriesUIDs() const;

  /** The files of a series in the generator's order; empty when no series
   *  has that identifier. Each call sorts the series' files again, starting
   *  from the order of the call before, as ITK's generator does
   *  (files the library cannot order by position may come out otherwise). */
  std::vector<std::string>
  GetFileNames(const std::string & identifier) const;

  /** The files of a series in the order of the first `GetFileNames` of the
   *  scan: the order a generator of its own, freshly scanned, would give.
   *  Sorted only when no call has sorted them yet. */
  std::vector<std::string>
  GetFirstOrderFileNames(const std::string & identifier) const;

  /** The files of the first series (empty without one). */
  std::vector<std::string>
  GetInputFileNames() const;

  /** The attributes of a file the last scan read as an image (its pixel
   *  data dropped); null for any other file. Valid until the next scan. */
  const gdcm::File *
  GetFile(const std::string & fileName) const;

protected:
  DICOMSeriesFileNames();
  ~DICOMSeriesFileNames() override;

private:
  class Helper;
  std::unique_ptr<Helper> m_Helper;
  // The first order of each series asked for since the last scan.
  mutable std::map<std::string, std::vector<std::string>> m_Ordered;
  bool                                                    m_UseSeriesDetails{ false };
  bool                                                    m_Recursive{ false };
};

} // namespace qel

#endif
