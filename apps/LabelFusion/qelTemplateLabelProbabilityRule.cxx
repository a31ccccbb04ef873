/*
 * Scores template labels for a voxel from sums over the block around it.
 * SearchWindowCandidates::Prepare first turns the settings into a list of weighted offsets that
 * serves the whole run. For each plane, BlockSumPlanes::Prepare fixes the rows and slices in
 * reach, Row brings the ring of running totals up to the current row, and only then can Block and
 * Label read sums as differences of two totals. ScoreCandidates takes those sums with the
 * candidates, index by index, and writes normalised probabilities. The ring is the state that ties
 * the calls together, so their order matters.
 */
#include "qelTemplateLabelProbabilityRule.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{

/** The floor of every variance of the rule. */
constexpr double VarianceFloor = 1e-12;
constexpr double TwoPi = 6.283185307179586;

/** Fields per column: T, T^2, R, R^2, then n, R, R^2 of each label slot. */
constexpr std::size_t GlobalFields = 4;
constexpr std::size_t FieldsPerLabel = 3;

} // namespace

void
SearchWindowCandidates::Prepare(const TemplateLabelProbabilitySettings & settings)
{
  m_Size = settings.Size;
  m_Labels = settings.NumberOfLabels;
  m_AllLabels.Prepare(settings);
  m_Offsets.clear();
  const auto & S = settings.SearchHalfSize;
  // With a zero half size on any axis the offset list stays empty and Gather hands over to
  // m_AllLabels, which is why that member is prepared above, before the early return.
  m_EveryLabel = S[0] == 0 || S[1] == 0 || S[2] == 0;
  if (m_EveryLabel)
  {
    return;
  }
  // Offsets past the grid's extent never land inside it.
  std::array<long, 3> reach;
  for (unsigned int a = 0; a < 3; ++a)
  {
    // Keeps the loops bounded by the grid when the half size is huge: a half size of 10 on an axis
    // of 3 voxels gives a reach of 2. The inner maximum keeps the reach at 0 on an empty axis.
    reach[a] = std::min(S[a], std::max(0L, settings.Size[a] - 1));
  }
  const auto & s = settings.Spacing;
  for (long dz = -reach[2]; dz <= reach[2]; ++dz)
  {
    for (long dy = -reach[1]; dy <= reach[1]; ++dy)
    {
      for (long dx = -reach[0]; dx <= reach[0]; ++dx)
      {
        const double ex = s[0] * static_cast<double>(dx);
        const double ey = s[1] * static_cast<double>(dy);
        const double ez = s[2] * static_cast<double>(dz);
        const double d2 = ex * ex + ey * ey + ez * ez;
        // The bound is inclusive. With spacing 1 and Threshold 4, offset (2, 0, 0) has d2 = 4 and
        // stays, while (2, 1, 0) has d2 = 5 and is dropped.
        if (d2 <= settings.Threshold)
        {
          m_Offsets.push_back({ dx, dy, dz, std::exp(-d2 / settings.Var) });
        }
      }
    }
  }
}

BlockSumPlanes::BlockSumPlanes(const TemplateLabelProbabilitySettings & settings,
                               const TemplateLabelProbabilityInputs &   inputs,
                               const std::vector<std::int32_t> & labelSlots, std::uint32_t slotCount, long firstX,
                               long lastX)
  : m_Settings(settings)
  , m_Inputs(inputs)
  , m_LabelSlots(labelSlots)
  , m_Fields(GlobalFields + FieldsPerLabel * slotCount)
{
  const auto & B = settings.BlockHalfSize;
  // Covers every column that a block of the region can touch. For firstX = 3, lastX = 10, a half
  // size of 5 and 12 columns in the grid, this gives first column 0 and 12 columns.
  m_FirstColumn = std::max(0L, firstX - B[0]);
  m_Columns = std::min(settings.Size[0] - 1, lastX + B[0]) - m_FirstColumn + 1;
  m_Row.resize(static_cast<std::size_t>(m_Columns) * m_Fields);
  m_RingRows = 2 * B[1] + 1;
  // Each ring row holds one entry more than there are columns, for the zero total in front of the
  // first column.
  m_Totals.resize(static_cast<std::size_t>(m_RingRows) * static_cast<std::size_t>(m_Columns + 1) * m_Fields);
}

