#ifndef qelValueHistogram_h
#define qelValueHistogram_h

#include "qelStoredVoxels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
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
 *  it (the maximum). NaN values are counted apart. */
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
    const double      low = m_Minimum;
    const double      w = m_BinSize;
    const std::size_t bins = m_Counts.size();
    std::uint64_t *   counts = m_Counts.data();
    for (std::size_t i = 0; i < n; ++i)
    {
      const double v = values[i];
      if (v != v)
      {
        continue;
      }
      const double k = w > 0.0 ? std::floor((v - low) / w) : 0.0;
      ++counts[k < static_cast<double>(bins) ? static_cast<std::size_t>(k) : bins - 1];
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
  double                     m_Minimum{ std::numeric_limits<double>::infinity() };
  double                     m_Maximum{ -std::numeric_limits<double>::infinity() };
  std::uint64_t              m_Values{ 0 };
  std::uint64_t              m_NaNs{ 0 };
  double                     m_BinSize{ 0.0 };
  std::vector<std::uint64_t> m_Counts;
};

/** Slabs of values handed to a `ValueHistogram`. */
using FloatSlabVisitor = std::function<void(const float *, std::size_t)>;
using DoubleSlabVisitor = std::function<void(const double *, std::size_t)>;

/** \brief The voxels of a scalar image file as `qel::ReadImage` gives them to
 *  a three-dimensional image of 32-bit floats (any scalar image, converted on
 *  reading), handed on in slabs, as often as asked: read from the file in
 *  turn where a `VoxelStream` can read it, so that the image is never held;
 *  otherwise from the image read once in its own component type. Only the
 *  slab being handed on is converted to float. */
class ImageVoxelSlabs
{
public:
  /** Reads the header, or the image; raises itk::ExceptionObject when the
   *  file cannot be read. */
  explicit ImageVoxelSlabs(const std::string & fileName);
  ~ImageVoxelSlabs();

  /** Hands every voxel on, in file order. Raises itk::ExceptionObject when
   *  the file cannot be read. */
  void
  ForEach(const FloatSlabVisitor & visit);

private:
  std::unique_ptr<VoxelStream> m_Stream;
  StoredScalarImage<3>         m_Image;
  itk::IOComponentEnum         m_ComponentType{ itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE };
  std::size_t                  m_ComponentSize{ 0 };
  std::size_t                  m_Count{ 0 };
  unsigned int                 m_Passes{ 0 };
};

/** Hands the first components of a mesh's point scalars on in slabs, as
 *  doubles, in point order. */
void
ForEachPointScalarSlab(vtkDataArray * scalars, const DoubleSlabVisitor & visit);

/** Prints the histogram of values taken in two passes by `forEach`, with
 *  `numberOfBins` bins or bins of `binSize` (which wins when not 0): the
 *  range and the bin size, then the bins, on `out`. Returns 1 after an error
 *  message on `err` when there is no value other than NaN or the bins cannot be
 *  made, else 0. */
template<class T>
int
PrintHistogram(const std::function<void(const std::function<void(const T *, std::size_t)> &)> & forEach,
               unsigned int numberOfBins, double binSize, std::ostream & out, std::ostream & err)
{
  ValueHistogram histogram;
  forEach([&histogram](const T * values, std::size_t n) { histogram.AddToRange(values, n); });
  if (!histogram.HasValues())
  {
    err << "Error. The input holds no value to count." << std::endl;
    return 1;
  }
  const std::string error = histogram.ChooseBins(numberOfBins, binSize);
  if (!error.empty())
  {
    err << "Error. " << error << std::endl;
    return 1;
  }
  histogram.PrintRange(out);
  forEach([&histogram](const T * values, std::size_t n) { histogram.Count(values, n); });
  histogram.PrintCounts(out);
  return 0;
}

} // namespace surface
} // namespace qel

#endif
