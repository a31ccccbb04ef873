#ifndef qelTemplateLabelProbabilityRule_h
#define qelTemplateLabelProbabilityRule_h

/** \file
 *  The per-voxel rule that turns a registered template (label map and
 *  intensity image on the target's grid) into label probabilities for the
 *  target, shared by the template label-probability filters.
 *
 *  At a voxel v the rule
 *  1. takes candidate labels with weights W_l from a candidate policy (below);
 *  2. sums, over the block of voxels around v (half sizes in voxels, clamped
 *     to the grid), the target T and T^2, the template intensity R and R^2,
 *     and per label l the count n_l and R and R^2 of the block voxels that
 *     carry l;
 *  3. standardises: target mean m_T and variance v_T, template m_R and v_R,
 *     label mean mu_l = (s_l / n_l - m_R) / sqrt(v_R) and variance
 *     nu_l = (q_l / n_l - (s_l / n_l)^2) / v_R, every variance raised to
 *     1e-12 when smaller; z = (T(v) - m_T) / sqrt(v_T);
 *  4. scores p_l = W_l exp(-(z - mu_l)^2 / (2 nu_l)) / sqrt(2 pi nu_l) for
 *     each candidate (0 when n_l = 0) and divides by their sum when it is
 *     above 0. Labels that are not candidates get 0.
 *
 *  Candidate policies (a class with `Prepare(settings)` and
 *  `Gather(labels, x, y, z, list)`):
 *  - `SearchWindowCandidates`: the labels of the search window around v, each
 *    weighted by the sum of exp(-d^2 / Var) over its window voxels at squared
 *    physical distance d^2 <= Threshold, in the order of first appearance
 *    (window in index order); with a search half size of 0 on any axis, every
 *    label as `EveryLabelCandidates` gives it.
 *  - `EveryLabelCandidates`: every label 0 .. NumberOfLabels - 1, weight 1, no
 *    window.
 *
 *  The block sums come from `BlockSumPlanes`, which sums each plane's block
 *  columns once and reads a voxel's sums from row-wise running totals, kept
 *  for the band of rows that the blocks of the current row span. A
 *  voxel's sums are added in an order fixed by its position and the
 *  computation region alone, so the result does not depend on the slabs or
 *  the number of threads. */

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** What the rule reads of a filter's settings and grid. Half sizes are in
 *  voxels and not negative; Size is the grid's number of voxels per axis. */
struct TemplateLabelProbabilitySettings
{
  std::array<long, 3>   BlockHalfSize{ { 2, 2, 2 } };
  std::array<long, 3>   SearchHalfSize{ { 2, 2, 2 } };
  double                Threshold = 4.0;
  double                Var = 1.0;
  std::uint32_t         NumberOfLabels = 0;
  std::array<double, 3> Spacing{ { 1.0, 1.0, 1.0 } };
  std::array<long, 3>   Size{ { 0, 0, 0 } };
};

/** The template and target as buffers on one grid, x fastest. `Mask` may be
 *  null (every voxel computed). */
struct TemplateLabelProbabilityInputs
{
  const double *        Target = nullptr;
  const double *        Intensity = nullptr;
  const std::uint32_t * Labels = nullptr;
  const unsigned char * Mask = nullptr;
};

/** A candidate label of a voxel and its weight. */
struct LabelCandidate
{
  std::uint32_t Label;
  double        Weight;
};

/** The candidates of one voxel, with a table from label to position in the
 *  list (one per thread, reused from voxel to voxel). */
class CandidateList
{
public:
  const std::vector<LabelCandidate> &
  Get() const
  {
    return m_Candidates;
  }

  /** Empties the list for a voxel of a grid with `labels` labels. */
  void
  Start(std::uint32_t labels)
  {
    if (m_Position.size() != labels)
    {
      m_Position.assign(labels, -1);
    }
    for (const LabelCandidate & c : m_Candidates)
    {
      m_Position[c.Label] = -1;
    }
    m_Candidates.clear();
  }

  /** Adds `weight` to the label's candidate, appended when it is new. */
  void
  Add(std::uint32_t label, double weight)
  {
    std::int32_t & position = m_Position[label];
    if (position < 0)
    {
      position = static_cast<std::int32_t>(m_Candidates.size());
      m_Candidates.push_back({ label, weight });
    }
    else
    {
      m_Candidates[position].Weight += weight;
    }
  }

private:
  std::vector<LabelCandidate> m_Candidates;
  std::vector<std::int32_t>   m_Position;
};

