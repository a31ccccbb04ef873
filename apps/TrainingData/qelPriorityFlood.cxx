#include "qelPriorityFlood.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace qel
{

namespace
{

/** \brief A queue record: the probability of the seed's class at the voxel,
 *  the path length from the seed, the voxel and the seed's sample number. */
struct seedProbabilityDistance
{
  float probability;
  float distance;
  int   index[3];
  int   seed;
};

// Starts loading the cache line of an address. The compiler's own prefetch
// builtin is dropped by its dead-code pass in the flood loop (GCC 12), so the
// instruction is written out where it exists.
inline void
prefetchLine(const void * address)
{
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(address)));
#else
  __builtin_prefetch(address);
#endif
}

constexpr int offsets[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };

} // namespace

/** \brief The standard library's binary heap over a growable array, in the
 *  queue's order: a record ranks below another of higher probability, or of
 *  equal probability and shorter distance (no number is ever queued).
 *
 *  A record is held with its two floats as one ordered integer, the
 *  probability's bits ordered as the values are (0 and -0 alike) above the
 *  distance's reversed, so that each comparison of the heap is one integer
 *  comparison with the outcome of the two float comparisons. The heap
 *  therefore moves records exactly as it would with the floats, ties
 *  included. */
class PriorityFlood::Queue
{
public:
  struct Entry
  {
    uint64_t key;
    int      index[3];
    int      seed;

    bool
    operator<(const Entry & other) const
    {
      return key < other.key;
    }
  };

  void
  push(const seedProbabilityDistance & r)
  {
    m_Heap.push_back({ encode(r.probability, r.distance), { r.index[0], r.index[1], r.index[2] }, r.seed });
    std::push_heap(m_Heap.begin(), m_Heap.end());
  }
  seedProbabilityDistance
  pop()
  {
    std::pop_heap(m_Heap.begin(), m_Heap.end());
    const Entry &                 e = m_Heap.back();
    const seedProbabilityDistance top = { decode(static_cast<uint32_t>(e.key >> 32)),
                                          decode(~static_cast<uint32_t>(e.key)),
                                          { e.index[0], e.index[1], e.index[2] },
                                          e.seed };
    m_Heap.pop_back();
    return top;
  }
  size_t
  size() const
  {
    return m_Heap.size();
  }
  bool
  empty() const
  {
    return m_Heap.empty();
  }
  /** The record that would leave next. */
  const Entry &
  top() const
  {
    return m_Heap.front();
  }
  void
  swap(Queue & other)
  {
    m_Heap.swap(other.m_Heap);
  }

private:
  // The bits of a float as an unsigned integer ordered as the values are.
  static uint32_t
  ordered(float value)
  {
    uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
  }
  static float
  decode(uint32_t o)
  {
    const uint32_t b = (o & 0x80000000u) ? (o & 0x7fffffffu) : ~o;
    float          value;
    std::memcpy(&value, &b, sizeof value);
    return value;
  }
  static uint64_t
  encode(float probability, float distance)
  {
    return (static_cast<uint64_t>(ordered(probability + 0.0f)) << 32) | static_cast<uint32_t>(~ordered(distance));
  }

  std::vector<Entry> m_Heap;
};

PriorityFlood::PriorityFlood(const WeightsImageType * weights, const std::vector<SamplePrototype> & samples,
                             std::ostream & messages)
  : m_Samples(samples)
  , m_Messages(messages)
{
  const auto & size = weights->GetLargestPossibleRegion().GetSize();
  for (int i = 0; i < 3; ++i)
  {
    m_Size[i] = static_cast<long long>(size[i]);
  }
  m_Classes = weights->GetNumberOfComponentsPerPixel();
  m_Weights = weights->GetBufferPointer();
  const auto & spacing = weights->GetSpacing();
  for (int i = 0; i < 6; ++i)
  {
    double sum = 0.0;
    for (int j = 0; j < 3; ++j)
    {
      sum += (offsets[i][j] * spacing[j]) * (offsets[i][j] * spacing[j]);
    }
    m_Step[i] = std::sqrt(static_cast<float>(sum));
  }
}

// Starts loading the state and the probabilities of the voxel of the queue's
// top record and of its neighbours into the cache, unless that voxel was the
// last one fetched.
void
PriorityFlood::prefetch(const Queue & queue, const StateVector & state, long long & fetched) const
{
  if (queue.empty())
  {
    return;
  }
  const long long v = voxel(queue.top().index);
  if (v == fetched)
  {
    return;
  }
  fetched = v;
  const long long row = m_Size[0];
  const long long slice = m_Size[0] * m_Size[1];
  const long long last = static_cast<long long>(state.size()) - 1;
  for (long long w : { v, v - row, v + row, v - slice, v + slice })
  {
    w = std::min(std::max(w, 0LL), last);
    prefetchLine(&state[w]);
    prefetchLine(m_Weights + w * m_Classes);
  }
}

