/*
 * Turns weighted samples into Gaussian classes ready for evaluation, with small dense-matrix
 * routines underneath. Covariances travel as packed upper triangles and are unpacked for the
 * determinant and eigenvalue work, in fixed stack arrays that limit n to MaxModalities.
 * ModelEstimator needs its calls in order: class weights and means are accumulated first, then
 * FinishMeans, then covariances around those means, then Finish. The trimming cut and the tissue
 * option parser stand apart from this path.
 */
#include "qelMOPSModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace qel
{
namespace mops
{

// The running index e follows the packed row order, so for n = 3 entry 4 lands at (1,2) and is
// mirrored to (2,1).
void
UnpackCovariance(const double * packed, unsigned int n, double * full)
{
  unsigned int e = 0;
  for (unsigned int i = 0; i < n; ++i)
  {
    for (unsigned int j = i; j < n; ++j)
    {
      full[i * n + j] = packed[e];
      full[j * n + i] = packed[e];
      ++e;
    }
  }
}

double
Determinant(const double * full, unsigned int n)
{
  double a[MaxModalities * MaxModalities];
  std::copy(full, full + n * n, a);
  double det = 1.0;
  for (unsigned int c = 0; c < n; ++c)
  {
    unsigned int pivot = c;
    for (unsigned int r = c + 1; r < n; ++r)
    {
      if (std::abs(a[r * n + c]) > std::abs(a[pivot * n + c]))
      {
        pivot = r;
      }
    }
    // The pivot is the largest magnitude left in the column, so a zero here means the whole
    // remainder is zero and the matrix is singular.
    if (a[pivot * n + c] == 0.0)
    {
      return 0.0;
    }
    if (pivot != c)
    {
      for (unsigned int j = 0; j < n; ++j)
      {
        std::swap(a[c * n + j], a[pivot * n + j]);
      }
      // Each row swap flips the sign. For rows (0, 2) and (3, 4) the swap gives -1, and the pivots
      // 3 and 2 bring the result to -6.
      det = -det;
    }
    det *= a[c * n + c];
    for (unsigned int r = c + 1; r < n; ++r)
    {
      const double f = a[r * n + c] / a[c * n + c];
      // Column c itself is not cleared, because entries below the pivot are not used again.
      for (unsigned int j = c + 1; j < n; ++j)
      {
        a[r * n + j] -= f * a[c * n + j];
      }
    }
  }
  return det;
}

double
SymmetricPseudoInverse(const double * full, unsigned int n, double * inversePacked)
{
  // Cyclic Jacobi rotations diagonalise the matrix: A = V diag(lambda) V^T.
  double a[MaxModalities * MaxModalities];
  double v[MaxModalities * MaxModalities];
  std::copy(full, full + n * n, a);
  for (unsigned int i = 0; i < n; ++i)
  {
    for (unsigned int j = 0; j < n; ++j)
    {
      v[i * n + j] = (i == j) ? 1.0 : 0.0;
    }
  }
  // Each sweep rotates every off-diagonal pair once. The loop ends when the off-diagonal energy is
  // negligible against the diagonal or no longer finite; 100 sweeps bound the work.
  for (unsigned int sweep = 0; sweep < 100; ++sweep)
  {
    double off = 0.0;
    double diagonal = 0.0;
    for (unsigned int p = 0; p < n; ++p)
    {
      diagonal += a[p * n + p] * a[p * n + p];
      for (unsigned int q = p + 1; q < n; ++q)
      {
        off += a[p * n + q] * a[p * n + q];
      }
    }
    if (off == 0.0 || off <= 1e-32 * diagonal || !std::isfinite(off))
    {
      break;
    }
    for (unsigned int p = 0; p < n; ++p)
    {
      for (unsigned int q = p + 1; q < n; ++q)
      {
        const double apq = a[p * n + q];
        if (apq == 0.0)
        {
          continue;
        }
        const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
        // Takes the smaller of the two possible tangents, so a rotation never exceeds 45 degrees.
        // A theta of 0 must count as positive: for rows (2, 1) and (1, 2) it gives t = 1 and the
        // eigenvalues 1 and 3.
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (unsigned int k = 0; k < n; ++k)
        {
          // columns p and q
          const double akp = a[k * n + p];
          const double akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        // Works on the output of the column pass; both passes together form the similarity
        // transform that zeroes entry (p, q) up to rounding.
        for (unsigned int k = 0; k < n; ++k)
        {
          // rows p and q
          const double apk = a[p * n + k];
          const double aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        // Accumulates the rotations, so column k of v ends as the eigenvector for a[k * n + k].
        for (unsigned int k = 0; k < n; ++k)
        {
          const double vkp = v[k * n + p];
          const double vkq = v[k * n + q];
          v[k * n + p] = c * vkp - s * vkq;
          v[k * n + q] = s * vkp + c * vkq;
        }
      }
    }
  }
  unsigned int e = 0;
  for (unsigned int i = 0; i < n; ++i)
  {
    for (unsigned int j = i; j < n; ++j)
    {
      double sum = 0.0;
      for (unsigned int k = 0; k < n; ++k)
      {
        const double lambda = a[k * n + k];
        // Only an exact zero is skipped; a tiny eigenvalue left by rounding is still inverted and
        // yields a very large term.
        if (lambda != 0.0)
        {
          sum += v[i * n + k] * v[j * n + k] / lambda;
        }
      }
      inversePacked[e++] = sum;
    }
  }
  double smallest = a[0];
  for (unsigned int k = 1; k < n; ++k)
  {
    smallest = std::min(smallest, a[k * n + k]);
  }
  return smallest;
}

double
SqrtTwoPiPower(unsigned int n)
{
  const double r = std::sqrt(2.0 * 3.14159265358979323846);
  double       p = 1.0;
  for (unsigned int i = 0; i < n; ++i)
  {
    p *= r;
  }
  return p;
}

Gaussian
MakeGaussian(const double * packed, unsigned int n, double determinantFloor)
{
  Gaussian   g{};
  const auto p = PackedSize(n);
  double     full[MaxModalities * MaxModalities];
  UnpackCovariance(packed, n, full);
  g.Determinant = Determinant(full, n);
  // A determinant that is not a number fails the comparison: the covariance
  // is kept.
  g.Regularised = g.Determinant < determinantFloor;
  // The inverse is computed as a side effect of this test, and only if the determinant passed. A
  // diagonal of (-1, -1) has determinant 1 but smallest eigenvalue -1, so it is caught here.
  if (!g.Regularised && SymmetricPseudoInverse(full, n, g.Inverse) < 0.0)
  {
    g.Regularised = true;
  }
  if (g.Regularised)
  {
    unsigned int e = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
      for (unsigned int j = i; j < n; ++j)
      {
        g.Inverse[e++] = (i == j) ? 1e4 : 0.0;
        // full is refilled along with the inverse so that the determinant below belongs to the
        // replacement covariance.
        full[i * n + j] = full[j * n + i] = (i == j) ? 1e-4 : 0.0;
      }
    }
    g.Determinant = Determinant(full, n);
  }
  // A zero covariance that passes a floor of 0 has a zero inverse and determinant. The infinite
  // denominator then makes the density 0 instead of dividing by 0.
  const bool zero = std::all_of(g.Inverse, g.Inverse + p, [](double x) { return x == 0.0; });
  g.Denominator = zero ? std::numeric_limits<double>::infinity() : std::sqrt(g.Determinant) * SqrtTwoPiPower(n);
  return g;
}

ModelEstimator::ModelEstimator(unsigned int modalities, unsigned int classes)
  : m_N(modalities)
  , m_P(PackedSize(modalities))
  , m_K(classes)
  , m_ClassWeight(classes, 0.0)
  , m_MeanSum(static_cast<std::size_t>(classes) * modalities, 0.0)
  , m_Mean(static_cast<std::size_t>(classes) * modalities, 0.0)
  , m_CovarianceSum(static_cast<std::size_t>(classes) * PackedSize(modalities), 0.0)
{
}

void
ModelEstimator::FinishMeans()
{
  for (unsigned int k = 0; k < m_K; ++k)
  {
    for (unsigned int i = 0; i < m_N; ++i)
    {
      const std::size_t e = static_cast<std::size_t>(k) * m_N + i;
      // A class without weight gets mean 0 here, but Finish does not copy that value into the
      // model.
      m_Mean[e] = m_ClassWeight[k] != 0.0 ? m_MeanSum[e] / m_ClassWeight[k] : 0.0;
    }
  }
}

void
ModelEstimator::Finish(SubjectModel & model) const
{
  if (m_Total == 0.0)
  {
    return;
  }
  for (unsigned int k = 0; k < m_K; ++k)
  {
    // Written before the skip below, so a class without weight still gets weight 0 while its old
    // mean and covariance stay. The weights sum to 1 only if the values passed to AddTotal match
    // the class weights added.
    model.Weights[k] = m_ClassWeight[k] / m_Total;
    if (m_ClassWeight[k] == 0.0)
    {
      continue;
    }
    std::copy_n(&m_Mean[static_cast<std::size_t>(k) * m_N], m_N, model.Mean(k));
    double * c = model.Covariance(k);
    for (unsigned int e = 0; e < m_P; ++e)
    {
      c[e] = m_CovarianceSum[static_cast<std::size_t>(k) * m_P + e] / m_ClassWeight[k];
    }
  }
}

std::size_t
TrimmingCutIndex(std::size_t n, double proportion)
{
  // The cast drops the fraction: 10 values at proportion 0.25 give index 2.
  return static_cast<std::size_t>(static_cast<double>(n) * proportion);
}

double
TrimmingCut(std::vector<double> & values, double proportion)
{
  std::sort(values.begin(), values.end());
  const std::size_t i = TrimmingCutIndex(values.size(), proportion);
  // For 4, 1, 3, 2 and proportion 0.5 the index is 2 and the result 3. The clamp keeps the index
  // on the last value if the product reaches the list size.
  return values[std::min(i, values.size() - 1)];
}

std::vector<unsigned int>
ParseTissueConstrain(const std::string & value)
{
  std::vector<unsigned int> classes;
  std::size_t               begin = 0;
  while (true)
  {
    const std::size_t  end = value.find(' ', begin);
    std::istringstream piece(value.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    unsigned int       number = 0;
    if (piece >> number)
    {
      classes.push_back(number - 1u);
    }
    // The last piece has no blank after it, so the end test follows the parsing. A double blank
    // leaves an empty piece that adds nothing: "2", two blanks and "5" give 1 and 4.
    if (end == std::string::npos)
    {
      break;
    }
    begin = end + 1;
  }
  return classes;
}

} // namespace mops
} // namespace qel
