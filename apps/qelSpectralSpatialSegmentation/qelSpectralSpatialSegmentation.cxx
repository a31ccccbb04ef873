// Grows a segmentation from the samples of a training-data map over a
// per-voxel class-probability image: every sample is a seed at its voxel, and
// a priority flood over the six neighbours gives each voxel it reaches to one
// seed, in order of decreasing probability of the seed's class at the voxel
// and, among equal probabilities, of increasing path length from the seed.
// Writes the number of the claiming seed, the path length and the claiming
// seed's label (2 where no seed reached).

#include "qelHugePages.h"
#include "qelReadImage.h"
#include "qelTrainingData.h"
#include "qelWriteImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace
{

using WeightsImageType = itk::VectorImage<float, 3>;
using VolumeType = itk::Image<float, 3>;

/** \brief A queue record: the probability of the seed's class at the voxel,
 *  the path length from the seed, the voxel and the seed's sample number. */
struct seedProbabilityDistance
{
  float probability;
  float distance;
  int   index[3];
  int   seed;
};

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
class Queue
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

/** \brief What the flood keeps per voxel, side by side so that a voxel's
 *  visit touches one place: the number of the seed that claimed it (-1 until
 *  then), the probability and the distance of the last record queued for it. */
struct VoxelState
{
  float index{ -1.0f };
  float probability{ -1.0f };
  float distance{ std::numeric_limits<float>::max() };
};

using StateVector = std::vector<VoxelState, qel::HugePageAllocator<VoxelState>>;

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

/** \brief The flood over the grid of the weights image. */
class PriorityFlood
{
public:
  PriorityFlood(const WeightsImageType * weights, const std::vector<SamplePrototype> & samples)
    : m_Samples(samples)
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

  const float *
  Steps() const
  {
    return m_Step;
  }

  /** Runs the flood; the state of every voxel of the weights grid. */
  StateVector
  Run();

private:
  long long
  voxel(const int i[3]) const
  {
    return i[0] + m_Size[0] * (i[1] + m_Size[1] * static_cast<long long>(i[2]));
  }
  bool
  inside(const int i[3]) const
  {
    return i[0] >= 0 && i[0] < m_Size[0] && i[1] >= 0 && i[1] < m_Size[1] && i[2] >= 0 && i[2] < m_Size[2];
  }
  float
  classProbability(int seed, long long v) const
  {
    return m_Weights[v * m_Classes + m_Samples[seed].label];
  }
  void
  flush(Queue & queue, size_t & limit, const StateVector & state) const;

  // Starts loading the state and the probabilities of the voxel of the
  // queue's top record and of its neighbours into the cache, unless that
  // voxel was the last one fetched.
  void
  prefetch(const Queue & queue, const StateVector & state, long long & fetched) const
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

  const std::vector<SamplePrototype> & m_Samples;
  long long                            m_Size[3] = { 0, 0, 0 };
  long long                            m_Classes = 0;
  const float *                        m_Weights = nullptr;
  float                                m_Step[6] = {};
};

StateVector
PriorityFlood::Run()
{
  StateVector state(static_cast<size_t>(m_Size[0] * m_Size[1] * m_Size[2]));
  Queue       queue;
  for (size_t s = 0; s < m_Samples.size(); ++s)
  {
    const int * at = m_Samples[s].index.data();
    if (!inside(at))
    {
      std::cerr << "Skipping prototype at " << at[0] << " " << at[1] << " " << at[2] << std::endl;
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

  size_t    limit = 50000000;
  long long fetched = -1;
  while (!queue.empty())
  {
    if (queue.size() > limit + 500000)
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
  std::cerr << "Q.size() reached " << queue.size() << std::endl << "Flushing queue." << std::endl;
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
  std::cerr << "New queue size is " << limit << std::endl;
  queue.swap(retained);
  std::cerr << "New queue size is " << queue.size() << std::endl;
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
  std::cerr << "seg completed is " << claimed << " temporarily labelled " << temporary << " and not yet visited "
            << unvisited << " out of " << all << " total voxels." << std::endl;
}

// A volume on the weights grid holding one field of every voxel's state,
// stored in `storage` (which outlives it) when given, else in a buffer of its
// own.
VolumeType::Pointer
makeVolume(const WeightsImageType * weights, const StateVector & state, float VoxelState::*field, float * storage)
{
  auto volume = VolumeType::New();
  volume->CopyInformation(weights);
  volume->SetRegions(VolumeType::RegionType(weights->GetLargestPossibleRegion().GetSize()));
  if (storage != nullptr)
  {
    volume->GetPixelContainer()->SetImportPointer(storage, state.size(), false);
  }
  else
  {
    qel::AllocateWithHugePages(volume.GetPointer());
  }
  float * out = volume->GetBufferPointer();
  for (size_t v = 0; v < state.size(); ++v)
  {
    out[v] = state[v].*field;
  }
  return volume;
}

bool
write(const VolumeType * volume, const std::string & fileName, const char * failure)
{
  try
  {
    qel::WriteImage(volume, fileName, true);
  }
  catch (const itk::ExceptionObject &)
  {
    std::cerr << failure << fileName << std::endl;
    return false;
  }
  return true;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (argc < 4 || argc > 6)
  {
    std::cout << "Usage: " << argv[0] << " mapfile weights seg ?distvolName?"
              << " ?indexvolFileName? " << std::endl;
    return 1;
  }
  const std::string mapFile = argv[1];
  const std::string weightsFile = argv[2];
  const std::string segFile = argv[3];
  const std::string distFile = argc > 4 ? argv[4] : "distvol.nrrd";
  const std::string indexFile = argc > 5 ? argv[5] : "indexvol.nrrd";

  TrainingData map;
  if (!map.read(mapFile))
  {
    std::cerr << "An error occurred when reading the training data from " << mapFile << std::endl;
  }
  if (map.prototypes.empty())
  {
    std::cerr << "Read 0 prototypes from " << mapFile << std::endl;
    return 1;
  }
  // Seed numbers are stored in a float volume, exact up to 2^24.
  if (map.prototypes.size() > (size_t{ 1 } << 24))
  {
    std::cerr << "Error: the map holds " << map.prototypes.size()
              << " samples; seed numbers beyond 16777216 cannot be stored in the index volume." << std::endl;
    return 1;
  }

  WeightsImageType::Pointer weights;
  try
  {
    weights = qel::ReadImage<WeightsImageType>(weightsFile);
  }
  catch (const itk::ExceptionObject &)
  {
    std::cerr << "Failed to read weight volume " << weightsFile << std::endl;
    return 1;
  }
  // A not-a-number probability has no place in the queue's order.
  const size_t values =
    weights->GetLargestPossibleRegion().GetNumberOfPixels() * weights->GetNumberOfComponentsPerPixel();
  const float * w = weights->GetBufferPointer();
  if (std::any_of(w, w + values, [](float v) { return std::isnan(v); }))
  {
    std::cerr << "Error: the weight volume " << weightsFile << " holds a value that is not a number." << std::endl;
    return 1;
  }
  // Every seed inside the image looks up the probability of its label there.
  const auto &       size = weights->GetLargestPossibleRegion().GetSize();
  const unsigned int classes = weights->GetNumberOfComponentsPerPixel();
  for (size_t s = 0; s < map.prototypes.size(); ++s)
  {
    const SamplePrototype & p = map.prototypes[s];
    bool                    inside = true;
    for (int i = 0; i < 3; ++i)
    {
      inside = inside && p.index[i] >= 0 && static_cast<itk::SizeValueType>(p.index[i]) < size[i];
    }
    if (inside && (p.label < 0 || static_cast<unsigned int>(p.label) >= classes))
    {
      std::cerr << "Error: sample " << s << " (label " << p.label << " at " << p.index[0] << " " << p.index[1] << " "
                << p.index[2] << ") has no class in the weight volume, whose classes are 0 to " << classes - 1 << "."
                << std::endl;
      return 1;
    }
  }

  std::cout << "Allocating " << size[0] << " " << size[1] << " " << size[2] << std::endl;
  PriorityFlood flood(weights, map.prototypes);
  for (int i = 0; i < 6; ++i)
  {
    std::cout << "Neighbor spacing " << i << " " << flood.Steps()[i] << std::endl;
  }
  StateVector state = flood.Run();

  // The probabilities are done with: with two classes or more their memory
  // holds both output volumes, and no fresh memory is needed.
  float * const             reuse = classes >= 2 ? weights->GetBufferPointer() : nullptr;
  const VolumeType::Pointer index = makeVolume(weights, state, &VoxelState::index, reuse);
  if (!write(index, indexFile, "Failed to write index volume "))
  {
    return 1;
  }
  {
    const VolumeType::Pointer distance =
      makeVolume(weights, state, &VoxelState::distance, reuse != nullptr ? reuse + state.size() : nullptr);
    if (!write(distance, distFile, "Failed to write distvolume"))
    {
      return 1;
    }
  }
  StateVector().swap(state);
  float *      seg = index->GetBufferPointer();
  const size_t voxels = index->GetLargestPossibleRegion().GetNumberOfPixels();
  for (size_t v = 0; v < voxels; ++v)
  {
    seg[v] = seg[v] < 0.0f ? 2.0f : static_cast<float>(map.prototypes[static_cast<size_t>(seg[v])].label);
  }
  return write(index, segFile, "Failed to write seg volume ") ? 0 : 1;
}
