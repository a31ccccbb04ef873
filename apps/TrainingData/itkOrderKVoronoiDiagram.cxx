/*
 * Finds, for each cell of a grid with one to three axes, the training samples nearest to the
 * cell's centre, about k of them, and turns these sets into a table of class fractions. The grid
 * comes from the constructor or from setGrid; then seed puts each sample into its own cell,
 * transform spreads the samples by sweeping over the grid, and the table is computed last. During
 * a sweep each visit merges the sets of neighbouring cells into that of the cell and cuts the
 * result back to the nearest. The member vectors used for this are scratch space shared by the
 * methods, so one object cannot serve two threads at once.
 */
#include "itkOrderKVoronoiDiagram.h"

#include "qelWriteImage.h"

#include <itkMetaDataObject.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <new>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

// The number of cells of a grid of one to three axes; 0 for any other grid.
size_t
numberOfCells(const std::vector<int> & size)
{
  if (size.empty() || size.size() > 3)
  {
    return 0;
  }
  size_t n = 1;
  for (int s : size)
  {
    // A negative axis counts as 0, so the product is 0 and the grid has no cells. The other
    // methods take an empty cell list as the sign of a grid that cannot be used.
    n *= static_cast<size_t>(std::max(s, 0));
  }
  return n;
}

// Writes exactly three numbers, filling the axes the grid lacks: the values 2 and 0.5 with 1 for
// missing ones give "2 0.5 1".
std::string
axisValues(const std::vector<float> & values, float missing)
{
  std::ostringstream text;
  for (size_t j = 0; j < 3; ++j)
  {
    text << (j > 0 ? " " : "") << (j < values.size() ? values[j] : missing);
  }
  return text.str();
}

} // namespace

// Copies the features into one flat array, where feature j of sample s is at s * m_Dimension + j.
// With an automatic grid it also fits the axes to the range of the samples; otherwise there are no
// cells until setGrid is called.
itkOrderKVoronoiDiagram::itkOrderKVoronoiDiagram(TrainingData trainingData_, int k_, bool automaticGrid)
  : trainingData(std::move(trainingData_))
  , k(k_)
{
  const int dimension = trainingData.dimension;
  // The grid gets coarser per axis as axes are added: 512 cells for one feature, 256 for two, 128
  // for three.
  cellsPerAxis = static_cast<int>(std::pow(2.0, 10 - dimension));
  m_Dimension = dimension > 0 ? static_cast<size_t>(dimension) : 0;
  m_Features.reserve(trainingData.prototypes.size() * m_Dimension);
  for (const SamplePrototype & s : trainingData.prototypes)
  {
    // Each sample must hold at least m_Dimension values; further ones are left out.
    m_Features.insert(m_Features.end(), s.values.begin(), s.values.begin() + m_Dimension);
  }
  m_Weights = trainingData.weights;
  // Missing weights become 1 and surplus ones are dropped, so that computeDistances can read one
  // for each feature.
  m_Weights.resize(m_Dimension, 1.0f);

  if (!automaticGrid || trainingData.prototypes.empty())
  {
    return;
  }
  const size_t n = trainingData.prototypes.size();
  for (size_t j = 0; j < m_Dimension; ++j)
  {
    float low = m_Features[j], high = m_Features[j];
    for (size_t s = 1; s < n; ++s)
    {
      low = std::min(low, m_Features[s * m_Dimension + j]);
      high = std::max(high, m_Features[s * m_Dimension + j]);
    }
    // A feature of one value everywhere would get an infinite scale, and
    // every centre on its axis would be no number.
    const float axisScale = high > low ? static_cast<float>(cellsPerAxis) / (high - low) : 1.0f;
    // With 256 cells and values from 10 to 20 the scale is 25.6 and the shift -256. The lowest
    // value maps to 0 and the highest to 256, one past the last cell, which cellOf brings back to
    // 255.
    scale.push_back(axisScale);
    shift.push_back(static_cast<float>(-(static_cast<double>(low) * static_cast<double>(axisScale))));
    size.push_back(cellsPerAxis);
  }
  cells.resize(numberOfCells(size));
}