PriorityFlood::StateVector
PriorityFlood::Run()
{
  StateVector state(static_cast<size_t>(m_Size[0] * m_Size[1] * m_Size[2]));
  Queue       queue;
  for (size_t s = 0; s < m_Samples.size(); ++s)
  {
    const int * at = m_Samples[s].index.data();
    if (!inside(at))
    {
      m_Messages << "Skipping prototype at " << at[0] << " " << at[1] << " " << at[2] << std::endl;
      continue;
    }
    const int    seed = static_cast<int>(s);
    VoxelState & v = state[voxel(at)];
    queue.push({ 2.0f, 0.0f, { at[0], at[1], at[2] }, seed });
    v.index = static_cast<float>(seed);
    v.probability = 1.0f;
    v.distance = 0.0f;
    for (int i = 0; i < 6; ++i)
    {
      const int n[3] = { at[0] + offsets[i][0], at[1] + offsets[i][1], at[2] + offsets[i][2] };
      if (!inside(n))
      {
        continue;
      }
      const long long w = voxel(n);
      VoxelState &    u = state[w];
      if (u.index < 0.0f)
      {
        const float p = classProbability(seed, w);
        u.probability = p;
        queue.push({ p, m_Step[i], { n[0], n[1], n[2] }, seed });
        u.distance = m_Step[i];
      }
    }
  }

  size_t    limit = m_FirstLimit;
  long long fetched = -1;
  while (!queue.empty())
  {
    if (queue.size() > limit + m_Slack)
    {
      flush(queue, limit, state);
      continue;
    }
    const seedProbabilityDistance t = queue.pop();
    // The record after this one is mostly the heap's top now: its voxels are
    // fetched while this one is worked on.
    prefetch(queue, state, fetched);
    VoxelState & v = state[voxel(t.index)];
    if (v.index >= 0.0f)
    {
      continue;
    }
    v.index = static_cast<float>(t.seed);
    for (int i = 0; i < 6; ++i)
    {
      const int n[3] = { t.index[0] + offsets[i][0], t.index[1] + offsets[i][1], t.index[2] + offsets[i][2] };
      if (!inside(n))
      {
        continue;
      }
      const long long w = voxel(n);
      VoxelState &    u = state[w];
      if (u.index >= 0.0f)
      {
        continue;
      }
      const float p = classProbability(t.seed, w);
      const float d = t.distance + m_Step[i];
      if (p > u.probability || (p == u.probability && d < u.distance))
      {
        u.probability = p;
        u.distance = d;
        queue.push({ p, d, { n[0], n[1], n[2] }, t.seed });
        // A record that goes on top leaves next: its neighbours are fetched.
        prefetch(queue, state, fetched);
      }
    }
  }
  return state;
}

void
PriorityFlood::flush(Queue & queue, size_t & limit, const StateVector & state) const
{
  m_Messages << "Q.size() reached " << queue.size() << std::endl << "Flushing queue." << std::endl;
  Queue retained;
  while (!queue.empty())
  {
    const seedProbabilityDistance r = queue.pop();
    const long long               v = voxel(r.index);
    if (state[v].index < 0.0f && r.probability >= state[v].probability)
    {
      retained.push(r);
    }
  }
  limit = retained.size();
  m_Messages << "New queue size is " << limit << std::endl;
  queue.swap(retained);
  m_Messages << "New queue size is " << queue.size() << std::endl;
  long long       claimed = 0, temporary = 0, unvisited = 0;
  const long long all = m_Size[0] * m_Size[1] * m_Size[2];
  for (long long v = 0; v < all; ++v)
  {
    if (state[v].index >= 0.0f)
    {
      ++claimed;
    }
    else if (state[v].probability >= 0.0f)
    {
      ++temporary;
    }
    else
    {
      ++unvisited;
    }
  }
  m_Messages << "seg completed is " << claimed << " temporarily labelled " << temporary << " and not yet visited "
             << unvisited << " out of " << all << " total voxels." << std::endl;
}

void
LabelsOfSeeds(float * index, std::size_t voxels, const std::vector<SamplePrototype> & samples)
{
  for (size_t v = 0; v < voxels; ++v)
  {
    index[v] = index[v] < 0.0f ? 2.0f : static_cast<float>(samples[static_cast<size_t>(index[v])].label);
  }
}

} // namespace qel