void
BlockSumPlanes::Prepare(long z, long firstRow, long lastRow)
{
  const auto & B = m_Settings.BlockHalfSize;
  m_Plane = z;
  m_FirstZ = std::max(0L, z - B[2]);
  m_LastZ = std::min(m_Settings.Size[2] - 1, z + B[2]);
  m_LastRow = std::min(m_Settings.Size[1] - 1, lastRow + B[1]);
  // Rows below the first block's start are never summed.
  m_SummedRows = std::max(0L, firstRow - B[1]) - 1;
}

void
BlockSumPlanes::Row(long y)
{
  // The blocks of row y reach row y + B; the rows below y - B, which they no
  // longer reach, give their places in the ring to the new ones.
  const long last = std::min(m_LastRow, y + m_Settings.BlockHalfSize[1]);
  // With B = 2 and firstRow = 10, Prepare leaves m_SummedRows at 7, so Row(10) sums rows 8 to 12.
  // Row(11) then sums only row 13, which takes ring place 13 % 5 = 3 from row 8.
  while (m_SummedRows < last)
  {
    SumRow(++m_SummedRows);
  }
}

void
BlockSumPlanes::SumRow(long y)
{
  const long        nx = m_Settings.Size[0];
  const long        ny = m_Settings.Size[1];
  const std::size_t F = m_Fields;
  const std::size_t W = static_cast<std::size_t>(m_Columns);

  // The column sums of this row along z, in order of z.
  std::fill(m_Row.begin(), m_Row.end(), 0.0);
  for (long zz = m_FirstZ; zz <= m_LastZ; ++zz)
  {
    const std::size_t     start = static_cast<std::size_t>((zz * ny + y) * nx + m_FirstColumn);
    const double *        T = m_Inputs.Target + start;
    const double *        R = m_Inputs.Intensity + start;
    const std::uint32_t * labels = m_Inputs.Labels + start;
    double *              column = m_Row.data();
    for (std::size_t x = 0; x < W; ++x, column += F)
    {
      const double t = T[x];
      const double r = R[x];
      column[0] += t;
      column[1] += t * t;
      column[2] += r;
      column[3] += r * r;
      // Every label met here needs a slot of 0 or more, because the cast would turn a negative
      // slot into a huge index.
      double * label = column + GlobalFields + FieldsPerLabel * static_cast<std::size_t>(m_LabelSlots[labels[x]]);
      label[0] += 1.0;
      label[1] += r;
      label[2] += r * r;
    }
  }
  // Running totals along x: totals[x + 1] = totals[x] + column[x].
  double * totals = m_Totals.data() + static_cast<std::size_t>(y % m_RingRows) * (W + 1) * F;
  // The leading zeros let a block that starts at the first column use the same subtraction as the
  // others.
  std::fill(totals, totals + F, 0.0);
  const double * column = m_Row.data();
  for (std::size_t x = 0; x < W; ++x, column += F, totals += F)
  {
    for (std::size_t f = 0; f < F; ++f)
    {
      // Column values 2, 3, 4 give totals 0, 2, 5, 9, so columns 1 to 2 sum to 9 - 2 = 7.
      totals[F + f] = totals[f] + column[f];
    }
  }
}

template<class TAdd>
void
BlockSumPlanes::SumBlock(long x, long y, TAdd && add) const
{
  const auto & B = m_Settings.BlockHalfSize;
  const long   x0 = std::max(0L, x - B[0]);
  const long   x1 = std::min(m_Settings.Size[0] - 1, x + B[0]);
  const long   y0 = std::max(0L, y - B[1]);
  const long   y1 = std::min(m_Settings.Size[1] - 1, y + B[1]);
  for (long yy = y0; yy <= y1; ++yy)
  {
    // The upper total is taken one past the last column and the lower one at the first, so both
    // end columns count.
    add(Totals(x1 + 1, yy), Totals(x0, yy));
  }
}