// Takes the smallest of the limits it can read; a source that is missing or has no figure leaves
// the bound as it was. The bytes are held as a double, so large products do not overflow.
double
itkOrderKVoronoiDiagram::MemoryBound()
{
  const double pages = static_cast<double>(::sysconf(_SC_PHYS_PAGES));
  const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // sysconf returns -1 on failure; the bound then starts at 1e18, high enough for the other limits
  // to decide.
  double       bound = pages > 0 && pageSize > 0 ? pages * pageSize : 1e18;
  // What the system can give a new program without swapping: on a machine
  // shared with other work, less than all of it.
  std::ifstream meminfo("/proc/meminfo");
  std::string   key;
  double        kilobytes = 0.0;
  // Reads a name and a number, then skips the rest of the line. Lines without a unit work too, as
  // ignore then just takes the line break.
  while (meminfo >> key >> kilobytes && meminfo.ignore(64, '\n'))
  {
    if (key == "MemAvailable:")
    {
      bound = std::min(bound, kilobytes * 1024.0);
      break;
    }
  }
  for (int resource : { RLIMIT_AS, RLIMIT_DATA })
  {
    struct rlimit limit;
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
      bound = std::min(bound, static_cast<double>(limit.rlim_cur));
    }
  }
  // The limit of the control group (version 2, then version 1); "max" or a
  // figure beyond the machine's memory where none is set.
  for (const char * file : { "/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes" })
  {
    std::ifstream in(file);
    double        limit = 0.0;
    if (in >> limit && limit > 0.0)
    {
      bound = std::min(bound, limit);
    }
  }
  return bound;
}

// The limits are read anew on each call, so the answer can change while other programs take or
// free memory.
bool
itkOrderKVoronoiDiagram::FitsInMemory(double bytes)
{
  return bytes <= MemoryBound();
}

double
itkOrderKVoronoiDiagram::BytesPerCell(int k, size_t samples, double classes)
{
  // A set holds its members in one container per 65536 sample numbers: an
  // array of 16-bit members up to 4096 of them (at least 24 bytes), else a
  // bitmap of 8 KiB. Its container index and the first container's header
  // take about 72 bytes, each further container 48 (the allocator's counts).
  const double members = std::min(static_cast<double>(std::max(k, 1)), static_cast<double>(samples));
  // There cannot be more containers than members. With k = 100 and 200000 samples there are 4
  // containers of 25 members: 200 bytes of payload and 3 * 48 = 144 bytes for the further
  // containers. The members are taken to be spread evenly.
  const double containers = std::max(1.0, std::min(members, std::ceil(static_cast<double>(samples) / 65536.0)));
  const double perContainer = members / containers;
  // At 4096 members the array takes 2 * 4096 = 8192 bytes, the size of the bitmap, so the estimate
  // has no jump where the form changes.
  const double payload = containers * (perContainer <= 4096.0 ? std::max(24.0, 2.0 * perContainer) : 8192.0);
  return sizeof(qel::SampleSet) + 72.0 + 48.0 * (containers - 1.0) + payload + classes * sizeof(float);
}

// Replaces the grid and empties the cells, so seed and transform have to run again. Scale and
// shift need an entry for each axis of the size, as cellOf and centre read them by axis.
void
itkOrderKVoronoiDiagram::setGrid(const std::vector<int> & size_, const std::vector<float> & scale_,
                                 const std::vector<float> & shift_)
{
  size = size_;
  scale = scale_;
  shift = shift_;
  cells.clear();
  cells.resize(numberOfCells(size));
}

// Numbers the cells with the first axis running fastest: on a 4x3 grid, cell (2, 1) is 2 + 1 * 4 =
// 6. The result is -1 for a cell outside the grid or with another number of axes, and callers must
// check for it before indexing.
long long
itkOrderKVoronoiDiagram::cellNumber(const CellVector & cell) const
{
  if (cell.size() != size.size())
  {
    return -1;
  }
  long long number = 0, stride = 1;
  for (size_t j = 0; j < cell.size(); ++j)
  {
    if (cell[j] < 0 || cell[j] >= size[j])
    {
      return -1;
    }
    number += cell[j] * stride;
    stride *= size[j];
  }
  return number;
}

