#ifndef itkOrderKVoronoiDiagram_h
#define itkOrderKVoronoiDiagram_h

#include "qelHugePages.h"
#include "qelSampleSet.h"
#include "qelTrainingData.h"

#include <itkVectorImage.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

/** \brief A candidate of the selection of a cell's nearest samples: its
 *  distance to the cell centre and its sample number. A record ranks below
 *  another when its distance is greater, so a priority queue of them yields
 *  the nearest first. */
struct pqDistIndex
{
  float dist{ std::numeric_limits<float>::max() };
  int   index{ -1 };

  bool
  operator<(const pqDistIndex & other) const
  {
    return dist > other.dist;
  }
};

/** \brief The order-k Voronoi neighbourhoods of the samples of a map,
 *  approximated on a regular grid over feature space (one to three features).
 *
 *  Each sample is dropped into the cell that holds its feature vector
 *  (`seed`); raster sweeps then let every cell take the union of its
 *  already-visited neighbours' sample sets and prune it at once to its k
 *  samples nearest to the cell centre (`transform`), so that every cell ends
 *  with the k nearest samples (more on ties). `computeTableClassLikelihoods`
 *  turns the cells into class fractions.
 *
 *  Feature value v falls into cell round(v * scale + shift) (halves away from
 *  zero), clamped to the grid; cell c has its centre at (c - shift) / scale. */
class itkOrderKVoronoiDiagram
{
public:
  using CellVector = std::vector<int>;
  using TableType = itk::VectorImage<float, 3>;

  /** Copies the map and k. With `automaticGrid` every feature axis gets
   *  `cellsPerAxis` cells spanning the feature's range over the samples (a
   *  feature of one value everywhere gets scale 1 and shift -value); the map
   *  must then hold a sample. Otherwise the caller lays out the grid with
   *  `setGrid`. Cells are created for grids of one to three axes only, the
   *  ones that can be swept. */
  itkOrderKVoronoiDiagram(TrainingData trainingData, int k, bool automaticGrid);

  /** An explicit grid: cells per axis, scale and shift per axis. Raises
   *  std::bad_alloc when the cells cannot be allocated. */
  void
  setGrid(const std::vector<int> & size, const std::vector<float> & scale, const std::vector<float> & shift);

  /** Puts every sample into the cell of its feature vector. */
  void
  seed();

  /** Runs the sweeps; 1 for grids of one, two or three axes, otherwise 0
   *  (with a message) and the cells stay as seeded. */
  int
  transform();

  /** The receiving cell's set becomes its union with the giving cell's;
   *  nothing happens when either lies outside the grid. */
  void
  propagateNeighbours(CellVector receiving, CellVector giving);

  /** Prunes a cell's set to its k samples nearest to the cell centre, keeping
   *  samples tied with the k-th except the last one left in the queue;
   *  a set of at most k samples stays as it is. */
  void
  selectNeighbours(CellVector cell);

  /** Diagnostic: lists the members of a set on standard output. */
  void
  printBitVector(qel::SampleSet set) const;

  /** The class-likelihood table: per cell and label (smallest label first)
   *  the fraction of the cell's samples that carry it, and the keys
   *  "OKVDTABLESCALE" and "OKVDTABLESHIFT". Null for a map without samples
   *  or a grid that is not of one to three axes; raises when the table
   *  cannot be allocated. */
  TableType::Pointer
  classLikelihoodTable() const;

  /** Writes the table, compressed; false when there is none or it cannot be
   *  written (the reason on the error stream). */
  bool
  computeTableClassLikelihoods(const char * fileName) const;

  /** The cell number of a cell vector (axis 0 fastest); -1 outside the grid. */
  long long
  cellNumber(const CellVector & cell) const;

  /** The cell that holds a feature vector. */
  CellVector
  cellOf(const float * values) const;

  /** The memory this program may have: what the machine has available (free
   *  or reclaimable, as the system counts it for a new program), or less
   *  where a limit is set on the program (its control group's, its address
   *  space or data limit). */
  static double
  MemoryBound();

  /** Whether `bytes` can be held: no more than `MemoryBound()`. */
  static bool
  FitsInMemory(double bytes);

  /** The memory one cell needs once swept, with its share of the table: its
   *  set of the min(k, samples) nearest samples (ties aside) as the compressed
   *  sets hold them, and `classes` floats of the table. */
  static double
  BytesPerCell(int k, size_t samples, double classes);

  /** The selection rule on a set: members in increasing order and their
   *  distances to the cell centre; the kept members in increasing order.
   *  `queue` and `scratch` are work space. */
  static void
  selectNearest(const uint32_t * members, const float * distances, size_t count, int k, std::vector<uint32_t> & kept,
                std::vector<pqDistIndex> & queue, std::vector<float> & scratch);

  TrainingData                                                        trainingData;
  int                                                                 k{ 0 };
  std::vector<float>                                                  scale;
  std::vector<float>                                                  shift;
  std::vector<int>                                                    size;
  std::vector<qel::SampleSet, qel::HugePageAllocator<qel::SampleSet>> cells;
  int                                                                 cellsPerAxis{ 0 };

private:
  // Visits cell c at `cell`: the union with the given neighbours (cell
  // numbers, -1 outside), then the selection; the set is rewritten only when
  // it changes.
  void
  visit(long long c, const int * cell, const long long * neighbours, int count);

  // The distances of the members in m_Union to the centre of the cell at
  // `cell`, into m_Distances.
  void
  computeDistances(const int * cell);

  // Whether the selection of m_Union keeps the cell's own members m_Own.
  bool
  keepsOwnMembers() const;

  float
  centre(int axis, int c) const;

  size_t                   m_Dimension{ 0 };
  std::vector<float>       m_Features; // sample s, feature j at s * m_Dimension + j
  std::vector<float>       m_Weights;
  std::vector<uint32_t>    m_Own, m_Union, m_Other, m_Merged, m_Kept;
  std::vector<float>       m_Distances, m_Order;
  std::vector<pqDistIndex> m_Queue;
};

#endif
