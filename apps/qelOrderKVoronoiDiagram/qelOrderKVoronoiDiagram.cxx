// Builds a class-likelihood table from a training-data map: a grid over
// feature space (one to three features) whose every cell holds, per class
// label, the fraction of the cell's k nearest training samples that carry it.
// The table is a vector image, one component per label from the smallest to
// the largest, with the keys OKVDTABLESCALE and OKVDTABLESHIFT that map a
// feature vector to its voxel: round(v * scale + shift), clamped to the grid.

#include "itkOrderKVoronoiDiagram.h"
#include "qelCommandLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>

namespace
{

const char * const kGeneralError = "An error occurred computing and storing the class likelihoods.";

// The explicit grid of maxima max_j (minima 0): max_j + 1 cells per axis
// (truncated), scale max_j / (cells - 1), shift -0; an axis of one cell gets
// scale 1 and shift 0. False when the cells would not fit in memory.
bool
explicitGrid(const float maxima[3], std::vector<int> & size, std::vector<float> & scale, std::vector<float> & shift)
{
  double cells = 1.0;
  for (int j = 0; j < 3; ++j)
  {
    const double n = std::trunc(static_cast<double>(maxima[j]) - 0.0 + 1.0);
    cells *= n;
    if (!itkOrderKVoronoiDiagram::FitsInMemory(cells * sizeof(qel::SampleSet)))
    {
      return false;
    }
    size.push_back(static_cast<int>(n));
    if (size[j] - 1 != 0)
    {
      scale.push_back((maxima[j] - 0.0f) / static_cast<float>(size[j] - 1));
      shift.push_back(static_cast<float>(-(0.0 * static_cast<double>(scale[j]))));
    }
    else
    {
      scale.push_back(1.0f);
      shift.push_back(0.0f);
    }
  }
  return true;
}

// Whether the swept grid of the given size and its table fit in memory,
// compared before the sets fill and the table is allocated: once swept,
// every cell holds about k samples. Otherwise the reason, with the bound.
bool
fitsInMemory(const TrainingData & map, int k, const std::vector<int> & size)
{
  double cells = 1.0;
  for (int n : size)
  {
    cells *= n;
  }
  long long low = map.prototypes[0].label, high = low;
  for (const SamplePrototype & s : map.prototypes)
  {
    low = std::min<long long>(low, s.label);
    high = std::max<long long>(high, s.label);
  }
  const double classes = static_cast<double>(high - low + 1);
  if (!itkOrderKVoronoiDiagram::FitsInMemory(classes * cells * sizeof(float)))
  {
    std::cerr << "The class-likelihood table of " << high - low + 1 << " labels on " << static_cast<long long>(cells)
              << " cells cannot be allocated." << std::endl
              << kGeneralError << std::endl;
    return false;
  }
  const double perCell = itkOrderKVoronoiDiagram::BytesPerCell(k, map.prototypes.size(), classes);
  const double bound = itkOrderKVoronoiDiagram::MemoryBound();
  if (cells * perCell <= bound)
  {
    return true;
  }
  std::cerr << "Error: a table of ";
  for (size_t j = 0; j < size.size(); ++j)
  {
    std::cerr << (j > 0 ? " x " : "") << size[j];
  }
  std::cerr << " cells needs about " << std::fixed << std::setprecision(1) << cells * perCell / 1e9 << " GB of memory ("
            << std::setprecision(0) << perCell << " bytes per cell for k = " << k << ", " << map.prototypes.size()
            << " samples and " << high - low + 1 << " labels), more than the " << std::setprecision(1) << bound / 1e9
            << " GB this program may use: at most " << std::setprecision(0) << std::floor(bound / perCell)
            << " cells fit." << std::endl;
  return false;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "mapfile maxch0 maxch1 maxch2 k outProbabilityTable",
                   R"(Builds a class-likelihood table from a training-data map: a grid over feature
space (one to three features) whose every cell holds, per class label, the
fraction of the cell's k nearest samples that carry it (more than k on ties).
The table is a vector image, one component per label from the smallest to the
largest, written compressed, with the keys OKVDTABLESCALE and OKVDTABLESHIFT:
feature value v falls in cell round(v * scale + shift), clamped to the grid.

Arguments:
  mapfile              input map file
  maxch0 maxch1 maxch2 the largest value of features 0, 1 and 2 (minima 0):
                       max + 1 cells per axis, for a map of three features;
                       or "auto" (any of the three) for the automatic grid:
                       512, 256 or 128 cells per axis spanning each feature's
                       range, for one, two or three features
  k                    number of nearest samples per cell, a whole number of
                       at least 1
  outProbabilityTable  output table; the format follows the extension
)");
    return 0;
  }
  if (argc != 7)
  {
    std::cout << "Usage: " << argv[0] << " mapfile maxch0 maxch1 maxch2 k outProbabilityTable" << std::endl;
    return 1;
  }
  const std::string mapFile = argv[1];
  const char *      tableFile = argv[6];

  bool automaticGrid = false;
  for (int j = 0; j < 3; ++j)
  {
    automaticGrid = automaticGrid || std::strncmp(argv[2 + j], "auto", 4) == 0;
  }
  float maxima[3] = { 0.0f, 0.0f, 0.0f };
  if (!automaticGrid)
  {
    for (int j = 0; j < 3; ++j)
    {
      if (!qel::ParseFiniteNumber(argv[2 + j], maxima[j]) || maxima[j] < 0.0f)
      {
        std::cerr << "Error: maxch" << j << " must be \"auto\" or a number of at least 0, not \"" << argv[2 + j]
                  << "\"." << std::endl;
        return 1;
      }
    }
  }
  int k = 0;
  if (!qel::ParseWholeNumber(argv[5], k) || k < 1)
  {
    std::cerr << "Error: k must be a whole number of at least 1, not \"" << argv[5] << "\"." << std::endl;
    return 1;
  }

  TrainingData map;
  if (!map.read(mapFile))
  {
    std::cerr << "Failed to open prototype file " << mapFile << std::endl;
    return 1;
  }
  for (size_t s = 0; s < map.prototypes.size(); ++s)
  {
    for (float v : map.prototypes[s].values)
    {
      if (!std::isfinite(v))
      {
        const SamplePrototype & p = map.prototypes[s];
        std::cerr << "Error: sample " << s + 1 << " (label " << p.label << " at " << p.index[0] << "," << p.index[1]
                  << "," << p.index[2] << ") has a feature value that is not a finite number." << std::endl;
        return 1;
      }
    }
  }

  if (automaticGrid && map.prototypes.empty())
  {
    std::cerr << kGeneralError << std::endl;
    return 1;
  }
  if (!automaticGrid && map.dimension != 3)
  {
    std::cout << "Dimension of patterns doesn't match the "
              << "requested table size." << std::endl;
    return 1;
  }

  std::vector<int>   size;
  std::vector<float> scale, shift;
  if (!automaticGrid && !explicitGrid(maxima, size, scale, shift))
  {
    std::cerr << std::fixed << std::setprecision(0) << "Error: a grid of " << std::trunc(maxima[0] + 1.0) << " x "
              << std::trunc(maxima[1] + 1.0) << " x " << std::trunc(maxima[2] + 1.0) << " cells cannot be allocated."
              << std::endl;
    return 1;
  }
  if (!automaticGrid && !fitsInMemory(map, k, size))
  {
    return 1;
  }
  try
  {
    itkOrderKVoronoiDiagram diagram(map, k, automaticGrid);
    if (!automaticGrid)
    {
      diagram.setGrid(size, scale, shift);
    }
    else if (!diagram.cells.empty() && !fitsInMemory(map, k, diagram.size))
    {
      return 1;
    }
    diagram.seed();
    diagram.transform();
    const size_t axes = diagram.size.size();
    if (axes < 1 || axes > 3)
    {
      std::cerr << "Can't process a table of dimension " << axes << std::endl;
      return 4;
    }
    if (!diagram.computeTableClassLikelihoods(tableFile))
    {
      std::cerr << kGeneralError << std::endl;
      return 1;
    }
  }
  catch (const std::bad_alloc &)
  {
    std::cerr << "Error: the grid of the table does not fit in memory." << std::endl << kGeneralError << std::endl;
    return 1;
  }
  return 0;
}