// Maps a feature vector to the nearest cell and clamps it to the grid, so values beyond the border
// go to the border cell. With scale 25.6 and shift -256 the value 10.1 gives 2.56 and so cell 3.
// There must be a value for each axis.
itkOrderKVoronoiDiagram::CellVector
itkOrderKVoronoiDiagram::cellOf(const float * values) const
{
  CellVector cell(size.size());
  for (size_t j = 0; j < size.size(); ++j)
  {
    const float r = std::round(values[j] * scale[j] + shift[j]);
    // No number (and anything below 0) ends in cell 0; compared as a float,
    // so that nothing out of range goes through an integer.
    cell[j] = !(r >= 0.0f) ? 0 : r >= static_cast<float>(size[j] - 1) ? size[j] - 1 : static_cast<int>(r);
  }
  return cell;
}

// The inverse of the mapping in cellOf: with scale 25.6 and shift -256, cell 3 has its centre at
// 259 / 25.6, about 10.12. A scale of 0 has no inverse and gives the largest float instead of a
// division by zero.
float
itkOrderKVoronoiDiagram::centre(int axis, int c) const
{
  if (scale[axis] == 0.0f)
  {
    return std::numeric_limits<float>::max();
  }
  return (static_cast<float>(c) - shift[axis]) / scale[axis];
}

// Puts the index of each sample into the cell its features fall in. Later steps use these indices
// to look up features and labels, so the samples must keep their order. A cell may receive more
// than k samples here; visit cuts it back.
void
itkOrderKVoronoiDiagram::seed()
{
  if (cells.empty())
  {
    return; // a grid that cannot be swept
  }
  for (size_t s = 0; s < trainingData.prototypes.size(); ++s)
  {
    const long long number = cellNumber(cellOf(m_Features.data() + s * m_Dimension));
    if (number < 0 || number >= static_cast<long long>(cells.size()))
    {
      std::cerr << "mapfile seed " << s << " is out of range with index " << number << std::endl;
      continue;
    }
    cells[number].Add(static_cast<uint32_t>(s));
  }
}

// Adds the samples of one cell to another without limiting them to k, which selectNeighbours does
// afterwards. If either cell lies outside the grid, nothing happens.
void
itkOrderKVoronoiDiagram::propagateNeighbours(CellVector receiving, CellVector giving)
{
  const long long to = cellNumber(receiving);
  const long long from = cellNumber(giving);
  if (to < 0 || from < 0)
  {
    return;
  }
  cells[to].Unite(cells[from]);
}

void
itkOrderKVoronoiDiagram::selectNeighbours(CellVector cell)
{
  const long long number = cellNumber(cell);
  if (number < 0)
  {
    return;
  }
  // The members go into m_Union because computeDistances reads them from there and writes
  // m_Distances in the same order.
  m_Union.clear();
  cells[number].AppendTo(m_Union);
  if (static_cast<long long>(m_Union.size()) <= k)
  {
    return;
  }
  computeDistances(cell.data());
  selectNearest(m_Union.data(), m_Distances.data(), m_Union.size(), k, m_Kept, m_Queue, m_Order);
  cells[number].Assign(m_Kept.data(), m_Kept.size());
}

// Fills m_Distances so that entry i belongs to m_Union[i]; m_Union must be set first. The cell
// needs a coordinate for each feature, up to three.
void
itkOrderKVoronoiDiagram::computeDistances(const int * cell)
{
  float centres[3];
  for (size_t j = 0; j < m_Dimension && j < 3; ++j)
  {
    centres[j] = centre(static_cast<int>(j), cell[j]);
  }
  m_Distances.resize(m_Union.size());
  for (size_t i = 0; i < m_Union.size(); ++i)
  {
    const float * v = m_Features.data() + static_cast<size_t>(m_Union[i]) * m_Dimension;
    double        sum = 0.0;
    for (size_t j = 0; j < m_Dimension && j < 3; ++j)
    {
      const float weighted = (v[j] - centres[j]) * m_Weights[j];
      // The weight scales the difference before squaring, so a weight of 2 doubles the distance
      // along that axis. Squares are summed as doubles, since a difference of 1e30 would already
      // overflow a float when squared.
      sum += static_cast<double>(weighted) * static_cast<double>(weighted);
    }
    const double d = std::sqrt(sum);
    // Converting a double beyond the range of float is undefined, so such a distance is set to
    // infinity explicitly.
    m_Distances[i] =
      d > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity() : static_cast<float>(d);
  }
}

