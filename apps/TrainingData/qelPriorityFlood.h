#ifndef qelPriorityFlood_h
#define qelPriorityFlood_h

#include "qelHugePages.h"
#include "qelTrainingData.h"

#include <itkVectorImage.h>

#include <cstddef>
#include <iosfwd>
#include <limits>
#include <vector>

namespace qel
{

/** \brief The seeded priority flood of qelSpectralSpatialSegmentation: every
 *  sample of a map is a seed at its voxel, and a flood over the six
 *  neighbours gives each voxel it reaches to one seed, in order of decreasing
 *  probability of the seed's class at the voxel (component `label` of the
 *  class-probability image) and, among equal probabilities, of increasing
 *  path length from the seed.
 *
 *  Samples outside the image are reported ("Skipping prototype at x y z") and
 *  take no part. The queue holds stale records; when it passes its limit
 *  plus 500000 records it is flushed of them (reported with the counts of
 *  claimed, temporarily labelled and unvisited voxels), and the limit becomes
 *  the flushed size. Every sample inside the image must carry a label that is
 *  a component of the image, and no probability may be not-a-number. */
class PriorityFlood
{
public:
  using WeightsImageType = itk::VectorImage<float, 3>;

  /** What the flood holds per voxel, side by side so that a voxel's visit
   *  touches one place: the number of the seed that claimed it (-1 until
   *  then), the probability and the path length of the last record queued
   *  for it. */
  struct VoxelState
  {
    float index{ -1.0f };
    float probability{ -1.0f };
    float distance{ std::numeric_limits<float>::max() };
  };
  using StateVector = std::vector<VoxelState, HugePageAllocator<VoxelState>>;

  /** The flood of `samples` (held by reference) over `weights`, which stays
   *  the caller's. Reports go to `messages`. */
  PriorityFlood(const WeightsImageType * weights, const std::vector<SamplePrototype> & samples,
                std::ostream & messages);

  /** The step lengths to the six neighbours +x, -x, +y, -y, +z, -z: the
   *  spacing along their axis. */
  const float *
  Steps() const
  {
    return m_Step;
  }

  /** The queue's first limit (50000000 records) and the growth beyond it
   *  that brings a flush (500000 records). */
  void
  SetQueueLimit(std::size_t limit, std::size_t slack = 500000)
  {
    m_FirstLimit = limit;
    m_Slack = slack;
  }

  /** Runs the flood; the state of every voxel of the image, x fastest. */
  StateVector
  Run();

private:
  class Queue;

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
  flush(Queue & queue, std::size_t & limit, const StateVector & state) const;
  void
  prefetch(const Queue & queue, const StateVector & state, long long & fetched) const;

  const std::vector<SamplePrototype> & m_Samples;
  std::ostream &                       m_Messages;
  long long                            m_Size[3] = { 0, 0, 0 };
  long long                            m_Classes = 0;
  const float *                        m_Weights = nullptr;
  float                                m_Step[6] = {};
  std::size_t                          m_FirstLimit = 50000000;
  std::size_t                          m_Slack = 500000;
};

/** Turns the seed numbers of a flood's index volume into the seeds' labels,
 *  in place: a voxel no seed claimed (below 0) becomes 2. */
void
LabelsOfSeeds(float * index, std::size_t voxels, const std::vector<SamplePrototype> & samples);

} // namespace qel

#endif
