#ifndef qelOutputFileSet_h
#define qelOutputFileSet_h

#include "qelOutputFile.h"
#include "qelWriteImage.h"

#include <memory>
#include <string>
#include <vector>

namespace qel
{

/** \brief Several files written all or nothing together: a program's
 *  outputs stay out of sight until every one of them is written.
 *
 *  `Add` stages one output (an `OutputFile` the writer writes to); `Commit()`
 *  puts them all in place, in the order they were added. Without a commit
 *  (an error while writing any of them, an exception) nothing is put in
 *  place. Should moving one into place fail, the files this set has already
 *  moved are removed again, so that no part of the set is left (a target
 *  that is no regular file, written by copying, keeps what it was given). */
class OutputFileSet
{
public:
  OutputFileSet() = default;
  OutputFileSet(const OutputFileSet &) = delete;
  OutputFileSet &
  operator=(const OutputFileSet &) = delete;

  /** Stages the output `target`; raises as the `OutputFile` constructor. */
  OutputFile &
  Add(const std::string & target);

  /** Moves every staged output into place; raises as `OutputFile::Commit`. */
  void
  Commit();

private:
  std::vector<std::unique_ptr<OutputFile>> m_Files;
};

/** Writes an image as one of several outputs written all or nothing (see
 *  `OutputFileSet`): written and checked now, put in place with the others
 *  by `outputs.Commit()`. Raises as `WriteImage`. */
template<class TImage>
void
WriteImage(const TImage * image, const std::string & fileName, bool useCompression, OutputFileSet & outputs)
{
  OutputFile & out = outputs.Add(fileName);
  WriteImageFile(image, out.GetPath(), fileName, useCompression);
}

} // namespace qel

#endif