bool
itkOrderKVoronoiDiagram::keepsOwnMembers() const
{
  // The cell held exactly k samples; when every sample the union brought lies
  // farther than all of them, they are the k nearest and one lies beyond:
  // the selection keeps the cell as it was.
  if (static_cast<long long>(m_Own.size()) != k)
  {
    return false;
  }
  float  ownFarthest = -std::numeric_limits<float>::infinity();
  float  otherNearest = std::numeric_limits<float>::infinity();
  size_t j = 0;
  for (size_t i = 0; i < m_Union.size(); ++i)
  {
    // One walk is enough because both lists ascend and m_Union contains all of m_Own.
    if (j < m_Own.size() && m_Own[j] == m_Union[i])
    {
      ownFarthest = std::max(ownFarthest, m_Distances[i]);
      ++j;
    }
    else
    {
      otherNearest = std::min(otherNearest, m_Distances[i]);
    }
  }
  // A tie has to answer false: a newcomer as far away as the farthest own member belongs to the
  // set too, so the full selection must run.
  return otherNearest > ownFarthest;
}

// Keeps the k nearest members and those tied with the k-th. Distances 1, 2, 2, 3 with k = 2 keep
// the first three. The vectors are passed in so that their storage is reused from cell to cell.
void
itkOrderKVoronoiDiagram::selectNearest(const uint32_t * members, const float * distances, size_t count, int k,
                                       std::vector<uint32_t> & kept, std::vector<pqDistIndex> & queue,
                                       std::vector<float> & scratch)
{
  kept.clear();
  if (static_cast<long long>(count) <= k)
  {
    kept.assign(members, members + count);
    return;
  }
  if (k >= 1)
  {
    // The queue hands out samples by increasing distance, so when a sample
    // lies beyond the k-th distance, every sample up to that distance is
    // taken before the last record is reached: no queue is needed.
    std::vector<float> & order = scratch;
    order.assign(distances, distances + count);
    // Places the k-th smallest distance at position k - 1 with nothing smaller after it, without
    // sorting the rest. It works on a copy, since the distances must stay aligned with the
    // members.
    std::nth_element(order.begin(), order.begin() + (k - 1), order.end());
    const float cut = order[k - 1];
    if (std::any_of(order.begin() + k, order.end(), [cut](float d) { return d > cut; }))
    {
      // Going through the members in their own order keeps the result ascending, so this path
      // needs no sort.
      for (size_t i = 0; i < count; ++i)
      {
        if (distances[i] <= cut)
        {
          kept.push_back(members[i]);
        }
      }
      return;
    }
  }
  // Every sample lies within the k-th distance: which tied sample stays last
  // in the queue is the queue's own order, so the queue is run as it stands.
  queue.clear();
  for (size_t i = 0; i < count; ++i)
  {
    queue.push_back({ distances[i], static_cast<int>(members[i]) });
    std::push_heap(queue.begin(), queue.end());
  }
  float cut = std::numeric_limits<float>::max();
  // There are more than k members at this point, so the queue cannot run empty in this loop.
  for (int taken = 0; taken < k; ++taken)
  {
    kept.push_back(static_cast<uint32_t>(queue.front().index));
    cut = queue.front().dist;
    std::pop_heap(queue.begin(), queue.end());
    queue.pop_back();
  }
  // Takes the ties but leaves the last record in the queue: distances 1, 2, 2, 2 with k = 2 keep
  // three of the four.
  while (queue.size() >= 2 && queue.front().dist <= cut)
  {
    kept.push_back(static_cast<uint32_t>(queue.front().index));
    std::pop_heap(queue.begin(), queue.end());
    queue.pop_back();
  }
  // The queue gives members by distance, while visit compares the result with m_Own and needs both
  // in ascending order.
  std::sort(kept.begin(), kept.end());
}