/** Every label 0 .. NumberOfLabels - 1 is a candidate with weight 1. */
class EveryLabelCandidates
{
public:
  void
  Prepare(const TemplateLabelProbabilitySettings & settings)
  {
    m_Labels = settings.NumberOfLabels;
  }

  void
  Gather(const std::uint32_t *, long, long, long, CandidateList & list) const
  {
    list.Start(m_Labels);
    for (std::uint32_t l = 0; l < m_Labels; ++l)
    {
      list.Add(l, 1.0);
    }
  }

private:
  std::uint32_t m_Labels = 0;
};

/** The labels of the search window, weighted by physical distance; every
 *  label with weight 1 when a search half size is 0. */
class SearchWindowCandidates
{
public:
  /** Lists the window offsets within the threshold, in index order, with
   *  their weights. */
  void
  Prepare(const TemplateLabelProbabilitySettings & settings);

  void
  Gather(const std::uint32_t * labels, long x, long y, long z, CandidateList & list) const
  {
    if (m_EveryLabel)
    {
      m_AllLabels.Gather(labels, x, y, z, list);
      return;
    }
    list.Start(m_Labels);
    for (const Offset & o : m_Offsets)
    {
      const long ux = x + o.Dx;
      const long uy = y + o.Dy;
      const long uz = z + o.Dz;
      if (ux < 0 || uy < 0 || uz < 0 || ux >= m_Size[0] || uy >= m_Size[1] || uz >= m_Size[2])
      {
        continue;
      }
      list.Add(labels[(uz * m_Size[1] + uy) * m_Size[0] + ux], o.Weight);
    }
  }

private:
  struct Offset
  {
    long   Dx;
    long   Dy;
    long   Dz;
    double Weight;
  };

  std::vector<Offset>  m_Offsets;
  std::array<long, 3>  m_Size{ { 0, 0, 0 } };
  std::uint32_t        m_Labels = 0;
  bool                 m_EveryLabel = false;
  EveryLabelCandidates m_AllLabels;
};

/** Block sums of one voxel over all block voxels. */
struct BlockStatistics
{
  double Count = 0;
  double SumT = 0;
  double SumT2 = 0;
  double SumR = 0;
  double SumR2 = 0;
};

/** Block sums of one label: voxels n, and R and R^2 over them. */
struct LabelBlockSums
{
  double Count = 0;
  double SumR = 0;
  double SumR2 = 0;
};

/** The block sums of the voxels of one plane at a time. For every column
 *  (x, y) of a row it sums the block's extent along z, and keeps running
 *  totals along x from a first column fixed by the computation region; a
 *  voxel's sums then add, row by row of its block, the difference of two
 *  running totals. Only the rows that the blocks of the current row span are
 *  kept, in a ring, so that they stay in the cache while a thread walks its
 *  plane: `Prepare(z, rows)` starts a plane, `Row(y)` moves to row y (rows in
 *  increasing order), after which `Block` and `Label` answer for the voxels
 *  of row y. One object per thread. */
class BlockSumPlanes
{
public:
  /** `firstX` .. `lastX`: the computation region's columns. */
  BlockSumPlanes(const TemplateLabelProbabilitySettings & settings, const TemplateLabelProbabilityInputs & inputs,
                 const std::vector<std::int32_t> & labelSlots, std::uint32_t slotCount, long firstX, long lastX);

  /** Starts plane z, whose voxels of rows firstRow .. lastRow will be asked
   *  for. */
  void
  Prepare(long z, long firstRow, long lastRow);

  /** Makes the running totals of the rows around row y ready, y in
   *  firstRow .. lastRow of the prepared plane and not below the last row
   *  asked for. */
  void
  Row(long y);

  /** The sums over the block of voxel (x, y) of the current row. */
  BlockStatistics
  Block(long x, long y) const;

  /** The sums of `label` over the block of voxel (x, y); all 0 for a label
   *  the template does not hold. */
  LabelBlockSums
  Label(long x, long y, std::uint32_t label) const;

private:
  /** The running totals of row y (absolute, in the ring) at column x
   *  (absolute, may be one past the last). */
  const double *
  Totals(long x, long y) const
  {
    return m_Totals.data() + ((y % m_RingRows) * (m_Columns + 1) + (x - m_FirstColumn)) * m_Fields;
  }
  /** Sums the columns of row y along the plane's block extent and writes
   *  their running totals into the ring. */
  void
  SumRow(long y);
  template<class TAdd>
  void
  SumBlock(long x, long y, TAdd && add) const;

