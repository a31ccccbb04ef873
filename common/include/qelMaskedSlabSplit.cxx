#include "qelMaskedSlabSplit.h"

#include "qelHugePages.h"

#include <itkImageRegionIterator.h>
#include <itkImageScanlineConstIterator.h>
#include <itkPlatformMultiThreader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

namespace qel
{

namespace
{

[[noreturn]] void
Fail(const std::string & what)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, what, "qel::MaskedSlabSplit");
}

/** Threads kept for the work units of the drivers. Starting and joining a
 *  thread per work unit on every call costs from a tenth of a millisecond to
 *  several milliseconds on a busy virtual machine: more than a step of an
 *  iterated filter takes on every core. The threads are started when a call
 *  first needs them and stay until the process ends; after a call they watch
 *  for the next one for a short while before they sleep, since iterated
 *  filters call the drivers step after step. Unit 0 runs on the calling
 *  thread. One call at a time: a call made while the threads serve another
 *  (from another thread, or from inside a work unit) is refused, and the
 *  caller starts threads of its own. */
class WorkUnitThreads
{
public:
  static WorkUnitThreads &
  Get()
  {
    static WorkUnitThreads threads;
    return threads;
  }

  /** Runs body(unit) for unit 0 .. units - 1 (units >= 2) and returns when
   *  all have ended; false, with nothing run, when the threads serve another
   *  call. `body` must not raise. */
  bool
  TryRun(unsigned int units, const std::function<void(unsigned int)> & body)
  {
    bool idle = false;
    if (!m_Busy.compare_exchange_strong(idle, true, std::memory_order_acquire))
    {
      return false;
    }
    struct Release
    {
      std::atomic<bool> & busy;
      ~Release()
      {
        busy.store(false, std::memory_order_release);
      }
    } release{ m_Busy };
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      const std::uint64_t         current = m_Generation.load(std::memory_order_relaxed);
      while (m_Threads.size() + 1 < units)
      {
        const auto unit = static_cast<unsigned int>(m_Threads.size() + 1);
        m_Threads.emplace_back([this, unit, current] { this->Serve(unit, current); });
      }
      m_Body = &body;
      m_Units = units;
      m_Remaining.store(units - 1, std::memory_order_relaxed);
      m_Generation.store(current + 1, std::memory_order_release);
    }
    m_Wake.notify_all();
    body(0);
    // Watch for the others' end, then sleep until the last one says so.
    if (!SpinUntil([this] { return m_Remaining.load(std::memory_order_acquire) == 0; }))
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Done.wait(lock, [this] { return m_Remaining.load(std::memory_order_acquire) == 0; });
    }
    return true;
  }

  ~WorkUnitThreads()
  {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Stop.store(true, std::memory_order_release);
    }
    m_Wake.notify_all();
    for (auto & thread : m_Threads)
    {
      thread.join();
    }
  }

private:
  WorkUnitThreads() = default;

  /** How long a thread watches for the next call (or the caller for the
   *  units' end) before it sleeps. */
  static constexpr std::chrono::microseconds WatchTime{ 2000 };

  /** Polls `done` for at most WatchTime; true when it held. */
  template<class TCondition>
  static bool
  SpinUntil(TCondition && done)
  {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned int i = 1;; ++i)
    {
      if (done())
      {
        return true;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 64 == 0 && std::chrono::steady_clock::now() - start > WatchTime)
      {
        return false;
      }
    }
  }

  void
  Serve(unsigned int unit, std::uint64_t seen)
  {
    for (;;)
    {
      SpinUntil(
        [this, seen]
        { return m_Generation.load(std::memory_order_acquire) != seen || m_Stop.load(std::memory_order_acquire); });
      const std::function<void(unsigned int)> * body;
      unsigned int                              units;
      {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Wake.wait(
          lock, [this, seen]
          { return m_Generation.load(std::memory_order_relaxed) != seen || m_Stop.load(std::memory_order_relaxed); });
        if (m_Stop.load(std::memory_order_relaxed))
        {
          return;
        }
        // A thread that slept through calls it had no unit in takes the latest.
        seen = m_Generation.load(std::memory_order_relaxed);
        body = m_Body;
        units = m_Units;
      }
      if (unit < units)
      {
        (*body)(unit);
        if (m_Remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
          std::lock_guard<std::mutex> lock(m_Mutex);
          m_Done.notify_one();
        }
      }
    }
  }

  std::atomic<bool>                         m_Busy{ false }; // a call is being served
  std::mutex                                m_Mutex;         // guards the call's settings and the sleeps
  std::condition_variable                   m_Wake;
  std::condition_variable                   m_Done;
  std::vector<std::thread>                  m_Threads;
  std::atomic<std::uint64_t>                m_Generation{ 0 }; // one more per call
  std::atomic<unsigned int>                 m_Remaining{ 0 };  // units of the call not yet ended, unit 0 aside
  std::atomic<bool>                         m_Stop{ false };
  const std::function<void(unsigned int)> * m_Body = nullptr;
  unsigned int                              m_Units = 0;
};

/** The number of work units a call of `units` runs: as ITK's
 *  multithreaders, at least 1, at most its limit per call and its global
 *  maximum number of threads. */
unsigned int
UnitsThatRun(unsigned int units)
{
  const unsigned int limit =
    std::min<unsigned int>(ITK_MAX_THREADS, itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads());
  return std::max(1u, std::min(units, limit));
}

/** Runs body(unit) for the units that run of `units` asked for (unit 0 on
 *  the calling thread), on the kept threads or, when they serve another call,
 *  on a new platform multithreader; returns when all have ended. `body` must
 *  not raise. */
