#ifndef itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter_hxx
#define itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter_hxx

#include "itkMaskedImageToImageFilter.hxx"
#include "itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter.h"
#include "qelLabelFusionImageUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace itk
{

namespace BlockMatchingDetail
{

/** The inputs' names in messages. */
constexpr const char * InputNames[] = { "The target image", "The segmentation", "The atlas image" };

/** The row's voxels are matched in groups of this many (a multiple of
 *  BlockProducts' groups). */
constexpr std::size_t Lanes = 8;

inline long
Clamp(long value, long size)
{
  return value < 0 ? 0 : (value >= size ? size - 1 : value);
}

/** The grid, x fastest. */
struct Grid
{
  long Size[3];

  std::size_t
  Offset(long x, long y, long z) const
  {
    return static_cast<std::size_t>((Clamp(z, Size[2]) * Size[1] + Clamp(y, Size[1])) * Size[0] + Clamp(x, Size[0]));
  }

  /** out[k] = image at (x0 + k, y, z), every coordinate clamped to the grid, k < length. */
  void
  CopyRow(const double * image, long x0, long y, long z, std::size_t length, double * out) const
  {
    const double * row = image + Offset(0, y, z);
    for (std::size_t k = 0; k < length; ++k)
    {
      out[k] = row[Clamp(x0 + static_cast<long>(k), Size[0])];
    }
  }
};

/** Block moments of `width` positions at once: block voxel u of position x is
 *  values[u][x], u = 0 .. n-1 in block order. Per position, the mean is taken
 *  relative to the block's first value (so a flat block has mean equal to its
 *  value and deviations of exactly 0) and `sumSquares` gets the sum of squared
 *  deviations. When `deviations` is given, deviations[u * stride + x] gets
 *  value - mean and `sumDeviations` their sum. Each position's numbers come
 *  from its own values in block order alone. */
inline void
BlockMoments(const std::vector<const double *> & values, std::size_t width, double * mean, double * sumSquares,
             double * deviations = nullptr, double * sumDeviations = nullptr, std::size_t stride = 0)
{
  const std::size_t n = values.size();
  const double *    first = values[0];
  std::fill(mean, mean + width, 0.0);
  for (std::size_t u = 0; u < n; ++u)
  {
    const double * v = values[u];
    for (std::size_t x = 0; x < width; ++x)
    {
      mean[x] += v[x] - first[x];
    }
  }
  for (std::size_t x = 0; x < width; ++x)
  {
    mean[x] = first[x] + mean[x] / static_cast<double>(n);
  }
  std::fill(sumSquares, sumSquares + width, 0.0);
  if (sumDeviations)
  {
    std::fill(sumDeviations, sumDeviations + width, 0.0);
  }
  for (std::size_t u = 0; u < n; ++u)
  {
    const double * v = values[u];
    for (std::size_t x = 0; x < width; ++x)
    {
      const double e = v[x] - mean[x];
      sumSquares[x] += e * e;
    }
    if (deviations)
    {
      double * d = deviations + u * stride;
      for (std::size_t x = 0; x < width; ++x)
      {
        d[x] = v[x] - mean[x];
        sumDeviations[x] += d[x];
      }
    }
  }
}

/** Rows of an image around one row (y, z) of positions x0 .. x0 + width - 1,
 *  widened by `reach` on every axis, each coordinate clamped to the grid:
 *  Row(dy, dz) starts at x0 - reach[0]. */
class PaddedRows
{
public:
  void
  Fill(const Grid & grid, const double * image, long x0, long y, long z, std::size_t width, const long reach[3])
  {
    m_Reach[1] = reach[1];
    m_Reach[2] = reach[2];
    m_Length = width + 2 * static_cast<std::size_t>(reach[0]);
    m_Rows.resize(m_Length * static_cast<std::size_t>((2 * reach[1] + 1) * (2 * reach[2] + 1)));
    double * out = m_Rows.data();
    for (long dz = -reach[2]; dz <= reach[2]; ++dz)
    {
      for (long dy = -reach[1]; dy <= reach[1]; ++dy, out += m_Length)
      {
        grid.CopyRow(image, x0 - reach[0], y + dy, z + dz, m_Length, out);
      }
    }
  }

  /** The row (dy, dz), its element 0 at x0 - reach[0]. */
  const double *
  Row(long dy, long dz) const
  {
    return m_Rows.data() +
           static_cast<std::size_t>((dz + m_Reach[2]) * (2 * m_Reach[1] + 1) + (dy + m_Reach[1])) * m_Length;
  }

private:
  long                m_Reach[3]{ 0, 0, 0 };
  std::size_t         m_Length{ 0 };
  std::vector<double> m_Rows;
};

/** The pointers to block voxel u of position 0, u in block order (x offset
 *  outer, z offset inner), into rows padded by `reach` (shifted by `shift`). */
inline void
BlockPointers(const PaddedRows & rows, const long half[3], const long reach[3], long shiftX, long shiftY, long shiftZ,
              std::vector<const double *> & out)
{
  out.clear();
  for (long i = -half[0]; i <= half[0]; ++i)
  {
    for (long j = -half[1]; j <= half[1]; ++j)
    {
      for (long k = -half[2]; k <= half[2]; ++k)
      {
        out.push_back(rows.Row(shiftY + j, shiftZ + k) + (reach[0] + shiftX + i));
      }
    }
  }
}

/** The sums over the block of atlas value times target deviation for the
 *  search offsets (p, q, rFirst .. rFirst + R - 1) of the row's voxels:
 *  sums[k * stride + x] for offset rFirst + k. Each voxel's products are added
 *  in block order (x offset outer, z offset inner); four voxels and R offsets
 *  at a time, so that a target deviation read serves R products. */
template<unsigned int R>
void
BlockProducts(const PaddedRows & atlasRows, const double * deviations, std::size_t stride, std::size_t width,
              const long half[3], const long reach[3], long p, long q, long rFirst, double * sums)
{
  constexpr std::size_t Group = 4;
  for (std::size_t x0 = 0; x0 < width; x0 += Group)
  {
    double         acc[R][Group] = {};
    const double * e = deviations + x0;
    for (long i = -half[0]; i <= half[0]; ++i)
    {
      const long shift = reach[0] + p + i + static_cast<long>(x0);
      for (long j = -half[1]; j <= half[1]; ++j)
      {
        for (long k = -half[2]; k <= half[2]; ++k, e += stride)
        {
          for (unsigned int r = 0; r < R; ++r)
          {
            const double * a = atlasRows.Row(q + j, rFirst + static_cast<long>(r) + k) + shift;
            for (std::size_t t = 0; t < Group; ++t)
            {
              acc[r][t] += e[t] * a[t];
            }
          }
        }
      }
    }
    for (unsigned int r = 0; r < R; ++r)
    {
      std::copy(acc[r], acc[r] + Group, sums + r * stride + x0);
    }
  }
}

/** BlockProducts for the offsets (p, q, rFirst .. rFirst + count - 1), five at a time. */
inline void
BlockProductsOfOffsets(const PaddedRows & atlasRows, const double * deviations, std::size_t stride, std::size_t width,
                       const long half[3], const long reach[3], long p, long q, long rFirst, long count, double * sums)
{
  for (; count > 0; count -= 5, rFirst += 5, sums += 5 * stride)
  {
    switch (count)
    {
      case 1:
        BlockProducts<1>(atlasRows, deviations, stride, width, half, reach, p, q, rFirst, sums);
        break;
      case 2:
        BlockProducts<2>(atlasRows, deviations, stride, width, half, reach, p, q, rFirst, sums);
        break;
      case 3:
        BlockProducts<3>(atlasRows, deviations, stride, width, half, reach, p, q, rFirst, sums);
        break;
      case 4:
        BlockProducts<4>(atlasRows, deviations, stride, width, half, reach, p, q, rFirst, sums);
        break;
      default:
        BlockProducts<5>(atlasRows, deviations, stride, width, half, reach, p, q, rFirst, sums);
        break;
    }
  }
}

} // namespace BlockMatchingDetail

template<typename TInputImage, typename TOutputImage>
ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<
  TInputImage, TOutputImage>::ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter()
{
  this->SetNumberOfRequiredInputs(3);
}

template<typename TInputImage, typename TOutputImage>
void
ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<TInputImage, TOutputImage>::GenerateInputRequestedRegion()
{
  for (unsigned int i = 0; i < 3; ++i)
  {
    if (auto * input = const_cast<InputImageType *>(this->GetInput(i)))
    {
      input->SetRequestedRegionToLargestPossibleRegion();
    }
  }
}

template<typename TInputImage, typename TOutputImage>
void
ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<TInputImage, TOutputImage>::EnlargeOutputRequestedRegion(
  DataObject * output)
{
  Superclass::EnlargeOutputRequestedRegion(output);
  output->SetRequestedRegionToLargestPossibleRegion();
}

template<typename TInputImage, typename TOutputImage>
void
ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<TInputImage, TOutputImage>::VerifyInputInformation()
  ITKv5_CONST
{
  qel::CheckNamedInputs<ImageDimension>({ this->GetInput(0), this->GetInput(1), this->GetInput(2) },
                                        BlockMatchingDetail::InputNames, "the target image");
}

template<typename TInputImage, typename TOutputImage>
void
ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<TInputImage, TOutputImage>::Initialize()
{
  for (unsigned int i = 0; i < 3; ++i)
  {
    qel::CheckWholeImageBuffered<ImageDimension>(this->GetInput(i), BlockMatchingDetail::InputNames[i]);
  }
  qel::CheckHalfSizes(
    { m_BlockHalfSizeX, m_BlockHalfSizeY, m_BlockHalfSizeZ, m_SearchHalfSizeX, m_SearchHalfSizeY, m_SearchHalfSizeZ });
  // Reads beyond the grid repeat its border voxels: an atlas block more than
  // n - 1 + b voxels past the grid is flat and never compared, so the search
  // reaches no further (the same result, in sizes that fit in memory).
  const auto & size = this->GetInput(0)->GetLargestPossibleRegion().GetSize();
  const int    block[3] = { m_BlockHalfSizeX, m_BlockHalfSizeY, m_BlockHalfSizeZ };
  const int    search[3] = { m_SearchHalfSizeX, m_SearchHalfSizeY, m_SearchHalfSizeZ };
  double       voxels = 1.0;
  for (unsigned int a = 0; a < 3; ++a)
  {
    m_Search[a] = std::min(static_cast<long>(search[a]), static_cast<long>(size[a]) - 1 + block[a]);
    voxels *= 2.0 * block[a] + 1.0;
  }
  if (voxels > 2147483648.0)
  {
    throw ExceptionObject(__FILE__, __LINE__,
                          "The block half sizes (" + std::to_string(block[0]) + ", " + std::to_string(block[1]) + ", " +
                            std::to_string(block[2]) + ") make blocks of more than 2^31 voxels",
                          ITK_LOCATION);
  }
  // From any voxel, a block of half size n - 1 reaches across the whole axis;
  // a larger one adds only repeats of the border voxels, at a cost that grows
  // with it.
  for (unsigned int a = 0; a < 3; ++a)
  {
    if (static_cast<long>(block[a]) > static_cast<long>(size[a]) - 1)
    {
      throw ExceptionObject(__FILE__, __LINE__,
                            std::string("The block half size along ") + "xyz"[a] + " (" + std::to_string(block[a]) +
                              ") is more than the image allows: at most " + std::to_string(size[a] - 1) +
                              ", one less than its " + std::to_string(size[a]) + " voxels along " + "xyz"[a],
                            ITK_LOCATION);
    }
  }
  const InputImageType * target = this->GetInput(0);
  if (const MaskImageType * mask = this->GetMaskInUse())
  {
    qel::CheckComputationMask<ImageDimension>(target, "the target image", mask);
  }

  // The result: 0 wherever nothing is computed.
  OutputImageType * output = this->GetOutput();
  output->SetBufferedRegion(output->GetLargestPossibleRegion());
  output->Allocate();
  output->FillBuffer(0);

  // The label map: the segmentation wherever nothing is computed.
  const InputImageType * segmentation = this->GetInput(1);
  m_LabelMap = LabelMapType::New();
  m_LabelMap->CopyInformation(target);
  m_LabelMap->SetRegions(target->GetLargestPossibleRegion());
  m_LabelMap->Allocate();
  std::copy(segmentation->GetBufferPointer(),
            segmentation->GetBufferPointer() + segmentation->GetBufferedRegion().GetNumberOfPixels(),
            m_LabelMap->GetBufferPointer());

  this->InitializeComputationRegionFromMask();
}

template<typename TInputImage, typename TOutputImage>
void
ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<TInputImage, TOutputImage>::GenerateData()
{
  this->Initialize();
  this->InitializeSplitRegionsFromMask();
  this->ComputeAtlasBlockStatistics();
  // Slice by slice in turn: a row's cost is its span from the first to the
  // last mask voxel, not its mask voxels, and every voxel's result depends on
  // its position alone.
  this->RunSliceBySlice([this](const RegionType & slice, unsigned int) { this->MatchBlocksOfSlice(slice); });
  // The statistics are not needed past the run.
  m_AtlasMean = std::vector<double>();
  m_AtlasDeviation = std::vector<double>();
}

template<typename TInputImage, typename TOutputImage>
void
ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<TInputImage, TOutputImage>::ComputeAtlasBlockStatistics()
{
  using namespace BlockMatchingDetail;
  const InputImageType * atlas = this->GetInput(2);
  const auto &           largest = atlas->GetLargestPossibleRegion();
  const Grid             grid{ { static_cast<long>(largest.GetSize(0)), static_cast<long>(largest.GetSize(1)),
                                 static_cast<long>(largest.GetSize(2)) } };
  const RegionType &     region = this->GetComputationRegionInUse();
  const long *           search = m_Search;
  const long             half[3] = { m_BlockHalfSizeX, m_BlockHalfSizeY, m_BlockHalfSizeZ };
  for (unsigned int a = 0; a < 3; ++a)
  {
    m_StatisticsStart[a] = static_cast<long>(region.GetIndex(a) - largest.GetIndex(a)) - search[a];
    m_StatisticsSize[a] = static_cast<long>(region.GetSize(a)) + 2 * search[a];
  }
  const std::size_t width = static_cast<std::size_t>(m_StatisticsSize[0]);
  const std::size_t rows = static_cast<std::size_t>(m_StatisticsSize[1] * m_StatisticsSize[2]);
  m_AtlasMean.resize(width * rows);
  m_AtlasDeviation.resize(width * rows);
  const double *     values = atlas->GetBufferPointer();
  const unsigned int threads = std::max(1u, this->GetNumberOfWorkUnits());
  qel::RunTasks(threads, static_cast<unsigned int>(m_StatisticsSize[2]),
                [&](unsigned int plane)
                {
                  PaddedRows                  padded;
                  std::vector<const double *> block;
                  const long                  z = m_StatisticsStart[2] + static_cast<long>(plane);
                  for (long r = 0; r < m_StatisticsSize[1]; ++r)
                  {
                    const long y = m_StatisticsStart[1] + r;
                    padded.Fill(grid, values, m_StatisticsStart[0], y, z, width, half);
                    BlockPointers(padded, half, half, 0, 0, 0, block);
                    const std::size_t at = (plane * static_cast<std::size_t>(m_StatisticsSize[1]) + r) * width;
                    BlockMoments(block, width, m_AtlasMean.data() + at, m_AtlasDeviation.data() + at);
                  }
                });
}

template<typename TInputImage, typename TOutputImage>
void
ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<TInputImage, TOutputImage>::MatchBlocksOfSlice(
  const RegionType & slab)
{
  using namespace BlockMatchingDetail;
  const InputImageType * target = this->GetInput(0);
  const auto &           largest = target->GetLargestPossibleRegion();
  const Grid             grid{ { static_cast<long>(largest.GetSize(0)), static_cast<long>(largest.GetSize(1)),
                                 static_cast<long>(largest.GetSize(2)) } };
  const double *         T = target->GetBufferPointer();
  const double *         L = this->GetInput(1)->GetBufferPointer();
  const double *         A = this->GetInput(2)->GetBufferPointer();
  const unsigned char *  mask = this->GetMaskInUse()->GetBufferPointer();
  auto *                 result = this->GetOutput()->GetBufferPointer();
  double *               labels = m_LabelMap->GetBufferPointer();

  const long        half[3] = { m_BlockHalfSizeX, m_BlockHalfSizeY, m_BlockHalfSizeZ };
  const long *      search = m_Search;
  const long        reach[3] = { half[0] + search[0], half[1] + search[1], half[2] + search[2] };
  const std::size_t n = static_cast<std::size_t>((2 * half[0] + 1) * (2 * half[1] + 1) * (2 * half[2] + 1));
  long              start[3];
  long              size[3];
  for (unsigned int a = 0; a < 3; ++a)
  {
    start[a] = static_cast<long>(slab.GetIndex(a) - largest.GetIndex(a));
    size[a] = static_cast<long>(slab.GetSize(a));
  }

  PaddedRows                  targetRows;
  PaddedRows                  atlasRows;
  std::vector<const double *> targetBlock;
  std::vector<double>         targetMean;
  std::vector<double>         targetSquares;
  std::vector<double>         deviations;
  std::vector<double>         deviationSum;
  std::vector<double>         best;
  std::vector<double>         bestLabel;
  std::vector<double>         products;
  for (long z = start[2]; z < start[2] + size[2]; ++z)
  {
    for (long y = start[1]; y < start[1] + size[1]; ++y)
    {
      const std::size_t row = grid.Offset(0, y, z);
      // Inside the computation region nothing computed means 1.0; the mask
      // voxels of the row lie in first .. last.
      long first = -1;
      long last = -1;
      for (long x = start[0]; x < start[0] + size[0]; ++x)
      {
        result[row + x] = 1.0;
        if (mask[row + x] != 0)
        {
          first = first < 0 ? x : first;
          last = x;
        }
      }
      if (first < 0)
      {
        continue;
      }
      const std::size_t width = static_cast<std::size_t>(last - first + 1);

      // The target blocks of the row's voxels, their deviations in rows of
      // `padded` voxels (0 past the row's end) for the products below.
      const std::size_t padded = (width + Lanes - 1) / Lanes * Lanes;
      targetRows.Fill(grid, T, first, y, z, width, half);
      BlockPointers(targetRows, half, half, 0, 0, 0, targetBlock);
      targetMean.resize(width);
      targetSquares.resize(width);
      deviations.assign(n * padded, 0.0);
      deviationSum.resize(width);
      BlockMoments(targetBlock, width, targetMean.data(), targetSquares.data(), deviations.data(), deviationSum.data(),
                   padded);

      // Every search offset in order, the first maximum kept. The atlas rows
      // reach past the row's end so that whole groups of lanes can be read.
      atlasRows.Fill(grid, A, first, y, z, padded, reach);
      best.assign(width, -2.0);
      bestLabel.resize(width);
      for (std::size_t x = 0; x < width; ++x)
      {
        bestLabel[x] = L[row + first + static_cast<long>(x)];
      }
      const long offsetsZ = 2 * search[2] + 1;
      products.resize(static_cast<std::size_t>(offsetsZ) * padded);
      for (long p = -search[0]; p <= search[0]; ++p)
      {
        for (long q = -search[1]; q <= search[1]; ++q)
        {
          BlockProductsOfOffsets(atlasRows, deviations.data(), padded, width, half, reach, p, q, -search[2], offsetsZ,
                                 products.data());
          for (long r = -search[2]; r <= search[2]; ++r)
          {
            const double *    sums = products.data() + static_cast<std::size_t>(r + search[2]) * padded;
            const std::size_t statistics = static_cast<std::size_t>(
              ((z + r - m_StatisticsStart[2]) * m_StatisticsSize[1] + (y + q - m_StatisticsStart[1])) *
                m_StatisticsSize[0] +
              (first + p - m_StatisticsStart[0]));
            const double * atlasMean = m_AtlasMean.data() + statistics;
            const double * atlasSquares = m_AtlasDeviation.data() + statistics;
            for (std::size_t x = 0; x < width; ++x)
            {
              if (!(targetSquares[x] > 0.0 && atlasSquares[x] > 0.0))
              {
                continue;
              }
              double c = (sums[x] - atlasMean[x] * deviationSum[x]) / std::sqrt(targetSquares[x] * atlasSquares[x]);
              // Rounding may carry c just past the bounds of a correlation.
              if (c > 1.0)
              {
                c = 1.0;
              }
              else if (c < -1.0)
              {
                c = -1.0;
              }
              if (c > best[x])
              {
                best[x] = c;
                bestLabel[x] = L[grid.Offset(first + static_cast<long>(x) + p, y + q, z + r)];
              }
            }
          }
        }
      }
      for (std::size_t x = 0; x < width; ++x)
      {
        const std::size_t v = row + static_cast<std::size_t>(first) + x;
        if (mask[v] == 0)
        {
          continue;
        }
        result[v] = best[x] == -2.0 ? 1.0 : best[x];
        labels[v] = best[x] == -2.0 ? L[v] : bestLabel[x];
      }
    }
  }
}

} // namespace itk

#endif
