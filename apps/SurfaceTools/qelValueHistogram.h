#ifndef qelValueHistogram_h
#define qelValueHistogram_h

#include "qelStoredVoxels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class vtkDataArray;

namespace qel
{
namespace surface
{

/** \brief The histogram of a set of values, taken slab by slab in two passes:
 *  the range of the values other than NaN, then, once the bins are chosen,
 *  the counts. Bin i holds the values from min + i w up to min + (i + 1) w,
 *  the lower edge included; the last bin also holds the values that fall past
 *  it (the maximum). NaN values are counted apart. A slab may give each value
 *  a weight: the number of times it stands in the set. */
class ValueHistogram
{
public:
  /** The most bins a histogram may have. */
  static constexpr double MostBins = 1e8;

  /** Takes a slab of values into the range. */
  template<class T>
  void
  AddToRange(const T * values, std::size_t n)
  {
    // The slab's range in its own type, then merged: the same values as
    // taking them one by one in double.
    T             low = std::numeric_limits<T>::infinity();
    T             high = -std::numeric_limits<T>::infinity();
    std::uint64_t nans = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
      const T v = values[i];
      nans += v != v;
      low = v < low ? v : low;
      high = v > high ? v : high;
    }
    m_NaNs += nans;
    m_Values += n - nans;
    m_Minimum = low < m_Minimum ? low : m_Minimum;
    m_Maximum = high > m_Maximum ? high : m_Maximum;
  }

  /** Takes a slab of values, each standing `weights[i]` times, into the
   *  range. */
  template<class T>
  void
  AddToRange(const T * values, const std::uint64_t * weights, std::size_t n)
  {
    for (std::size_t i = 0; i < n; ++i)
    {
      const double v = values[i];
      if (weights[i] == 0)
      {
        continue;
      }
      if (v != v)
      {
        m_NaNs += weights[i];
        continue;
      }
      m_Values += weights[i];
      m_Minimum = v < m_Minimum ? v : m_Minimum;
      m_Maximum = v > m_Maximum ? v : m_Maximum;
    }
  }

  /** Whether a value other than NaN was taken into the range. */
  bool
  HasValues() const
  {
    return m_Values > 0;
  }

  /** Chooses the bins from the range: a bin size other than 0 wins, the count
   *  then being the range over the size, rounded up; otherwise the given
   *  count, the size being the range over the count. All values equal: one
   *  bin of size 0 holds them. Empty on success, otherwise why the bins cannot
   *  be made (too many, or no memory for them). */
  std::string
  ChooseBins(unsigned int numberOfBins, double binSize);

  /** Counts a slab of values into the bins chosen. */
  template<class T>
  void
  Count(const T * values, std::size_t n)
  {
    for (std::size_t i = 0; i < n; ++i)
    {
      const double v = values[i];
      if (v == v)
      {
        ++m_Counts[BinOf(v)];
      }
    }
  }

  /** Counts a slab of values, each standing `weights[i]` times. A value of
   *  weight 0 may lie outside the range and has no bin. */
  template<class T>
  void
  Count(const T * values, const std::uint64_t * weights, std::size_t n)
  {
    for (std::size_t i = 0; i < n; ++i)
    {
      const double v = values[i];
      if (weights[i] != 0 && v == v)
      {
        m_Counts[BinOf(v)] += weights[i];
      }
    }
  }

  /** "Scalar range: <min> to <max>" and "Bin size: <w>", a line each. */
  void
  PrintRange(std::ostream & out) const;

  /** A line per bin, its lower edge in a field of 12 characters, ": " and
   *  its count; then "NaN values: <count>" when there were any. */
  void
  PrintCounts(std::ostream & out) const;

