#include "qelMaskedSlabSplit.h"

#include <itkImageRegionIterator.h>
#include <itkImageScanlineConstIterator.h>
#include <itkPlatformMultiThreader.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <sstream>

namespace qel
{

namespace
{

[[noreturn]] void
Fail(const std::string & what)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, what, "qel::MaskedSlabSplit");
}

/** The slabs of one work unit's tasks and what they raised. */
struct TaskRun
{
  unsigned int                              units;
  unsigned int                              tasks;
  const std::function<void(unsigned int)> * work;
  std::vector<std::exception_ptr>           errors; // one per task
};

/** The tasks handed out in turn and what they raised. */
struct TurnRun
{
  unsigned int                                            units;
  unsigned int                                            tasks;
  const std::function<void(unsigned int, unsigned int)> * work;
  std::atomic<unsigned int>                               next{ 0 };
  std::vector<std::exception_ptr>                         errors; // one per task
};

itk::ITK_THREAD_RETURN_TYPE
RunTasksInTurnOfUnit(void * arg)
{
  const auto * info = static_cast<itk::MultiThreaderBase::WorkUnitInfo *>(arg);
  auto *       run = static_cast<TurnRun *>(info->UserData);
  const auto   unit = static_cast<unsigned int>(info->WorkUnitID);
  if (unit >= run->units)
  {
    return ITK_THREAD_RETURN_DEFAULT_VALUE;
  }
  for (unsigned int task = run->next++; task < run->tasks; task = run->next++)
  {
    try
    {
      (*run->work)(task, unit);
    }
    catch (...)
    {
      run->errors[task] = std::current_exception();
      break;
    }
  }
  return ITK_THREAD_RETURN_DEFAULT_VALUE;
}

itk::ITK_THREAD_RETURN_TYPE
RunTasksOfUnit(void * arg)
{
  const auto * info = static_cast<itk::MultiThreaderBase::WorkUnitInfo *>(arg);
  auto *       run = static_cast<TaskRun *>(info->UserData);
  // The toolkit may have started fewer units than asked for: unit k of the n
  // that run takes tasks k, k + n, ...
  const unsigned int n = std::max<unsigned int>(1, std::min(info->NumberOfWorkUnits, run->units));
  for (unsigned int task = info->WorkUnitID; task < run->tasks; task += n)
  {
    try
    {
      (*run->work)(task);
    }
    catch (...)
    {
      run->errors[task] = std::current_exception();
      break;
    }
  }
  return ITK_THREAD_RETURN_DEFAULT_VALUE;
}

/** Runs method(run) on `units` work units of a new platform multithreader;
 *  then re-raises the first of `errors` that is set. */
void
RunUnits(unsigned int units, itk::ThreadFunctionType method, void * run, const std::vector<std::exception_ptr> & errors)
{
  auto threader = itk::PlatformMultiThreader::New();
  threader->SetNumberOfWorkUnits(units);
  threader->SetSingleMethod(method, run);
  threader->SingleMethodExecute();
  for (const auto & error : errors)
  {
    if (error)
    {
      std::rethrow_exception(error);
    }
  }
}

} // namespace

void
SplitSlices(const std::vector<std::uint64_t> & counts, std::uint32_t first, unsigned int threads, const SlabRule & rule,
            std::vector<std::uint32_t> & starts, std::vector<std::uint32_t> & ends)
{
  starts.clear();
  ends.clear();
  const std::uint32_t size = static_cast<std::uint32_t>(counts.size());
  const std::uint32_t last = first + size - 1; // first - 1 for an empty region
  if (threads <= 1)
  {
    starts.push_back(first);
    ends.push_back(last);
    return;
  }
  if (size < threads)
  {
    for (std::uint32_t k = 0; k < size; ++k)
    {
      starts.push_back(first + k);
      ends.push_back(first + k);
    }
    return;
  }

  std::uint64_t total = 0;
  for (const std::uint64_t c : counts)
  {
    total += c;
  }
  const auto target = static_cast<std::int64_t>(static_cast<double>(total) / threads);

  // Slice positions below are relative to `first`; `next` is the first slice
  // of the following slab and `size` the end of the region.
  starts.push_back(first);
  std::int64_t carry = 0;
  for (unsigned int k = 0; k + 1 < threads; ++k)
  {
    std::uint32_t s = starts[k] - first;
    std::int64_t  running = 0;
    if (carry > 0)
    {
      // The slab's first slice was counted by the slab before.
      running = carry;
      ++s;
    }
    std::int64_t n = 0;
    bool         counted = false;
    while (running < target && s < size)
    {
      n = static_cast<std::int64_t>(counts[s]);
      running += n;
      ++s;
      counted = true;
    }
    // The slice that crossed the target opens the next slab when the count
    // without it is strictly nearer the target.
    const bool moves = counted && running >= target && target - (running - n) < running - target &&
                       (!rule.BoundarySliceNeedsCompany || running > n);
    std::uint32_t next = s;
    carry = 0;
    if (moves)
    {
      next = s - 1;
      carry = n;
    }
    if (next >= size && !rule.MakesSlabsPastRegionEnd)
    {
      break; // this slab reached the region's end and is the last
    }
    ends.push_back(first + next - 1);
    starts.push_back(first + next);
  }
  ends.push_back(last);
}

