#ifndef qelMOPSModel_h
#define qelMOPSModel_h

/** \file
 *  The per-voxel mathematics of the lesion segmentation: packed covariances,
 *  Gaussian densities with a determinant floor, the E-step of one voxel, the
 *  trimming cut, the tissue constraint and the option values of `qelMOPS`.
 *
 *  A packed covariance is the upper triangle of a symmetric N x N matrix,
 *  row by row: (0,0), (0,1) ... (0,N-1), (1,1) ... (N-1,N-1), N(N+1)/2
 *  values. All model arithmetic is in double precision. */

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace qel
{
namespace mops
{

/** The most modalities a subject image may have. */
constexpr unsigned int MaxModalities = 6;
/** Length of a packed covariance of MaxModalities modalities. */
constexpr unsigned int MaxPacked = MaxModalities * (MaxModalities + 1) / 2;
/** Determinant below which a covariance is replaced by 1e-4 times the identity. */
constexpr double DeterminantFloor = 1e-12;

/** N(N+1)/2. */
constexpr unsigned int
PackedSize(unsigned int n)
{
  return n * (n + 1) / 2;
}

/** The symmetric n x n matrix (row-major) of a packed covariance. */
void
UnpackCovariance(const double * packed, unsigned int n, double * full);

/** Determinant of an n x n matrix (row-major) by elimination with partial pivoting. */
double
Determinant(const double * full, unsigned int n);

/** Packed upper triangle of the pseudo-inverse of a symmetric n x n matrix,
 *  from its spectral decomposition (the singular value decomposition of a
 *  symmetric matrix): every non-zero eigenvalue is inverted, zero ones give 0.
 *  Returns the smallest eigenvalue. */
double
SymmetricPseudoInverse(const double * full, unsigned int n, double * inversePacked);

/** (sqrt(2 pi))^n formed by repeated multiplication. */
double
SqrtTwoPiPower(unsigned int n);

/** \brief A Gaussian density of a packed covariance, ready to evaluate:
 *  G(d) = exp(-0.5 d^T A d) / Denominator, d = x - centre.
 *
 *  A covariance whose determinant lies below the floor is replaced by 1e-4
 *  times the identity (inverse 1e4 times the identity, determinant 1e-4^n).
 *  So is one that is not positive semi-definite although its determinant
 *  passes (an even number of negative eigenvalues, as rounding leaves in
 *  the scatter of fewer samples than modalities): its "density" would grow
 *  without bound away from the centre.
 *  When every entry of the inverse is 0 the density is 0 everywhere
 *  (Denominator is then infinite). */
struct Gaussian
{
  double Inverse[MaxPacked]; // packed upper triangle of A
  double Denominator;        // sqrt(det) (sqrt(2 pi))^n
  double Determinant;        // of the covariance used
  bool   Regularised;        // the covariance was replaced
};

/** The Gaussian of a packed covariance of n modalities. */
Gaussian
MakeGaussian(const double * packed, unsigned int n, double determinantFloor = DeterminantFloor);

/** d^T A d for a packed symmetric A. */
inline double
QuadraticForm(const double * packed, const double * d, unsigned int n)
{
  double       q = 0.0;
  unsigned int e = 0;
  for (unsigned int i = 0; i < n; ++i)
  {
    q += packed[e++] * d[i] * d[i];
    for (unsigned int j = i + 1; j < n; ++j)
    {
      q += 2.0 * packed[e++] * d[i] * d[j];
    }
  }
  return q;
}

/** The density at the difference d = x - centre. */
inline double
Evaluate(const Gaussian & g, const double * d, unsigned int n)
{
  return std::exp(-0.5 * QuadraticForm(g.Inverse, d, n)) / g.Denominator;
}

/** \brief The global subject model: per class a weight, a mean (N) and a
 *  packed covariance (P). */
struct SubjectModel
{
  unsigned int        Modalities = 0;
  unsigned int        Classes = 0;
  std::vector<double> Weights;     // K
  std::vector<double> Means;       // K x N
  std::vector<double> Covariances; // K x P

  void
  Resize(unsigned int modalities, unsigned int classes)
  {
    Modalities = modalities;
    Classes = classes;
    Weights.assign(classes, 0.0);
    Means.assign(static_cast<std::size_t>(classes) * modalities, 0.0);
    Covariances.assign(static_cast<std::size_t>(classes) * PackedSize(modalities), 0.0);
  }
  double *
  Mean(unsigned int k)
  {
    return Means.data() + static_cast<std::size_t>(k) * Modalities;
  }
  const double *
  Mean(unsigned int k) const
  {
    return Means.data() + static_cast<std::size_t>(k) * Modalities;
  }
  double *
  Covariance(unsigned int k)
  {
    return Covariances.data() + static_cast<std::size_t>(k) * PackedSize(Modalities);
  }
  const double *
  Covariance(unsigned int k) const
  {
    return Covariances.data() + static_cast<std::size_t>(k) * PackedSize(Modalities);
  }
};

/** \brief Weighted sums of a Gaussian mixture's parameters, one weight per
 *  voxel and class: the initial model (weights = label mixture) and the
 *  M-step (weights = posteriors).
 *
 *  Each class's mean and covariance are divided by that class's own total
 *  weight; the class weights are the class totals over `Total`. */
class ModelEstimator
{
public:
  ModelEstimator(unsigned int modalities, unsigned int classes);

  /** First walk: the weight w of class k at a voxel of values x. */
  template<class T>
  void
  AddMean(const T * x, unsigned int k, double w)
  {
    m_ClassWeight[k] += w;
    double * sum = &m_MeanSum[static_cast<std::size_t>(k) * m_N];
    for (unsigned int i = 0; i < m_N; ++i)
    {
      // The product is formed in the image's component type.
      sum[i] += static_cast<double>(static_cast<T>(static_cast<T>(w) * x[i]));
    }
  }
  /** Adds to the total weight that divides the class weights. */
  void
  AddTotal(double w)
  {
    m_Total += w;
  }
  /** Ends the first walk: the means of the classes with weight. */
  void
  FinishMeans();

  /** Second walk, after FinishMeans: the weighted scatter around the new mean. */
  template<class T>
  void
  AddCovariance(const T * x, unsigned int k, double w)
  {
    if (w == 0.0)
    {
      return;
    }
    double         d[MaxModalities];
    const double * mean = &m_Mean[static_cast<std::size_t>(k) * m_N];
    for (unsigned int i = 0; i < m_N; ++i)
    {
      d[i] = static_cast<double>(x[i]) - mean[i];
    }
    double *     sum = &m_CovarianceSum[static_cast<std::size_t>(k) * m_P];
    unsigned int e = 0;
    for (unsigned int i = 0; i < m_N; ++i)
    {
      for (unsigned int j = i; j < m_N; ++j)
      {
        sum[e++] += w * (d[i] * d[j]);
      }
    }
  }

  /** Whether any weight was seen (the total weight is not 0). */
  bool
  HasWeight() const
  {
    return m_Total != 0.0;
  }

  /** Writes the estimate into `model`: class weights = class total / total;
   *  means and covariances of classes with weight; a class without weight
   *  keeps the model's mean and covariance. Nothing changes when the total
   *  weight is 0. */
  void
  Finish(SubjectModel & model) const;

private:
  unsigned int        m_N;
  unsigned int        m_P;
  unsigned int        m_K;
  double              m_Total = 0.0;
  std::vector<double> m_ClassWeight;
  std::vector<double> m_MeanSum;
  std::vector<double> m_Mean;
  std::vector<double> m_CovarianceSum;
};

/** Stores a Gaussian of n modalities compactly: the packed inverse, then the
 *  denominator (PackedSize(n) + 1 values). */
inline void
StoreGaussian(const Gaussian & g, unsigned int n, double * out)
{
  const unsigned int p = PackedSize(n);
  for (unsigned int e = 0; e < p; ++e)
  {
    out[e] = g.Inverse[e];
  }
  out[p] = g.Denominator;
}

/** The density of a stored Gaussian at the difference d. */
inline double
EvaluateStored(const double * stored, const double * d, unsigned int n)
{
  return std::exp(-0.5 * QuadraticForm(stored, d, n)) / stored[PackedSize(n)];
}

/** \brief The E-step at one voxel.
 *
 *  For each class k the product gamma_k = f g pi_k w_k of the population
 *  density f (centre: the local population mean, differences formed in T;
 *  `populationGaussians` holds the K stored Gaussians of the voxel one after
 *  the other), the global density g, the class weight and the label mixture,
 *  stored in T, and its term l_k = |1 / ln gamma_k| (0 for a product of 0).
 *  When every product vanishes, the posteriors fall back to the label
 *  mixture; a class whose product alone vanishes gets 0. The posteriors are
 *  then normalised by their sum. Returns the sum of the terms, in double. */
template<class T>
double
ExpectationAtVoxel(const T * x, unsigned int n, unsigned int classes, const T * mixture,
                   const T * const * populationMeans, const double * populationGaussians,
                   const Gaussian * globalGaussians, const SubjectModel & model, T * gamma, T * terms)
{
  const unsigned int stored = PackedSize(n) + 1;
  bool               anyProduct = false;
  for (unsigned int k = 0; k < classes; ++k)
  {
    double         dGlobal[MaxModalities];
    double         dPopulation[MaxModalities];
    const double * mu = model.Mean(k);
    const T *      m = populationMeans[k];
    for (unsigned int i = 0; i < n; ++i)
    {
      dGlobal[i] = static_cast<double>(x[i]) - mu[i];
      dPopulation[i] = static_cast<double>(static_cast<T>(x[i] - m[i]));
    }
    const double g = Evaluate(globalGaussians[k], dGlobal, n);
    const double f = EvaluateStored(populationGaussians + k * stored, dPopulation, n);
    gamma[k] = static_cast<T>(f * g * model.Weights[k] * static_cast<double>(mixture[k]));
    if (gamma[k] != T(0))
    {
      terms[k] = std::abs(T(1) / std::log(gamma[k]));
      anyProduct = true;
    }
    else
    {
      terms[k] = T(0);
    }
  }
  double sum = 0.0;
  double z = 0.0;
  for (unsigned int k = 0; k < classes; ++k)
  {
    if (!anyProduct)
    {
      gamma[k] = mixture[k];
    }
    sum += static_cast<double>(terms[k]);
    z += static_cast<double>(gamma[k]);
  }
  for (unsigned int k = 0; k < classes; ++k)
  {
    gamma[k] = (gamma[k] != T(0) && z != 0.0) ? static_cast<T>(static_cast<double>(gamma[k]) / z) : T(0);
  }
  return sum;
}

/** The index of the trimming cut among n sorted values: floor(n p). */
std::size_t
TrimmingCutIndex(std::size_t n, double proportion);

/** Sorts `values` ascending and returns the one at TrimmingCutIndex. The
 *  list must not be empty and 0 <= proportion < 1. */
double
TrimmingCut(std::vector<double> & values, double proportion);

/** The most probable class 1 .. K of posteriors gamma; ties go to the lower
 *  class; 0 when no posterior is above 0. */
template<class T>
unsigned int
MostProbableClass(const T * gamma, unsigned int classes)
{
  double       best = 0.0;
  unsigned int label = 0;
  for (unsigned int k = 1; k <= classes; ++k)
  {
    if (static_cast<double>(gamma[k - 1]) > best)
    {
      best = static_cast<double>(gamma[k - 1]);
      label = k;
    }
  }
  return label;
}

/** The sum, in double, of the posteriors of the listed classes. */
template<class T>
double
TissueSum(const T * gamma, const std::vector<unsigned int> & classes)
{
  double s = 0.0;
  for (unsigned int c : classes)
  {
    s += static_cast<double>(gamma[c]);
  }
  return s;
}

/** Whether a mask voxel keeps its lesion probability under the tissue
 *  constraint: the listed posteriors sum to more than the threshold. */
template<class T>
bool
TissueKeepsLesionProbability(const T * gamma, const std::vector<unsigned int> & classes, double threshold)
{
  return TissueSum(gamma, classes) > threshold;
}

/** Whether the tissue constraint lets a node on the source side be labelled
 *  lesion: the listed posteriors do not sum to less than the threshold (a sum
 *  that is not a number passes). An empty list always passes. */
template<class T>
bool
TissueAllowsLesionLabel(const T * gamma, const std::vector<unsigned int> & classes, double threshold)
{
  return classes.empty() || !(TissueSum(gamma, classes) < threshold);
}

/** The tissue classes of a -c value, counted from 0: the value is cut at
 *  every single blank; each piece is read as an unsigned number (leading
 *  white space skipped, reading stops at the first other character); pieces
 *  without a number are skipped; number - 1 is kept (so 0 wraps to the
 *  largest value, which the lesion filter refuses). */
std::vector<unsigned int>
ParseTissueConstrain(const std::string & value);

} // namespace mops
} // namespace qel

#endif
