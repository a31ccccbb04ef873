#ifndef qelMFMTractGeneratorOutput_h
#define qelMFMTractGeneratorOutput_h

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace qel
{

/** \brief Streamlines a worker thread of the tract generator has finished
 *  for one unit of work (some of the streamlines of one seed voxel), or one
 *  part of them: their points in single precision, streamline after
 *  streamline, and each one's number of points. */
struct TractBatch
{
  /** The unit's number, in the order the units are handed out. */
  std::uint64_t Unit{ 0 };
  /** The part's number among the unit's parts, from 0. */
  std::uint32_t Part{ 0 };
  /** Whether the unit has no part after this one. */
  bool                       LastPart{ true };
  std::vector<float>         Points;
  std::vector<std::uint32_t> Counts;
  /** Points the simplification removed from these streamlines. */
  std::uint64_t RemovedPointCount{ 0 };
};

/** \brief Finished streamlines on their way from the worker threads to the
 *  one thread that writes them, put in the order of their units (and parts)
 *  whatever the order they come in, through a buffer of bounded size.
 *
 *  A thread that hands over a batch while the buffer is full waits, unless
 *  its batch is the next to be written: that batch's unit is always being
 *  traced by a thread that can go on, so the threads never wait for each
 *  other in a circle. Units small beside the buffer keep the threads from
 *  waiting at all. */
class OrderedTractQueue
{
public:
  /** A buffer of about `maximumPoints` points (batches are taken whole). */
  explicit OrderedTractQueue(std::size_t maximumPoints);

  /** Hands a batch over, waiting while the buffer is full; false when the
   *  run has been abandoned. */
  bool
  Push(TractBatch && batch);

  /** The next batch in order, waiting for it; false when every batch has
   *  been taken (after Close) or the run has been abandoned. */
  bool
  Pop(TractBatch & batch);

  /** No batch comes any more. */
  void
  Close();

  /** Abandons the run: every wait ends, Push and Pop give false. */
  void
  Abandon();

  bool
  IsAbandoned() const;

private:
  using Key = std::pair<std::uint64_t, std::uint32_t>;

  mutable std::mutex        m_Mutex;
  std::condition_variable   m_Changed;
  std::map<Key, TractBatch> m_Waiting;
  Key                       m_Next{ 0, 0 };
  std::size_t               m_BufferedPoints{ 0 };
  std::size_t               m_MaximumPoints;
  bool                      m_Closed{ false };
  bool                      m_Abandoned{ false };
};

} // namespace qel

#endif