// Merges the neighbours' sets into that of cell c, selects the nearest and writes back if
// something changed. The coordinates in cell must belong to number c, and a neighbour of -1 is
// skipped.
void
itkOrderKVoronoiDiagram::visit(long long c, const int * cell, const long long * neighbours, int count)
{
  qel::SampleSet & set = cells[c];
  m_Own.clear();
  set.AppendTo(m_Own);
  const std::vector<uint32_t> * current = &m_Own;
  for (int i = 0; i < count; ++i)
  {
    // A neighbour that holds what the cell holds adds nothing (common once
    // the sets have settled).
    if (neighbours[i] < 0 || cells[neighbours[i]].IsEmpty() || cells[neighbours[i]] == set)
    {
      continue;
    }
    m_Other.clear();
    cells[neighbours[i]].AppendTo(m_Other);
    // set_union must not write into its own input. The first merge goes from m_Own to m_Union;
    // later ones read m_Union, write m_Merged and swap, so the running result is in m_Union each
    // time.
    std::vector<uint32_t> & target = current == &m_Union ? m_Merged : m_Union;
    target.resize(current->size() + m_Other.size());
    // Needs both lists in ascending order and drops the samples they share, which is why the
    // target is first sized for the sum and then cut.
    const auto end = std::set_union(current->begin(), current->end(), m_Other.begin(), m_Other.end(), target.begin());
    target.resize(static_cast<size_t>(end - target.begin()));
    if (&target == &m_Merged)
    {
      m_Union.swap(m_Merged);
    }
    current = &m_Union;
  }
  if (current == &m_Own)
  {
    // Nothing new: a set of at most k stays; a larger one (ties kept) is
    // selected again, as the rule asks.
    if (static_cast<long long>(m_Own.size()) <= k)
    {
      return;
    }
    // computeDistances and selectNearest work on m_Union, so the cell's own members have to be
    // copied there.
    m_Union = m_Own;
  }
  else if (static_cast<long long>(m_Union.size()) <= k)
  {
    // The union contains all own members, so an equal size means an equal set and the write can be
    // spared. With at most k samples no distances are needed.
    if (m_Union.size() != m_Own.size())
    {
      set.Update(m_Own, m_Union);
    }
    return;
  }
  computeDistances(cell);
  if (keepsOwnMembers())
  {
    return;
  }
  selectNearest(m_Union.data(), m_Distances.data(), m_Union.size(), k, m_Kept, m_Queue, m_Order);
  if (m_Kept != m_Own)
  {
    set.Update(m_Own, m_Kept);
  }
}