BlockStatistics
BlockSumPlanes::Block(long x, long y) const
{
  const auto &    B = m_Settings.BlockHalfSize;
  const long      nx = m_Settings.Size[0];
  const long      ny = m_Settings.Size[1];
  const long      nz = m_Settings.Size[2];
  const long      z = m_Plane;
  const long      dx = std::min(nx - 1, x + B[0]) - std::max(0L, x - B[0]) + 1;
  const long      dy = std::min(ny - 1, y + B[1]) - std::max(0L, y - B[1]) + 1;
  const long      dz = std::min(nz - 1, z + B[2]) - std::max(0L, z - B[2]) + 1;
  BlockStatistics s;
  // The count comes from the clamped extents, not from the ring: at a grid corner with half sizes
  // of 2 a block holds 3 * 3 * 3 = 27 voxels.
  s.Count = static_cast<double>(dx * dy * dz);
  SumBlock(x, y,
           [&s](const double * high, const double * low)
           {
             s.SumT += high[0] - low[0];
             s.SumT2 += high[1] - low[1];
             s.SumR += high[2] - low[2];
             s.SumR2 += high[3] - low[3];
           });
  return s;
}

LabelBlockSums
BlockSumPlanes::Label(long x, long y, std::uint32_t label) const
{
  LabelBlockSums     s;
  const std::int32_t slot = m_LabelSlots[label];
  if (slot < 0)
  {
    return s;
  }
  // Slot 1 starts at field 4 + 3 * 1 = 7, so its count, R and R^2 are fields 7, 8 and 9.
  const std::size_t f = GlobalFields + FieldsPerLabel * static_cast<std::size_t>(slot);
  SumBlock(x, y,
           [&s, f](const double * high, const double * low)
           {
             s.Count += high[f] - low[f];
             s.SumR += high[f + 1] - low[f + 1];
             s.SumR2 += high[f + 2] - low[f + 2];
           });
  return s;
}

void
ScoreCandidates(const BlockStatistics & block, double target, const std::vector<LabelCandidate> & candidates,
                const std::vector<LabelBlockSums> & labelSums, double * probabilities)
{
  const double M = block.Count;
  const double meanT = block.SumT / M;
  double       varianceT = block.SumT2 / M - meanT * meanT;
  // A flat block has variance 0, and rounding can even make it slightly negative; the floor keeps
  // the square root and the division below defined.
  if (varianceT < VarianceFloor)
  {
    varianceT = VarianceFloor;
  }
  if (candidates.empty())
  {
    return;
  }
  const double meanR = block.SumR / M;
  double       varianceR = block.SumR2 / M - meanR * meanR;
  if (varianceR < VarianceFloor)
  {
    varianceR = VarianceFloor;
  }
  const double deviationR = std::sqrt(varianceR);
  const double z = (target - meanT) / std::sqrt(varianceT);
  double       sum = 0.0;
  for (std::size_t i = 0; i < candidates.size(); ++i)
  {
    const LabelBlockSums & s = labelSums[i];
    double                 p = 0.0;
    // A search window can reach beyond the block, so a candidate may have no voxel in it; it
    // scores 0 instead of dividing by 0.
    if (s.Count > 0.0)
    {
      const double mean = s.SumR / s.Count;
      const double variance = s.SumR2 / s.Count - mean * mean;
      const double mu = (mean - meanR) / deviationR;
      double       nu = variance / varianceR;
      // A label with a single block voxel has variance 0 and gets a very narrow peak: at d = 0.001
      // the exponent is about -500000 and the score underflows to 0.
      if (nu < VarianceFloor)
      {
        nu = VarianceFloor;
      }
      const double d = z - mu;
      p = candidates[i].Weight * std::exp(-(d * d) / (2.0 * nu)) / std::sqrt(TwoPi * nu);
    }
    probabilities[candidates[i].Label] = p;
    sum += p;
  }
  // When every score is 0 the entries stay 0, where dividing would give NaN.
  if (sum > 0.0)
  {
    // Each entry is divided once only if no label occurs twice in the list, which
    // CandidateList::Add ensures by merging repeats.
    for (const LabelCandidate & c : candidates)
    {
      probabilities[c.Label] /= sum;
    }
  }
}

} // namespace qel
