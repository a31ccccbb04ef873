/*
 * Pixel-type-independent helpers: neighbour lists for the cells of a 5 x 5 x 5 block, two lengths
 * derived from the voxel spacing, and a number-to-text conversion that throws when formatting
 * fails.
 */
#include "qelImageLaplace.h"

#include <algorithm>
#include <cmath>
#include <sstream>

// Cell (x, y, z) has index x + 5y + 25z. Each entry holds its neighbour count first, then the
// neighbour indices; corner cell 0 gets {3, 1, 5, 25} in the 6-neighbour table.
void
qelImageLaplaceBase::FillNeighbourTables()
{
  static constexpr int faces[6][3] = {
    { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 }, { 0, 0, 1 }
  };
  // Every step with one or two non-zero components, z slowest and x fastest.
  int edges[18][3];
  int numberOfEdges = 0;
  for (int dz = -1; dz <= 1; ++dz)
  {
    for (int dy = -1; dy <= 1; ++dy)
    {
      for (int dx = -1; dx <= 1; ++dx)
      {
        const int nonZero = (dx != 0) + (dy != 0) + (dz != 0);
        if (nonZero == 1 || nonZero == 2)
        {
          edges[numberOfEdges][0] = dx;
          edges[numberOfEdges][1] = dy;
          edges[numberOfEdges][2] = dz;
          ++numberOfEdges;
        }
      }
    }
  }

  // Index 62, the middle cell. It is left out of the other cells' lists, so a walk along them
  // cannot pass through it, but its own list is still filled.
  const int centre = 2 + 5 * 2 + 25 * 2;
  auto      fill = [centre](std::int32_t * entry, const int(*steps)[3], int numberOfSteps, int x, int y, int z)
  {
    entry[0] = 0;
    for (int k = 0; k < numberOfSteps; ++k)
    {
      const int nx = x + steps[k][0];
      const int ny = y + steps[k][1];
      const int nz = z + steps[k][2];
      if (nx < 0 || nx > 4 || ny < 0 || ny > 4 || nz < 0 || nz > 4)
      {
        continue;
      }
      const int q = nx + 5 * ny + 25 * nz;
      if (q != centre)
      {
        entry[++entry[0]] = q;
      }
    }
  };
  for (int z = 0; z < 5; ++z)
  {
    for (int y = 0; y < 5; ++y)
    {
      for (int x = 0; x < 5; ++x)
      {
        const int p = x + 5 * y + 25 * z;
        fill(m_Neighbours6[p], faces, 6, x, y, z);
        fill(m_Neighbours18[p], edges, 18, x, y, z);
      }
    }
  }
}

// Unit spacing in 3D gives t1 = sqrt(1.9998), about 1.414, and t2 = 1.
void
ExpectedLayerThicknesses(const double * spacing, unsigned int dimension, double & t1, double & t2)
{
  double squares = 0.0;
  t2 = 0.0;
  for (unsigned int i = 0; i < dimension; ++i)
  {
    squares += spacing[i] * spacing[i];
    t2 = std::max(t2, spacing[i]);
  }
  t1 = std::sqrt(0.6666 * squares);
}

std::string
stringify(double x)
{
  std::ostringstream o;
  if (!(o << x))
  {
    throw BadConversion("stringify(double)");
  }
  return o.str();
}
