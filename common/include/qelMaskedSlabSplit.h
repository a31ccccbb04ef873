#ifndef qelMaskedSlabSplit_h
#define qelMaskedSlabSplit_h

/** \file
 *  The masked computation region and the mask-balanced slab split shared by the
 *  multi-threaded filters of label fusion, lesion segmentation and
 *  segmentation refinement.
 *
 *  A filter computes only where its computation mask (unsigned 8-bit, voxel
 *  computed where it is not 0) is set. The region it works on is the mask's
 *  bounding box (or a region it sets itself); that region is cut into slabs of
 *  whole slices along the split axis so that every slab holds about the same
 *  number of mask voxels, and each slab is processed by one work unit.
 *
 *  How a filter uses it. Hold one `qel::MaskedComputation<3>` member (the
 *  lesion filters: `qel::MaskedComputation<D, qel::LesionSlabPolicy>`) and, in
 *  `GenerateData`:
 *
 *      if (!m_Masked.GetMask())
 *        m_Masked.SetMask(<default mask>);        // e.g. qel::CreateFilledMask(input0, 1)
 *      output->SetRequestedRegion(m_Masked.InitializeRegionFromMask());
 *                                                 // or m_Masked.SetRegion(...) to override
 *      m_Masked.InitializeSplit(output->GetRequestedRegion(), this->GetNumberOfWorkUnits());
 *      m_Masked.Run(this->GetNumberOfWorkUnits(),
 *                   [this](const RegionType & slab, unsigned int k) { this->PerSlabWork(slab, k); });
 *
 *  Variants: a filter whose region comes from outside calls `SetRegion` and
 *  cuts its output's requested region; the lesion filters take the whole grid
 *  as region when the mask was given from outside (`SetRegion` with the
 *  output's largest possible region, the bounding box otherwise); a filter
 *  that only reports the box leaves the requested region alone. A filter base
 *  can hold the member in the same way and give derived filters the calls.
 *
 *  The driver (`Run`, `RunOnSlabs`) may be called any number of times over the
 *  same slabs. The per-slab work walks only its slab, writes only output
 *  voxels inside it and keeps sums in storage indexed by the slab number k
 *  (k < GetSlabs().GetNumberOfSlabs(), never more than the thread count);
 *  merged in slab order after the driver returns, such sums do not depend on
 *  how many threads really ran. A slab can be empty (no slice along the split
 *  axis): its region then has size 0 and iterators over it visit nothing.
 *
 *  Work that keeps nothing per slab (each voxel's result depends on its
 *  position alone) may instead go slice by slice (`RunOnSlices`): the slices
 *  of the split's region are handed out in order to whichever work unit is
 *  free, which evens out work whose cost per slice is not in proportion to
 *  the slice's mask voxels (sums over whole planes, memory that one unit
 *  reaches more slowly than another).
 *
 *  Parameter steps that own whole per-rater results split raters instead:
 *  `qel::RunOnRaterRanges` (below).
 *
 *  Threads: the drivers run their work units on threads the library keeps
 *  from call to call (unit 0 on the caller's thread), since starting a thread
 *  per unit on every call costs more than a step of an iterated filter on a
 *  busy machine; a call made while those threads serve another call (from
 *  another thread, or from inside a work unit) starts an
 *  `itk::PlatformMultiThreader` of its own. As ITK's multithreaders,
 *  a call runs at most the global maximum number of threads; the work unit k
 *  of the n that run takes slabs (or rater ranges) k, k + n, ..., so nothing
 *  is skipped when fewer units run than were asked for. An exception raised by
 *  the per-slab work is re-raised in the caller's thread once every unit has
 *  ended. */

