/*
 * Prints a histogram of the scalar values of an image or of points, in bins of equal width. A
 * source of values is passed over twice, first for the range and then for the counts, with the
 * bins chosen in between. Image values are streamed from the file in slabs where a stream can be
 * opened, and otherwise come from an image held in memory. For streamed 8- and 16-bit types the
 * first pass builds a table of frequencies that also serves the second.
 */
#include "qelValueHistogram.h"

#include "qelScalarImageIO.h"

#include <vtkDataArray.h>

#include <algorithm>
#include <iomanip>
#include <new>
#include <sstream>

namespace qel
{
namespace surface
{

// A non-zero bin size takes precedence over the number of bins. For the range 0 to 10, size 3
// gives ceil(3.33) = 4 bins, while size 0 with 4 bins gives a width of 2.5. Returns an empty
// string on success and otherwise the reason; the bin size is stored only on success. The range
// must be known before the call.
std::string
ValueHistogram::ChooseBins(unsigned int numberOfBins, double binSize)
{
  double w = binSize;
  double bins = numberOfBins;
  if (binSize != 0.0)
  {
    bins = std::ceil((m_Maximum - m_Minimum) / w);
  }
  else
  {
    w = (m_Maximum - m_Minimum) / bins;
  }
  // With a single distinct value the range is 0, and a given bin size would yield ceil(0) = 0
  // bins.
  if (m_Maximum == m_Minimum)
  {
    bins = 1;
  }
  std::ostringstream why;
  // Written as a negation so that a NaN count, as from an infinite minimum and maximum, is refused
  // too. It must precede the cast, which is undefined for a double that does not fit the integer
  // type.
  if (!(bins <= MostBins))
  {
    why << "The histogram would need " << bins << " bins, more than " << MostBins << ".";
    return why.str();
  }
  const auto b = static_cast<std::size_t>(bins);
  try
  {
    m_Counts.assign(b, 0);
  }
  catch (const std::bad_alloc &)
  {
    why << "Not enough memory for " << b << " bins.";
    return why.str();
  }
  m_BinSize = w;
  return std::string();
}

void
ValueHistogram::PrintRange(std::ostream & out) const
{
  out << "Scalar range: " << m_Minimum << " to " << m_Maximum << std::endl;
  out << "Bin size: " << m_BinSize << std::endl;
}

void
ValueHistogram::PrintCounts(std::ostream & out) const
{
  for (std::size_t i = 0; i < m_Counts.size(); ++i)
  {
    // The label is the bin's lower edge, computed from the index so that rounding errors do not
    // add up. Minimum 0 and width 2.5 give 0, 2.5, 5.
    out << std::left << std::setw(12) << m_Minimum + static_cast<double>(i) * m_BinSize << ": " << m_Counts[i] << '\n';
  }
  if (m_NaNs > 0)
  {
    out << "NaN values: " << m_NaNs << '\n';
  }
  out.flush();
}

ImageHistogramValues::ImageHistogramValues(const std::string & fileName)
{
  const auto               reader = OpenImageReader<itk::Image<float, 3>>(fileName);
  const itk::ImageIOBase & io = *reader->GetImageIO();
  if (io.GetNumberOfComponents() == 1 && detail::IsScalarComponentType(io.GetComponentType()))
  {
    m_Stream = VoxelStream::Open(fileName, io);
  }
  // Without a stream, be it for several components or because none could be opened, the
  // constructor goes on to read the image into memory.
  if (m_Stream)
  {
    // The image holds the file's first volume: its first three dimensions.
    m_Count = reader->GetOutput()->GetLargestPossibleRegion().GetNumberOfPixels();
    m_ComponentType = io.GetComponentType();
    m_ComponentSize = io.GetComponentSize();
    return;
  }
  m_Image = ReadStoredScalarImage<3, float>(fileName, io);
  m_ComponentType = m_Image.ComponentType;
  m_Count = m_Image.Count;
}

ImageHistogramValues::~ImageHistogramValues() = default;

// Hands the values to `visit` as floats, at most kScalarSlab at a time and in stored order. The
// buffers are reused, so a pointer is valid only during its call.
template<class F>
void
ImageHistogramValues::ForEachSlab(F && visit)
{
  if (!m_Stream)
  {
    ForEachConvertedSlab<float>(m_Image.Buffer, m_ComponentType, m_Count, visit);
    return;
  }
  // The first pass finds the stream at its start; a later one must go back first. AddToRange
  // shares this counter for its own read of the file.
  if (m_Passes++ > 0)
  {
    m_Stream->Rewind();
  }
  const std::size_t slab = std::min(kScalarSlab, m_Count);
  // Allocated bytes are aligned for every scalar type.
  std::unique_ptr<unsigned char[]> stored(new unsigned char[slab * m_ComponentSize]);
  std::unique_ptr<float[]>         converted(new float[slab]);
  const bool                       stillFloat = m_ComponentType == itk::IOComponentEnum::FLOAT;
  for (std::size_t first = 0; first < m_Count; first += kScalarSlab)
  {
    // The last slab may be shorter, and reading a full one would go past the image's voxels.
    const std::size_t n = std::min(kScalarSlab, m_Count - first);
    m_Stream->Read(stored.get(), n * m_ComponentSize);
    if (stillFloat)
    {
      visit(reinterpret_cast<const float *>(stored.get()), n);
    }
    else
    {
      ConvertScalars(stored.get(), m_ComponentType, 0, n, converted.get());
      visit(static_cast<const float *>(converted.get()), n);
    }
  }
}

void
ImageHistogramValues::AddToRange(ValueHistogram & histogram)
{
  const bool tabulated = m_Stream && m_ComponentSize <= 2 && m_ComponentType != itk::IOComponentEnum::FLOAT;
  if (!tabulated)
  {
    ForEachSlab([&histogram](const float * values, std::size_t n) { histogram.AddToRange(values, n); });
    return;
  }
  // One read of the file: how often each value of the 8- or 16-bit type
  // stands. The values as floats are those of every other pass.
  if (m_Passes++ > 0)
  {
    m_Stream->Rewind();
  }
  ForComponentType(m_ComponentType,
                   [this](auto tag)
                   {
                     using T = typename decltype(tag)::type;
                     using Limits = std::numeric_limits<T>;
                     // Unsigned wrap-around makes this right for signed types as well: for signed
                     // 8-bit values, 127 - (-128) + 1 = 256.
                     const std::size_t values = std::size_t(Limits::max()) - Limits::lowest() + 1;
                     m_TableWeights.assign(values, 0);
                     m_TableValues.resize(values);
                     for (std::size_t i = 0; i < values; ++i)
                     {
                       m_TableValues[i] = static_cast<float>(static_cast<T>(Limits::lowest() + long(i)));
                     }
                     std::unique_ptr<T[]> slab(new T[std::min(kScalarSlab, m_Count)]);
                     std::uint64_t *      weights = m_TableWeights.data();
                     for (std::size_t first = 0; first < m_Count; first += kScalarSlab)
                     {
                       const std::size_t n = std::min(kScalarSlab, m_Count - first);
                       m_Stream->Read(slab.get(), n * sizeof(T));
                       for (std::size_t i = 0; i < n; ++i)
                       {
                         // Shifting by the lowest value makes the index start at 0: a signed 8-bit
                         // -128 goes to entry 0 and 127 to entry 255.
                         ++weights[static_cast<std::size_t>(long(slab[i]) - long(Limits::lowest()))];
                       }
                     }
                     return true;
                   });
  // The whole table is passed on, including values that never occur, which carry weight 0.
  histogram.AddToRange(m_TableValues.data(), m_TableWeights.data(), m_TableValues.size());
}

void
ImageHistogramValues::Count(ValueHistogram & histogram)
{
  // The table is filled only by AddToRange, for the small types. When it exists, the file is not
  // read a second time; otherwise the values are streamed or converted again.
  if (!m_TableWeights.empty())
  {
    histogram.Count(m_TableValues.data(), m_TableWeights.data(), m_TableValues.size());
    return;
  }
  ForEachSlab([&histogram](const float * values, std::size_t n) { histogram.Count(values, n); });
}

// Copies component 0 of each tuple into a slab of doubles, so further components are ignored.
// Without tuples, `visit` is not called.
template<class F>
void
PointScalarHistogramValues::ForEachSlab(F && visit)
{
  const auto          count = static_cast<std::size_t>(m_Scalars->GetNumberOfTuples());
  std::vector<double> slab(std::min(kScalarSlab, count));
  for (std::size_t first = 0; first < count; first += kScalarSlab)
  {
    const std::size_t n = std::min(kScalarSlab, count - first);
    for (std::size_t i = 0; i < n; ++i)
    {
      slab[i] = m_Scalars->GetComponent(static_cast<vtkIdType>(first + i), 0);
    }
    visit(static_cast<const double *>(slab.data()), n);
  }
}

void
PointScalarHistogramValues::AddToRange(ValueHistogram & histogram)
{
  ForEachSlab([&histogram](const double * values, std::size_t n) { histogram.AddToRange(values, n); });
}

void
PointScalarHistogramValues::Count(ValueHistogram & histogram)
{
  ForEachSlab([&histogram](const double * values, std::size_t n) { histogram.Count(values, n); });
}

// The order is fixed: the bins depend on the range, and counting depends on the bins. An input
// without values is turned away before a width is derived from its range. Returns 0 on success, or
// 1 after a message on `err`, in which case nothing has been written to `out`.
int
PrintHistogram(HistogramValues & values, unsigned int numberOfBins, double binSize, std::ostream & out,
               std::ostream & err)
{
  ValueHistogram histogram;
  values.AddToRange(histogram);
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
  values.Count(histogram);
  histogram.PrintCounts(out);
  return 0;
}

} // namespace surface
} // namespace qel