template<unsigned int VDimension>
std::uint32_t
CheckedFirstSlice(const itk::ImageRegion<VDimension> & region, unsigned int axis)
{
  const itk::IndexValueType first = region.GetIndex(axis);
  const auto                size = static_cast<itk::IndexValueType>(region.GetSize(axis));
  // The last slice + 1 must still be a slice number, for the empty slabs past the end.
  constexpr itk::IndexValueType limit = std::numeric_limits<std::uint32_t>::max();
  if (first < 0 || first > limit || size > limit - first)
  {
    std::ostringstream what;
    what << "Cannot cut the region " << region.GetIndex() << " " << region.GetSize() << " into slabs along axis "
         << axis << ": its slices must be numbered from 0 to " << limit - 1;
    Fail(what.str());
  }
  return static_cast<std::uint32_t>(first);
}

template<unsigned int VDimension>
std::vector<std::uint64_t>
CountMaskSlices(const MaskImage<VDimension> * mask, const itk::ImageRegion<VDimension> & region, unsigned int axis)
{
  if (!mask->GetBufferedRegion().IsInside(region))
  {
    std::ostringstream what;
    what << "The computation mask (" << mask->GetBufferedRegion().GetIndex() << " "
         << mask->GetBufferedRegion().GetSize() << ") does not hold the computation region (" << region.GetIndex()
         << " " << region.GetSize() << ")";
    Fail(what.str());
  }
  std::vector<std::uint64_t> counts(region.GetSize(axis), 0);
  const itk::IndexValueType  first = region.GetIndex(axis);
  // Lines run along x; the split axis is never x, so a line lies in one slice.
  itk::ImageScanlineConstIterator<MaskImage<VDimension>> it(mask, region);
  while (!it.IsAtEnd())
  {
    std::uint64_t & count = counts[static_cast<std::size_t>(it.GetIndex()[axis] - first)];
    while (!it.IsAtEndOfLine())
    {
      count += it.Get() != 0;
      ++it;
    }
    it.NextLine();
  }
  return counts;
}

/** The bounding box of the voxels that are not 0 in `part` of the mask:
 *  lower and upper corners; false when there is none. */
template<unsigned int VDimension>
bool
BoxOfPart(const MaskImage<VDimension> * mask, const itk::ImageRegion<VDimension> & part, itk::Index<VDimension> & lower,
          itk::Index<VDimension> & upper)
{
  using IndexType = itk::Index<VDimension>;
  lower = part.GetUpperIndex();
  upper = part.GetIndex();
  bool                                                   found = false;
  itk::ImageScanlineConstIterator<MaskImage<VDimension>> it(mask, part);
  while (!it.IsAtEnd())
  {
    // The first and the last voxel of the line that are not 0.
    const IndexType     lineStart = it.GetIndex();
    itk::IndexValueType firstX = 0;
    itk::IndexValueType lastX = -1;
    for (itk::IndexValueType x = lineStart[0]; !it.IsAtEndOfLine(); ++it, ++x)
    {
      if (it.Get() != 0)
      {
        if (lastX < firstX)
        {
          firstX = x;
        }
        lastX = x;
      }
    }
    if (lastX >= firstX)
    {
      found = true;
      lower[0] = std::min(lower[0], firstX);
      upper[0] = std::max(upper[0], lastX);
      for (unsigned int d = 1; d < VDimension; ++d)
      {
        lower[d] = std::min(lower[d], lineStart[d]);
        upper[d] = std::max(upper[d], lineStart[d]);
      }
    }
    it.NextLine();
  }
  return found;
}