// Sweeps the grid forwards and then backwards, updating cells in place, so a sample can travel
// along a whole axis within one sweep. Returns 1 when done and 0 for a grid without axes or with
// more than three.
int
itkOrderKVoronoiDiagram::transform()
{
  const size_t n = size.size();
  if (n > 3)
  {
    std::cerr << "Only works for zero, one, two, three channel data." << std::endl;
  }
  if (n == 0 || n > 3)
  {
    std::cerr << "Not yet implemented : handle table of dim " << n << std::endl;
    return 0;
  }
  const int sx = size[0];
  const int sy = n > 1 ? size[1] : 1;
  const int sz = n > 2 ? size[2] : 1;
  // Gives the same numbers as cellNumber, with -1 beyond the border, which visit skips; the sweeps
  // therefore need no special case for border cells.
  auto      at = [&](int x, int y, int z) -> long long
  {
    if (x < 0 || x >= sx || y < 0 || y >= sy || z < 0 || z >= sz)
    {
      return -1;
    }
    return x + static_cast<long long>(sx) * (y + static_cast<long long>(sy) * z);
  };

  if (n == 1)
  {
    for (int x = 0; x < sx; ++x)
    {
      const int       cell[1] = { x };
      const long long nb[1] = { at(x - 1, 0, 0) };
      visit(x, cell, nb, 1);
    }
    for (int x = sx - 1; x >= 0; --x)
    {
      const int       cell[1] = { x };
      const long long nb[1] = { at(x + 1, 0, 0) };
      visit(x, cell, nb, 1);
    }
    return 1;
  }

  if (n == 2)
  {
    for (int y = 0; y < sy; ++y)
    {
      for (int x = 0; x < sx; ++x)
      {
        const int       cell[2] = { x, y };
        // The left neighbour and the three in the row before have been visited already in this
        // pass, so they hold its latest sets. The backward pass uses the four opposite ones.
        const long long nb[4] = { at(x - 1, y, 0), at(x, y - 1, 0), at(x - 1, y - 1, 0), at(x + 1, y - 1, 0) };
        visit(at(x, y, 0), cell, nb, 4);
      }
    }
    for (int y = sy - 1; y >= 0; --y)
    {
      for (int x = sx - 1; x >= 0; --x)
      {
        const int       cell[2] = { x, y };
        const long long nb[4] = { at(x + 1, y, 0), at(x, y + 1, 0), at(x + 1, y + 1, 0), at(x - 1, y + 1, 0) };
        visit(at(x, y, 0), cell, nb, 4);
      }
    }
    return 1;
  }

  std::cout << "Doing a 3D transform..." << std::endl;
  for (size_t i = 0; i < n; ++i)
  {
    std::cout << "tablesize " << i << " is " << size[i] << std::endl;
  }
  std::cout << "Dim 3 ToDo: " << std::string(static_cast<size_t>(std::max(sz, 0)), '#') << std::endl;
  std::cout << "Dim 3 Done: ";
  // One slice: rows up, each swept left to right and back, then rows down;
  // dz is -1 in the forward pass and +1 in the backward one.
  auto slice = [&](int z, int dz)
  {
    for (int y = 0; y < sy; ++y)
    {
      for (int x = 0; x < sx; ++x)
      {
        const int       cell[3] = { x, y, z };
        // In 3D only neighbours that share a face are read. The way back along the row brings in
        // samples from the right, which the first direction cannot see.
        const long long nb[3] = { at(x - 1, y, z), at(x, y - 1, z), at(x, y, z + dz) };
        visit(at(x, y, z), cell, nb, 3);
      }
      for (int x = sx - 1; x >= 0; --x)
      {
        const int       cell[3] = { x, y, z };
        const long long nb[3] = { at(x + 1, y, z), at(x, y - 1, z), at(x, y, z + dz) };
        visit(at(x, y, z), cell, nb, 3);
      }
    }
    for (int y = sy - 1; y >= 0; --y)
    {
      for (int x = 0; x < sx; ++x)
      {
        const int       cell[3] = { x, y, z };
        const long long nb[3] = { at(x - 1, y, z), at(x, y + 1, z), at(x, y, z + dz) };
        visit(at(x, y, z), cell, nb, 3);
      }
      for (int x = sx - 1; x >= 0; --x)
      {
        const int       cell[3] = { x, y, z };
        const long long nb[3] = { at(x + 1, y, z), at(x, y + 1, z), at(x, y, z + dz) };
        visit(at(x, y, z), cell, nb, 3);
      }
    }
  };
  for (int z = 0; z < sz; ++z)
  {
    std::cout << "." << std::flush;
    slice(z, -1);
  }
  // The slices now go from the last to the first and read the slice above, so samples with a high
  // z reach the lower cells.
  for (int z = sz - 1; z >= 0; --z)
  {
    std::cout << "." << std::endl;
    slice(z, +1);
  }
  std::cout << std::endl;
  return 1;
}

void
itkOrderKVoronoiDiagram::printBitVector(qel::SampleSet set) const
{
  std::cout << "Bit vector contains:" << std::endl;
  set.ForEach([](uint32_t s) { std::cout << "Index is " << s << std::endl; });
  std::cout << std::endl;
}

