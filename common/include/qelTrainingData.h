#ifndef qelTrainingData_h
#define qelTrainingData_h

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

/** \brief One labelled sample of a training-data map: its feature values, the
 *  voxel index (x, y, z) it stands for and its class label.
 *
 *  In the file the index is written as row (y), col (x) and sliceindex (z). */
class SamplePrototype
{
public:
  /** Feature values, in file order. */
  std::vector<float> values;
  /** Voxel index: element 0 is x ("col"), 1 is y ("row"), 2 is z ("sliceindex"). */
  std::array<int, 3> index{ { 0, 0, 0 } };
  /** Class label; -1 until one is read. */
  int label{ -1 };
};

/** \brief A training-data map file in memory: the header lines and the
 *  labelled samples, with the one reader and the one writer of the format.
 *
 *  The file is text. The header is the run of empty and "#" lines at its very
 *  start. Each sample follows as two lines, a label line ("3") and a values
 *  line ("0.5 12:row-20-col-10-sliceindex-5": the feature values, then the
 *  voxel index after the line's last colon). Blank and "#" lines between
 *  sample lines are skipped and not kept. Values are separated by blanks or
 *  tabs. */
class TrainingData
{
public:
  /** Number of feature values per sample; -1 until a sample is accepted. */
  int dimension{ -1 };
  /** The samples, in file order. */
  std::vector<SamplePrototype> prototypes;
  /** The header lines, verbatim, without their line ends. */
  std::vector<std::string> header;
  /** One weight per feature, 1 each after a successful read. */
  std::vector<float> weights;

  /** The number (from 1) of the line at which the last read found the
   *  sample lines damaged; 0 when it did not. */
  size_t damagedLine{ 0 };

  /** Reads a map file, appending to `header` and `prototypes`. Returns false
   *  when the file cannot be opened or read (no message), when two samples
   *  have different numbers of values ("Prototypes do not have same
   *  dimensions.") or when the sample lines are damaged: a label line that
   *  holds no whole number (in the int range) or is a values line, a values
   *  line without the colon or the coordinates, a label line without its
   *  values line. These are reported on the error stream with the line's
   *  number ("Failed parsing label line 7 - no whole number."), which
   *  `damagedLine` keeps: once one line is out of place the lines after it
   *  can no longer be paired. The samples before the failure are kept.
   *  Blank lines (of blanks, tabs, CR) and "#" lines may stand between
   *  sample lines; CRLF line ends are read as LF ones. */
  bool
  read(const char * fileName);
  bool
  read(const std::string & fileName)
  {
    return read(fileName.c_str());
  }

  /** The same from a stream, with the messages written to `errors`. */
  bool
  read(std::istream & in, std::ostream & errors);

  /** Writes the map: the header lines, then per sample its label line and its
   *  values line, the values with six significant digits (as "%g"). All or
   *  nothing: raises itk::ExceptionObject "Could not write <fileName>: ..."
   *  and leaves no file behind when it cannot be written. */
  void
  write(const std::string & fileName) const;

  /** The same text on a stream; the caller checks the stream. */
  void
  write(std::ostream & out) const;

  /** `write` for a program: on failure the error is printed on the error
   *  stream and the result is false. */
  bool
  writeOrReport(const std::string & fileName) const;
};

#endif