template<unsigned int VDimension>
itk::ImageRegion<VDimension>
ComputeMaskBoundingBox(const MaskImage<VDimension> * mask, unsigned int threads)
{
  using IndexType = itk::Index<VDimension>;
  const auto               whole = mask->GetBufferedRegion();
  constexpr unsigned int   axis = VDimension - 1;
  const itk::SizeValueType slices = whole.GetSize(axis);
  const unsigned int       parts = static_cast<unsigned int>(
    std::max<itk::SizeValueType>(1, std::min<itk::SizeValueType>(std::max(1u, threads), slices)));
  std::vector<IndexType>     lowers(parts);
  std::vector<IndexType>     uppers(parts);
  std::vector<unsigned char> found(parts, 0);
  // Parts of whole slices along the last axis; the box is their boxes' union.
  auto part = [&](unsigned int p)
  {
    itk::ImageRegion<VDimension> region = whole;
    const itk::SizeValueType     first = slices * p / parts;
    region.SetIndex(axis, whole.GetIndex(axis) + static_cast<itk::IndexValueType>(first));
    region.SetSize(axis, slices * (p + 1) / parts - first);
    found[p] = BoxOfPart<VDimension>(mask, region, lowers[p], uppers[p]);
  };
  if (parts == 1)
  {
    part(0);
  }
  else
  {
    RunTasks(parts, parts, part);
  }
  IndexType lower = whole.GetUpperIndex();
  IndexType upper = whole.GetIndex();
  bool      any = false;
  for (unsigned int p = 0; p < parts; ++p)
  {
    if (!found[p])
    {
      continue;
    }
    any = true;
    for (unsigned int d = 0; d < VDimension; ++d)
    {
      lower[d] = std::min(lower[d], lowers[p][d]);
      upper[d] = std::max(upper[d], uppers[p][d]);
    }
  }
  if (!any)
  {
    Fail("The computation mask holds no voxel to compute: every voxel is 0");
  }
  itk::ImageRegion<VDimension> box;
  box.SetIndex(lower);
  box.SetUpperIndex(upper);
  return box;
}

template<unsigned int VDimension>
typename MaskImage<VDimension>::Pointer
CreateFilledMask(const itk::ImageBase<VDimension> * reference, unsigned char value)
{
  auto mask = MaskImage<VDimension>::New();
  mask->SetRegions(reference->GetLargestPossibleRegion());
  mask->SetSpacing(reference->GetSpacing());
  mask->SetOrigin(reference->GetOrigin());
  mask->SetDirection(reference->GetDirection());
  mask->Allocate();
  mask->FillBuffer(value);
  return mask;
}

void
RunTasks(unsigned int units, unsigned int tasks, const std::function<void(unsigned int)> & work)
{
  if (tasks == 0)
  {
    return;
  }
  TaskRun run{ std::max(1u, units), tasks, &work, std::vector<std::exception_ptr>(tasks) };
  RunUnits(run.units, &RunTasksOfUnit, &run, run.errors);
}

void
RunTasksInTurn(unsigned int units, unsigned int tasks, const std::function<void(unsigned int, unsigned int)> & work)
{
  if (tasks == 0)
  {
    return;
  }
  TurnRun run;
  run.units = std::min(std::max(1u, units), tasks);
  run.tasks = tasks;
  run.work = &work;
  run.errors.resize(tasks);
  RunUnits(run.units, &RunTasksInTurnOfUnit, &run, run.errors);
}

unsigned int
RaterThreadCount(unsigned int threads, unsigned int raters)
{
  return std::min(std::max(1u, threads), raters);
}

RaterRange
GetRaterRange(unsigned int t, unsigned int threadCount, unsigned int raters)
{
  const std::uint64_t r = raters;
  const auto          first = static_cast<unsigned int>(t * r / threadCount);
  const auto          end = static_cast<unsigned int>(std::min<std::uint64_t>(r, (t + 1) * r / threadCount));
  return { first, end };
}

void
RunOnRaterRanges(unsigned int threads, unsigned int raters,
                 const std::function<void(unsigned int first, unsigned int end)> & work)
{
  const unsigned int count = RaterThreadCount(threads, raters);
  RunTasks(count, count,
           [count, raters, &work](unsigned int t)
           {
             const RaterRange range = GetRaterRange(t, count, raters);
             work(range.First, range.End);
           });
}

#define QEL_INSTANTIATE_MASKED_SLAB_SPLIT(D)                                                                           \
  template std::uint32_t              CheckedFirstSlice<D>(const itk::ImageRegion<D> &, unsigned int);                 \
  template std::vector<std::uint64_t> CountMaskSlices<D>(const MaskImage<D> *, const itk::ImageRegion<D> &,            \
                                                         unsigned int);                                                \
  template itk::ImageRegion<D>        ComputeMaskBoundingBox<D>(const MaskImage<D> *, unsigned int);                   \
  template MaskImage<D>::Pointer      CreateFilledMask<D>(const itk::ImageBase<D> *, unsigned char);

QEL_INSTANTIATE_MASKED_SLAB_SPLIT(2)
QEL_INSTANTIATE_MASKED_SLAB_SPLIT(3)

} // namespace qel