void
RunUnits(unsigned int units, const std::function<void(unsigned int)> & body)
{
  const unsigned int n = UnitsThatRun(units);
  if (n == 1)
  {
    body(0);
    return;
  }
  if (WorkUnitThreads::Get().TryRun(n, body))
  {
    return;
  }
  auto threader = itk::PlatformMultiThreader::New();
  threader->SetNumberOfWorkUnits(n);
  threader->SetSingleMethod(
    [](void * arg) -> itk::ITK_THREAD_RETURN_TYPE
    {
      const auto * info = static_cast<itk::MultiThreaderBase::WorkUnitInfo *>(arg);
      (*static_cast<const std::function<void(unsigned int)> *>(info->UserData))(info->WorkUnitID);
      return ITK_THREAD_RETURN_DEFAULT_VALUE;
    },
    const_cast<std::function<void(unsigned int)> *>(&body));
  threader->SingleMethodExecute();
}

/** Rethrows the first of `errors` that is set. */
void
RethrowFirst(const std::vector<std::exception_ptr> & errors)
{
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
CountMaskSlices(const MaskImage<VDimension> * mask, const itk::ImageRegion<VDimension> & region, unsigned int axis,
                unsigned int threads)
{
  if (!mask->GetBufferedRegion().IsInside(region))
  {
    std::ostringstream what;
    what << "The computation mask (" << mask->GetBufferedRegion().GetIndex() << " "
         << mask->GetBufferedRegion().GetSize() << ") does not hold the computation region (" << region.GetIndex()
         << " " << region.GetSize() << ")";
    Fail(what.str());
  }
  const itk::SizeValueType   slices = region.GetSize(axis);
  std::vector<std::uint64_t> counts(slices, 0);
  const itk::IndexValueType  first = region.GetIndex(axis);
  // Parts of whole slices, each counted on its own.
  const auto parts = static_cast<unsigned int>(
    std::max<itk::SizeValueType>(1, std::min<itk::SizeValueType>(std::max(1u, threads), slices)));
  auto part = [&](unsigned int p)
  {
    itk::ImageRegion<VDimension> sub = region;
    const itk::SizeValueType     begin = slices * p / parts;
    sub.SetIndex(axis, first + static_cast<itk::IndexValueType>(begin));
    sub.SetSize(axis, slices * (p + 1) / parts - begin);
    if (sub.GetNumberOfPixels() == 0)
    {
      return;
    }
    // Lines run along x; the split axis is never x, so a line lies in one slice.
    itk::ImageScanlineConstIterator<MaskImage<VDimension>> it(mask, sub);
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
  };
  if (parts == 1)
  {
    part(0);
  }
  else
  {
    RunTasks(parts, parts, part);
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
CreateFilledMask(const itk::ImageBase<VDimension> * reference, unsigned char value, unsigned int threads)
{
  auto mask = MaskImage<VDimension>::New();
  mask->SetRegions(reference->GetLargestPossibleRegion());
  mask->SetSpacing(reference->GetSpacing());
  mask->SetOrigin(reference->GetOrigin());
  mask->SetDirection(reference->GetDirection());
  AllocateWithHugePages(mask.GetPointer());
  // Filled in parts of at least 1 MiB, whose first writes fault the pages in.
  unsigned char * const    buffer = mask->GetBufferPointer();
  const itk::SizeValueType n = mask->GetBufferedRegion().GetNumberOfPixels();
  const auto               parts = static_cast<unsigned int>(
    std::max<itk::SizeValueType>(1, std::min<itk::SizeValueType>(std::max(1u, threads), n >> 20)));
  RunTasks(parts, parts,
           [&](unsigned int p) { std::fill(buffer + n * p / parts, buffer + n * (p + 1) / parts, value); });
  return mask;
}

void
RunTasks(unsigned int units, unsigned int tasks, const std::function<void(unsigned int)> & work)
{
  if (tasks == 0)
  {
    return;
  }
  std::vector<std::exception_ptr> errors(tasks);
  const unsigned int              n = UnitsThatRun(std::max(1u, units));
  // Unit k of the n that run takes tasks k, k + n, ... and stops at its first failure.
  RunUnits(n,
           [&](unsigned int unit)
           {
             for (unsigned int task = unit; task < tasks; task += n)
             {
               try
               {
                 work(task);
               }
               catch (...)
               {
                 errors[task] = std::current_exception();
                 break;
               }
             }
           });
  RethrowFirst(errors);
}

void
RunTasksInTurn(unsigned int units, unsigned int tasks, const std::function<void(unsigned int, unsigned int)> & work)
{
  if (tasks == 0)
  {
    return;
  }
  std::vector<std::exception_ptr> errors(tasks);
  std::atomic<unsigned int>       next{ 0 };
  // Each unit takes the next task not yet taken and stops at its first failure.
  RunUnits(std::min(std::max(1u, units), tasks),
           [&](unsigned int unit)
           {
             for (unsigned int task = next++; task < tasks; task = next++)
             {
               try
               {
                 work(task, unit);
               }
               catch (...)
               {
                 errors[task] = std::current_exception();
                 break;
               }
             }
           });
  RethrowFirst(errors);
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
                                                         unsigned int, unsigned int);                                  \
  template itk::ImageRegion<D>        ComputeMaskBoundingBox<D>(const MaskImage<D> *, unsigned int);                   \
  template MaskImage<D>::Pointer      CreateFilledMask<D>(const itk::ImageBase<D> *, unsigned char, unsigned int);

QEL_INSTANTIATE_MASKED_SLAB_SPLIT(2)
QEL_INSTANTIATE_MASKED_SLAB_SPLIT(3)

} // namespace qel