// Gives each cell the share of each label among its samples. The classes run from the lowest to
// the highest label without gaps: labels 2 and 5 make four classes, of which 3 and 4 stay at 0.
// Without samples or a usable grid the result is null.
itkOrderKVoronoiDiagram::TableType::Pointer
itkOrderKVoronoiDiagram::classLikelihoodTable() const
{
  const auto & samples = trainingData.prototypes;
  const size_t n = size.size();
  if (samples.empty() || n < 1 || n > 3 || cells.empty())
  {
    return nullptr;
  }
  long long low = samples[0].label, high = samples[0].label;
  for (const SamplePrototype & s : samples)
  {
    low = std::min<long long>(low, s.label);
    high = std::max<long long>(high, s.label);
  }
  const size_t classes = static_cast<size_t>(high - low + 1);
  const size_t count = cells.size();
  // The size is checked before allocating, because the system may grant more memory than it can
  // back and fail when the table is filled.
  if (!FitsInMemory(static_cast<double>(classes) * static_cast<double>(count) * sizeof(float)))
  {
    throw std::bad_alloc();
  }

  auto                table = TableType::New();
  // Axes the grid lacks have size 1, so the table has three dimensions in each case.
  TableType::SizeType regionSize = { { 1, 1, 1 } };
  for (size_t j = 0; j < n; ++j)
  {
    regionSize[j] = static_cast<itk::SizeValueType>(size[j]);
  }
  if (classes > std::numeric_limits<unsigned int>::max())
  {
    throw std::bad_alloc();
  }
  table->SetRegions(TableType::RegionType(regionSize));
  table->SetNumberOfComponentsPerPixel(static_cast<unsigned int>(classes));
  table->Allocate();
  itk::MetaDataDictionary & keys = table->GetMetaDataDictionary();
  // A reader of the table needs these two to map a feature value to its cell as cellOf does;
  // missing axes get scale 1 and shift 0, which leave a value unchanged.
  itk::EncapsulateMetaData<std::string>(keys, "OKVDTABLESCALE", axisValues(scale, 1.0f));
  itk::EncapsulateMetaData<std::string>(keys, "OKVDTABLESHIFT", axisValues(shift, 0.0f));

  std::vector<size_t> labelOf(samples.size());
  for (size_t s = 0; s < samples.size(); ++s)
  {
    labelOf[s] = static_cast<size_t>(samples[s].label - low);
  }
  float * buffer = table->GetBufferPointer();
  for (size_t c = 0; c < count; ++c)
  {
    // The components of a pixel lie side by side and pixels run with the first axis fastest, as in
    // cellNumber, so cell c starts at c * classes.
    float * fractions = buffer + c * classes;
    std::fill(fractions, fractions + classes, 0.0f);
    cells[c].ForEach([&](uint32_t s) { fractions[labelOf[s]] += 1.0f; });
    const float members = static_cast<float>(cells[c].Count());
    for (size_t l = 0; l < classes; ++l)
    {
      // Turns counts into fractions: 3 of 4 members with one label give 0.75.
      fractions[l] /= members;
    }
  }
  return table;
}

// Computes the table and writes it to the file, returning false when there is no table, it cannot
// be allocated or the writing fails.
bool
itkOrderKVoronoiDiagram::computeTableClassLikelihoods(const char * fileName) const
{
  TableType::Pointer table;
  bool               allocated = true;
  try
  {
    table = classLikelihoodTable();
  }
  catch (const std::bad_alloc &)
  {
    allocated = false;
  }
  catch (const itk::MemoryAllocationError &)
  {
    allocated = false;
  }
  if (!allocated)
  {
    // There is a first sample here: classLikelihoodTable returns null for an empty list before it
    // reaches anything that allocates.
    long long low = trainingData.prototypes[0].label, high = low;
    for (const SamplePrototype & s : trainingData.prototypes)
    {
      low = std::min<long long>(low, s.label);
      high = std::max<long long>(high, s.label);
    }
    std::cerr << "The class-likelihood table of " << high - low + 1 << " labels on " << cells.size()
              << " cells cannot be allocated." << std::endl;
    return false;
  }
  if (!table)
  {
    return false;
  }
  try
  {
    qel::WriteImage(table.GetPointer(), fileName, true);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return false;
  }
  return true;
}
