#ifndef qelOutputFile_h
#define qelOutputFile_h

#include <fstream>
#include <string>

namespace qel
{

/** \brief A file written all or nothing.
 *
 *  The writer writes to `GetPath()`, a file of the target's own name in a
 *  private directory beside the target; `Commit()` moves it over the target.
 *  Files written next to it in that directory (the data file of a detached
 *  NRRD header, the pieces of a parallel mesh file, the volumes of a series)
 *  move into the target's directory first, the target itself last, so that a
 *  header never names data that is not there. Until then the target is not
 *  touched; without a commit (an error, an exception) everything written is
 *  removed.
 *
 *  A target that exists but is no regular file (/dev/stdout, a pipe, a device)
 *  is written to a private directory under the system's temporary directory
 *  and copied to it by `Commit()`, each write checked.
 *
 *  Failures are raised as itk::ExceptionObject whose description begins
 *  "Could not write <target>". */
class OutputFile
{
public:
  explicit OutputFile(const std::string & target);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &
  operator=(const OutputFile &) = delete;

  /** The file name given. */
  const std::string &
  GetTarget() const
  {
    return m_Target;
  }

  /** Where the writer writes the target. */
  const std::string &
  GetPath() const
  {
    return m_Path;
  }

  /** Where the writer writes another file `fileName` (a plain name, no
   *  directory) that is to end up beside the target. */
  std::string
  GetPathFor(const std::string & fileName) const;

  /** Moves the written files into place. Raises when the target was not
   *  written or cannot be replaced; nothing written is left behind then. */
  void
  Commit();

  /** Removes everything written; the target stays as it was. */
  void
  Discard();

  /** Writes `text` as the whole content of the target, every write
   *  checked; raises as `Fail` when it cannot. */
  void
  WriteText(const std::string & text) const;

  /** Raises the error "Could not write <target>: <reason>", the reason
   *  naming the target and its directory wherever it named the files being
   *  written. */
  [[noreturn]] void
  Fail(const std::string & reason) const;

  /** `text` with the paths of the files being written replaced by the names
   *  they will have (for messages of ITK's and VTK's writers). */
  std::string
  Reported(const std::string & text) const;

private:
  std::string m_Target;
  std::string m_Placement;       // the target, a symbolic link resolved
  std::string m_TargetDirectory; // with its trailing separator, or empty
  std::string m_WorkDirectory;
  std::string m_Path;
  bool        m_CopyToTarget{ false };
  bool        m_Open{ true };
};

/** \brief A text or binary stream written all or nothing: the stream of an
 *  `OutputFile`, closed and checked by `Commit()` (a failed write or close is
 *  an error, whatever the stream's user saw). */
class OutputStream : public std::ofstream
{
public:
  explicit OutputStream(const std::string & target, std::ios::openmode mode = std::ios::out);

  const std::string &
  GetTarget() const
  {
    return m_File.GetTarget();
  }

  /** Closes the stream, checks it and moves the file into place; raises as
   *  `OutputFile::Commit`. */
  void
  Commit();

private:
  OutputFile m_File;
};

/** Raises the error "Could not write <fileName>: <reason>". */
[[noreturn]] void
RaiseWriteError(const std::string & fileName, const std::string & reason);

/** Writes `text` to `fileName` all or nothing; raises as `OutputFile`. */
void
WriteTextFile(const std::string & fileName, const std::string & text);

/** Checks that an image file just written holds all that its header
 *  announces: the data bytes of NRRD files (attached or detached, raw or gzip),
 *  NIfTI files (.nii, .nii.gz, .hdr/.img) and MetaImage files (.mha, .mhd);
 *  files of other formats are read back whole, which finds a cut file only
 *  where the format's reader does. Raises "Could not write <reportedName>: ..." otherwise. A
 *  library that ignores a failed write or close leaves such a cut file. */
void
VerifyImageFile(const std::string & path, const std::string & reportedName);

} // namespace qel

#endif