#include <itkImage.h>
#include <itkImageRegion.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qel
{

/** The computation mask of dimension D: a voxel is computed where it is not 0. */
template<unsigned int VDimension>
using MaskImage = itk::Image<unsigned char, VDimension>;

/** The rules in which the two forms of the slab split differ. */
struct SlabRule
{
  /** After the slab that reaches the region's last slice, the remaining slabs
   *  (up to the thread count) are made empty, each starting one slice past the
   *  region's end; otherwise no further slab is made. */
  bool MakesSlabsPastRegionEnd;
  /** The slice that carries a slab's count across the target moves to the
   *  next slab only when the slab keeps counted voxels besides it; otherwise
   *  it moves whenever leaving it out lands strictly nearer the target. */
  bool BoundarySliceNeedsCompany;
  /** The driver starts one work unit per thread, units without a slab doing
   *  nothing; otherwise it starts the smaller of threads and slabs. */
  bool DriverStartsEveryThread;
};

/** The split of most masked filters: slabs stop at the region's end, and a
 *  slice that alone crosses the target stays in its slab. */
struct BalancedSlabPolicy
{
  static constexpr SlabRule Rule{ false, true, false };
};

/** The lesion filters' form: always as many slabs as threads (when the region
 *  has at least as many slices), trailing slabs empty; the boundary slice moves
 *  on whenever that lands strictly nearer the target, so a slab whose only
 *  slice holds more than twice the target gives it away and stays empty. */
struct LesionSlabPolicy
{
  static constexpr SlabRule Rule{ true, false, true };
};

/** The axis a region is cut along: for three dimensions the last axis when the
 *  region has more than one slice along it, else the one before it; for two
 *  dimensions always axis 1. */
template<unsigned int VDimension>
unsigned int
SlabSplitAxis(const itk::ImageRegion<VDimension> & region)
{
  static_assert(VDimension == 2 || VDimension == 3, "slabs are cut from 2-D or 3-D regions");
  if (VDimension == 3 && region.GetSize(2) <= 1)
  {
    return 1;
  }
  return VDimension - 1;
}

/** Slabs cut from one region: slab k covers slices Starts[k] .. Ends[k]
 *  (inclusive) along Axis and the whole region along the other axes. An empty
 *  slab has Ends[k] = Starts[k] - 1 (modulo 2^32). */
template<unsigned int VDimension>
struct SlabSplit
{
  using RegionType = itk::ImageRegion<VDimension>;

  RegionType                 Region;
  unsigned int               Axis = VDimension - 1;
  std::vector<std::uint32_t> Starts;
  std::vector<std::uint32_t> Ends;
  SlabRule                   Rule = BalancedSlabPolicy::Rule;

  unsigned int
  GetNumberOfSlabs() const
  {
    return static_cast<unsigned int>(Starts.size());
  }

  /** Number of slices of slab k: 0 for an empty slab. */
  itk::SizeValueType
  GetNumberOfSlices(unsigned int k) const
  {
    // In 32 bits, so that end = start - 1 gives 0 also when start is 0.
    return static_cast<std::uint32_t>(Ends[k] - Starts[k] + 1u);
  }

  /** The region of slab k. */
  RegionType
  GetSlab(unsigned int k) const
  {
    RegionType slab = Region;
    slab.SetIndex(Axis, static_cast<itk::IndexValueType>(Starts[k]));
    slab.SetSize(Axis, GetNumberOfSlices(k));
    return slab;
  }
};

/** Cuts slices `first` .. `first + counts.size() - 1` into at most `threads`
 *  slabs, `counts[i]` being the number of mask voxels of slice first + i. The
 *  counts are read only when there are more than one thread and at least as
 *  many slices as threads. A thread count of 0 counts as 1. */
void
SplitSlices(const std::vector<std::uint64_t> & counts, std::uint32_t first, unsigned int threads, const SlabRule & rule,
            std::vector<std::uint32_t> & starts, std::vector<std::uint32_t> & ends);

/** The mask voxels that are not 0 in each slice of `region` along `axis`,
 *  counted on up to `threads` threads (parts of whole slices). Raises an
 *  `itk::ExceptionObject` when the mask does not hold the region. */
template<unsigned int VDimension>
std::vector<std::uint64_t>
CountMaskSlices(const MaskImage<VDimension> * mask, const itk::ImageRegion<VDimension> & region, unsigned int axis,
                unsigned int threads = 1);

/** The region's first slice along `axis` as a slice number; raises an
 *  `itk::ExceptionObject` unless all its slices are numbers from 0 to 2^32 - 2. */
template<unsigned int VDimension>
std::uint32_t
CheckedFirstSlice(const itk::ImageRegion<VDimension> & region, unsigned int axis);

/** The mask-balanced slabs of `region` for `threads` threads, by the rules of
 *  `TPolicy`. Raises an `itk::ExceptionObject` when the region's slices along
 *  the split axis are not numbers from 0 to 2^32 - 2, or the mask does not hold
 *  the region. */
template<unsigned int VDimension, class TPolicy = BalancedSlabPolicy>
SlabSplit<VDimension>
SplitIntoSlabs(const MaskImage<VDimension> * mask, const itk::ImageRegion<VDimension> & region, unsigned int threads)
{
  SlabSplit<VDimension> split;
  split.Region = region;
  split.Axis = SlabSplitAxis(region);
  split.Rule = TPolicy::Rule;
  const std::uint32_t        first = CheckedFirstSlice(region, split.Axis);
  std::vector<std::uint64_t> counts;
  if (threads > 1 && region.GetSize(split.Axis) >= threads)
  {
    counts = CountMaskSlices(mask, region, split.Axis, threads);
  }
  else
  {
    counts.resize(region.GetSize(split.Axis));
  }
  SplitSlices(counts, first, threads, split.Rule, split.Starts, split.Ends);
  return split;
}

/** The bounding box of the mask voxels that are not 0, searched on up to
 *  `threads` threads (parts of whole slices). Raises an
 *  `itk::ExceptionObject` when there is none: such a mask leaves nothing to
 *  compute. */
template<unsigned int VDimension>
itk::ImageRegion<VDimension>
ComputeMaskBoundingBox(const MaskImage<VDimension> * mask, unsigned int threads = 1);

/** A new mask on the grid of `reference` (largest possible region, spacing,
 *  origin, direction), allocated and set to `value` everywhere, filled on up
 *  to `threads` threads. */
template<unsigned int VDimension>
typename MaskImage<VDimension>::Pointer
CreateFilledMask(const itk::ImageBase<VDimension> * reference, unsigned char value, unsigned int threads = 1);

/** Runs work(task) for task = 0 .. tasks - 1 on `units` work units (at least
 *  one; at most ITK's global maximum number of threads run); the
 *  unit k of the n that run takes tasks k, k + n, ... and stops at its first
 *  failure. Returns when all have ended; then re-raises the exception of the
 *  lowest task that failed. */
void
RunTasks(unsigned int units, unsigned int tasks, const std::function<void(unsigned int)> & work);

/** The driver over slabs: work(slabRegion, k) for every slab k, in parallel,
 *  on as many work units as the split's rule asks for (`threads` of 0 counts
 *  as 1). */
template<unsigned int VDimension, class TWork>
void
RunOnSlabs(const SlabSplit<VDimension> & slabs, unsigned int threads, TWork && work)
{
  const unsigned int n = slabs.GetNumberOfSlabs();
  if (n == 0)
  {
    return;
  }
  unsigned int units = threads > 0 ? threads : 1;
  if (!slabs.Rule.DriverStartsEveryThread && n < units)
  {
    units = n;
  }
  RunTasks(units, n, [&slabs, &work](unsigned int k) { work(slabs.GetSlab(k), k); });
}

/** Runs work(task, unit) for task = 0 .. tasks - 1 on `units` work units (at
 *  least one, at most `tasks`; at most ITK's global maximum number of
 *  threads run): each unit takes the next task not yet taken until
 *  none is left, and stops at its first failure. `unit` is below the number
 *  of units asked for, so that per-unit scratch can be indexed by it. Returns
 *  when all have ended; then re-raises the exception of the lowest task that
 *  failed. Results that depend on which unit ran a task are the caller's to
 *  avoid. */
void
RunTasksInTurn(unsigned int units, unsigned int tasks, const std::function<void(unsigned int, unsigned int)> & work);

/** The driver for work without per-slab state: work(sliceRegion, unit) for
 *  every slice of the split's region along its axis, in parallel, the slices
 *  handed out in order to the first free of at most `threads` work units
 *  (`threads` of 0 counts as 1; `unit` below it). */
template<unsigned int VDimension, class TWork>
void
RunOnSlices(const SlabSplit<VDimension> & slabs, unsigned int threads, TWork && work)
{
  const itk::SizeValueType slices = slabs.Region.GetSize(slabs.Axis);
  if (slices == 0 || slabs.Region.GetNumberOfPixels() == 0)
  {
    return;
  }
  const itk::IndexValueType first = slabs.Region.GetIndex(slabs.Axis);
  RunTasksInTurn(threads > 0 ? threads : 1, static_cast<unsigned int>(slices),
                 [&slabs, &work, first](unsigned int task, unsigned int unit)
                 {
                   itk::ImageRegion<VDimension> slice = slabs.Region;
                   slice.SetIndex(slabs.Axis, first + static_cast<itk::IndexValueType>(task));
                   slice.SetSize(slabs.Axis, 1);
                   work(slice, unit);
                 });
}

/** Raters First .. End - 1. */
struct RaterRange
{
  unsigned int First;
  unsigned int End;
};

/** Threads of a parameter step over `raters` raters: the smaller of the two
 *  (a thread count of 0 counts as 1). */
unsigned int
RaterThreadCount(unsigned int threads, unsigned int raters);

/** The raters of thread t of T: floor(t R / T) .. min(R, floor((t + 1) R / T)) - 1. */
RaterRange
GetRaterRange(unsigned int t, unsigned int threadCount, unsigned int raters);

/** The driver over raters: work(first, end) for the range of each of the
 *  RaterThreadCount(threads, raters) threads, in parallel. */
void
RunOnRaterRanges(unsigned int threads, unsigned int raters,
                 const std::function<void(unsigned int first, unsigned int end)> & work);

/** The state a masked filter keeps: its computation mask, its computation
 *  region and the slabs, with the operations of `GenerateData` in the order it
 *  calls them (see the top of this file). `TPolicy` picks the form of the
 *  split: `BalancedSlabPolicy` or `LesionSlabPolicy`. */
template<unsigned int VDimension, class TPolicy = BalancedSlabPolicy>
class MaskedComputation
{
public:
  using MaskImageType = MaskImage<VDimension>;
  using RegionType = itk::ImageRegion<VDimension>;

  MaskImageType *
  GetMask() const
  {
    return m_Mask.GetPointer();
  }

  /** Holds `mask`; true when it differs from the mask held (the filter then
   *  marks itself modified). The mask stays for later runs. */
  bool
  SetMask(MaskImageType * mask)
  {
    if (m_Mask.GetPointer() == mask)
    {
      return false;
    }
    m_Mask = mask;
    return true;
  }

  const RegionType &
  GetRegion() const
  {
    return m_Region;
  }

  /** Sets the computation region from outside (instead of the bounding box). */
  void
  SetRegion(const RegionType & region)
  {
    m_Region = region;
  }

  /** Computation region = bounding box of the mask (raises when no mask is
   *  held or it has no voxel to compute), searched on up to `threads`
   *  threads; returned for the filter to make it its output's requested
   *  region. */
  const RegionType &
  InitializeRegionFromMask(unsigned int threads = 1)
  {
    m_Region = ComputeMaskBoundingBox<VDimension>(RequireMask(), threads);
    return m_Region;
  }

  /** Cuts `region` (as a rule the output's requested region) into slabs for
   *  `threads` threads, balanced on the held mask. */
  void
  InitializeSplit(const RegionType & region, unsigned int threads)
  {
    m_Slabs = SplitIntoSlabs<VDimension, TPolicy>(RequireMask(), region, threads);
  }

  const SlabSplit<VDimension> &
  GetSlabs() const
  {
    return m_Slabs;
  }

  /** The driver: work(slabRegion, k) for every slab, in parallel. */
  template<class TWork>
  void
  Run(unsigned int threads, TWork && work) const
  {
    RunOnSlabs(m_Slabs, threads, std::forward<TWork>(work));
  }

  /** The driver for work without per-slab state: work(sliceRegion, unit) for
   *  every slice of the slabs' region, handed out in turn (`RunOnSlices`). */
  template<class TWork>
  void
  RunSliceBySlice(unsigned int threads, TWork && work) const
  {
    RunOnSlices(m_Slabs, threads, std::forward<TWork>(work));
  }

private:
  const MaskImageType *
  RequireMask() const
  {
    if (!m_Mask)
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, "No computation mask is set", "qel::MaskedComputation");
    }
    return m_Mask.GetPointer();
  }

  typename MaskImageType::Pointer m_Mask;
  RegionType                      m_Region;
  SlabSplit<VDimension>           m_Slabs;
};

} // namespace qel

#endif