  double
  GetMinimum() const
  {
    return m_Minimum;
  }
  double
  GetMaximum() const
  {
    return m_Maximum;
  }
  double
  GetBinSize() const
  {
    return m_BinSize;
  }
  const std::vector<std::uint64_t> &
  GetCounts() const
  {
    return m_Counts;
  }
  std::uint64_t
  GetNaNs() const
  {
    return m_NaNs;
  }

private:
  // The bin of a value other than NaN: floor((v - min) / w), the last bin for
  // what falls past it (and for inf / inf).
  std::size_t
  BinOf(double v) const
  {
    const double k = m_BinSize > 0.0 ? std::floor((v - m_Minimum) / m_BinSize) : 0.0;
    return k < static_cast<double>(m_Counts.size()) ? static_cast<std::size_t>(k) : m_Counts.size() - 1;
  }

  double                     m_Minimum{ std::numeric_limits<double>::infinity() };
  double                     m_Maximum{ -std::numeric_limits<double>::infinity() };
  std::uint64_t              m_Values{ 0 };
  std::uint64_t              m_NaNs{ 0 };
  double                     m_BinSize{ 0.0 };
  std::vector<std::uint64_t> m_Counts;
};

/** \brief The values whose histogram is printed, handed to it twice: into
 *  its range, then, once its bins are chosen, into its counts. */
class HistogramValues
{
public:
  virtual ~HistogramValues() = default;

  virtual void
  AddToRange(ValueHistogram & histogram) = 0;

  virtual void
  Count(ValueHistogram & histogram) = 0;
};

/** \brief The voxels of a scalar image file as `qel::ReadImage` gives them to
 *  a three-dimensional image of 32-bit floats (any scalar image, converted on
 *  reading; the first volume of a file of more dimensions). Where a
 *  `VoxelStream` can read the file, the image is never held: each pass reads
 *  the file in turn, a slab at a time, and only the slab is converted to
 *  float; voxels of 8 or 16 bits are read once, into a table of how often
 *  each value stands. Otherwise the image is read once in its own component
 *  type and handed on a converted slab at a time. */
class ImageHistogramValues : public HistogramValues
{
public:
  /** Reads the header, or the image; raises itk::ExceptionObject when the
   *  file cannot be read. */
  explicit ImageHistogramValues(const std::string & fileName);
  ~ImageHistogramValues() override;

  /** Raise itk::ExceptionObject when the file cannot be read. */
  void
  AddToRange(ValueHistogram & histogram) override;
  void
  Count(ValueHistogram & histogram) override;

private:
  template<class F>
  void
  ForEachSlab(F && visit);

  std::unique_ptr<VoxelStream> m_Stream;
  StoredScalarImage<3>         m_Image;
  itk::IOComponentEnum         m_ComponentType{ itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE };
  std::size_t                  m_ComponentSize{ 0 };
  std::size_t                  m_Count{ 0 };
  unsigned int                 m_Passes{ 0 };
  // For voxels of 8 or 16 bits: every value the type holds, as a float, and
  // how often it stands.
  std::vector<float>         m_TableValues;
  std::vector<std::uint64_t> m_TableWeights;
};

/** \brief The first components of a mesh's point scalars, as doubles. */
class PointScalarHistogramValues : public HistogramValues
{
public:
  explicit PointScalarHistogramValues(vtkDataArray * scalars)
    : m_Scalars(scalars)
  {
  }

  void
  AddToRange(ValueHistogram & histogram) override;
  void
  Count(ValueHistogram & histogram) override;

private:
  template<class F>
  void
  ForEachSlab(F && visit);

  vtkDataArray * m_Scalars;
};

/** Prints the histogram of `values` with `numberOfBins` bins or bins of
 *  `binSize` (which wins when not 0): the range and the bin size, then the
 *  bins, on `out`. Returns 1 after an error message on `err` when there is no
 *  value other than NaN or the bins cannot be made, else 0. */
int
PrintHistogram(HistogramValues & values, unsigned int numberOfBins, double binSize, std::ostream & out,
               std::ostream & err);

} // namespace surface
} // namespace qel

#endif