  TemplateLabelProbabilitySettings  m_Settings;
  TemplateLabelProbabilityInputs    m_Inputs;
  const std::vector<std::int32_t> & m_LabelSlots;
  std::size_t                       m_Fields;
  long                              m_FirstColumn;
  long                              m_Columns;
  long                              m_RingRows;
  long                              m_Plane = -1;
  long                              m_FirstZ = 0;
  long                              m_LastZ = -1;
  long                              m_LastRow = -1;
  long                              m_SummedRows = -1;
  std::vector<double>               m_Row;
  std::vector<double>               m_Totals;
};

/** Steps 3 and 4 of the rule at one voxel: the probabilities of the
 *  candidates, written into `probabilities` at their labels (the other
 *  entries are left as they are). `labelSums` holds the block sums of each
 *  candidate, in the candidates' order. */
void
ScoreCandidates(const BlockStatistics & block, double target, const std::vector<LabelCandidate> & candidates,
                const std::vector<LabelBlockSums> & labelSums, double * probabilities);

/** What one thread reuses from slab to slab of a run: the block sums of its
 *  planes (made at its first slab) and the candidate lists. */
struct LabelProbabilityScratch
{
  std::unique_ptr<BlockSumPlanes> Planes;
  CandidateList                   List;
  std::vector<LabelBlockSums>     LabelSums;
};

/** The rule at every mask voxel of a slab (3-D index ranges, inclusive
 *  starts and sizes), writing NumberOfLabels probabilities per voxel into
 *  `output` (x fastest). Voxels where the mask is 0 are not touched. The
 *  computation region's columns firstX .. lastX fix the order of the sums.
 *  `scratch` serves every slab of one run on one thread. */
template<class TCandidates>
void
ComputeLabelProbabilitiesOfSlab(const TCandidates & candidates, const TemplateLabelProbabilitySettings & settings,
                                const TemplateLabelProbabilityInputs & inputs,
                                const std::vector<std::int32_t> & labelSlots, std::uint32_t slotCount,
                                const std::array<long, 3> & slabStart, const std::array<long, 3> & slabSize,
                                long firstX, long lastX, double * output, LabelProbabilityScratch & scratch)
{
  const long nx = settings.Size[0];
  const long ny = settings.Size[1];
  const auto L = static_cast<std::size_t>(settings.NumberOfLabels);
  if (!scratch.Planes)
  {
    scratch.Planes = std::make_unique<BlockSumPlanes>(settings, inputs, labelSlots, slotCount, firstX, lastX);
  }
  BlockSumPlanes &              planes = *scratch.Planes;
  CandidateList &               list = scratch.List;
  std::vector<LabelBlockSums> & labelSums = scratch.LabelSums;
  for (long z = slabStart[2]; z < slabStart[2] + slabSize[2]; ++z)
  {
    // The rows of this plane that hold mask voxels.
    long firstRow = -1;
    long lastRow = -1;
    for (long y = slabStart[1]; y < slabStart[1] + slabSize[1]; ++y)
    {
      const std::size_t row = static_cast<std::size_t>((z * ny + y) * nx);
      for (long x = slabStart[0]; x < slabStart[0] + slabSize[0]; ++x)
      {
        if (!inputs.Mask || inputs.Mask[row + x] != 0)
        {
          firstRow = firstRow < 0 ? y : firstRow;
          lastRow = y;
          break;
        }
      }
    }
    if (firstRow < 0)
    {
      continue;
    }
    planes.Prepare(z, firstRow, lastRow);
    for (long y = firstRow; y <= lastRow; ++y)
    {
      planes.Row(y);
      const std::size_t row = static_cast<std::size_t>((z * ny + y) * nx);
      for (long x = slabStart[0]; x < slabStart[0] + slabSize[0]; ++x)
      {
        const std::size_t v = row + static_cast<std::size_t>(x);
        if (inputs.Mask && inputs.Mask[v] == 0)
        {
          continue;
        }
        candidates.Gather(inputs.Labels, x, y, z, list);
        const std::vector<LabelCandidate> & c = list.Get();
        labelSums.resize(c.size());
        for (std::size_t i = 0; i < c.size(); ++i)
        {
          labelSums[i] = planes.Label(x, y, c[i].Label);
        }
        double * J = output + v * L;
        for (std::size_t l = 0; l < L; ++l)
        {
          J[l] = 0.0;
        }
        ScoreCandidates(planes.Block(x, y), inputs.Target[v], c, labelSums, J);
      }
    }
  }
}

} // namespace qel

#endif
