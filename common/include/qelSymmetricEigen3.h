#ifndef qelSymmetricEigen3_h
#define qelSymmetricEigen3_h

// Eigen-decomposition of a symmetric 3x3 matrix in closed form, for code that
// decomposes millions of tensors. The eigenvalues are the roots of the
// characteristic cubic (trigonometric form); the eigenvectors of the largest
// and the smallest come from cross products of rows of A - lambda I, the
// middle one from their cross product.
//
// The closed form loses accuracy where two eigenvalues nearly coincide (the
// cubic's discriminant goes to zero and the roots become sensitive to
// rounding), where the spread of the eigenvalues is tiny beside their mean,
// and where an eigenvalue is tiny beside the largest. It then declines, and
// the caller uses the iterative solver: within its domain it agrees with the
// iterative solver to about 1e-9 of the matrix's norm (see the tests).

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel
{

/** Thresholds of the closed form's domain. */
struct SymmetricEigen3Limits
{
  /** Smallest accepted 1 - r^2, r the cosine of three times the root angle:
   *  proportional to the cubic's discriminant in units of the spread p, about
   *  0.75 times the square of the smallest gap between eigenvalues in units of
   *  p. 1e-6 keeps gaps above about 1.2e-3 p. */
  static constexpr double MinimumDiscriminant = 1e-6;
  /** Smallest accepted spread p (root mean square of the eigenvalues' distance
   *  to their mean) relative to the largest magnitude of an eigenvalue. */
  static constexpr double MinimumRelativeSpread = 1e-5;
  /** Smallest accepted magnitude of an eigenvalue relative to the largest
   *  magnitude. */
  static constexpr double MinimumRelativeEigenValue = 1e-7;
};

namespace detail
{

inline void
Cross3(const double a[3], const double b[3], double out[3])
{
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

inline double
Dot3(const double a[3], const double b[3])
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The unit eigenvector of the normalised symmetric matrix (c0 c1 c2 / c1 c3 c4
// / c2 c4 c5) for its eigenvalue t: the largest cross product of two rows of
// the matrix minus t I, normalised. False when all three vanish.
inline bool
EigenVectorOf(const double c[6], double t, double v[3])
{
  const double r0[3] = { c[0] - t, c[1], c[2] };
  const double r1[3] = { c[1], c[3] - t, c[4] };
  const double r2[3] = { c[2], c[4], c[5] - t };
  double       x01[3], x02[3], x12[3];
  Cross3(r0, r1, x01);
  Cross3(r0, r2, x02);
  Cross3(r1, r2, x12);
  const double   n01 = Dot3(x01, x01);
  const double   n02 = Dot3(x02, x02);
  const double   n12 = Dot3(x12, x12);
  const double * best = x01;
  double         n = n01;
  if (n02 > n)
  {
    best = x02;
    n = n02;
  }
  if (n12 > n)
  {
    best = x12;
    n = n12;
  }
  if (!(n > 0.0))
  {
    return false;
  }
  const double s = 1.0 / std::sqrt(n);
  v[0] = best[0] * s;
  v[1] = best[1] * s;
  v[2] = best[2] * s;
  return true;
}

} // namespace detail

/** Eigenvalues (ascending) and unit eigenvectors (vector k in row k of
 *  `vectors`) of the symmetric matrix with upper triangle a = (xx, xy, xz, yy,
 *  yz, zz), by the closed form. Returns false, leaving the outputs
 *  unspecified, where the closed form is not accurate (see
 *  SymmetricEigen3Limits) or the matrix is zero or not finite: the caller then
 *  uses an iterative solver. */
inline bool
SymmetricEigen3ClosedForm(const double a[6], double values[3], double vectors[3][3])
{
  // Work on the matrix scaled so that its largest entry is 1: squares and
  // cubes stay far from overflow and underflow.
  double largest = 0.0;
  for (int i = 0; i < 6; ++i)
  {
    largest = std::max(largest, std::fabs(a[i]));
  }
  if (!(largest > 0.0) || !(largest <= std::numeric_limits<double>::max()))
  {
    return false;
  }
  const double inverse = 1.0 / largest;
  double       b[6];
  for (int i = 0; i < 6; ++i)
  {
    b[i] = a[i] * inverse;
  }

  // B = q I + p C with trace(C) = 0 and trace(C^2) = 6: the eigenvalues of C
  // are 2 cos(phi + 2 pi k / 3) with cos(3 phi) = det(C) / 2 = r.
  const double q = (b[0] + b[3] + b[5]) / 3.0;
  const double d0 = b[0] - q;
  const double d3 = b[3] - q;
  const double d5 = b[5] - q;
  const double offDiagonal = b[1] * b[1] + b[2] * b[2] + b[4] * b[4];
  const double p = std::sqrt((d0 * d0 + d3 * d3 + d5 * d5 + 2.0 * offDiagonal) / 6.0);
  const double spreadScale = std::fabs(q) + 2.0 * p;
  if (!(p > SymmetricEigen3Limits::MinimumRelativeSpread * spreadScale))
  {
    return false;
  }
  const double c[6] = { d0 / p, b[1] / p, b[2] / p, d3 / p, b[4] / p, d5 / p };
  const double det =
    c[0] * (c[3] * c[5] - c[4] * c[4]) - c[1] * (c[1] * c[5] - c[4] * c[2]) + c[2] * (c[1] * c[4] - c[3] * c[2]);
  const double r = std::min(1.0, std::max(-1.0, 0.5 * det));
  if (!(1.0 - r * r >= SymmetricEigen3Limits::MinimumDiscriminant))
  {
    return false;
  }
  // 2 cos(phi) and 2 cos(phi + 2 pi / 3) = -cos(phi) - sqrt(3) sin(phi).
  const double phi = std::acos(r) / 3.0;
  const double cosPhi = std::cos(phi);
  const double sinPhi = std::sin(phi);
  const double tLargest = 2.0 * cosPhi;
  const double tSmallest = -cosPhi - 1.7320508075688772 * sinPhi;
  const double tMiddle = -tLargest - tSmallest;

  const double lLargest = q + p * tLargest;
  const double lMiddle = q + p * tMiddle;
  const double lSmallest = q + p * tSmallest;
  const double magnitude = std::max(std::fabs(lLargest), std::fabs(lSmallest));
  if (std::min(std::fabs(lSmallest), std::min(std::fabs(lMiddle), std::fabs(lLargest))) <
      SymmetricEigen3Limits::MinimumRelativeEigenValue * magnitude)
  {
    return false;
  }

  if (!detail::EigenVectorOf(c, tSmallest, vectors[0]) || !detail::EigenVectorOf(c, tLargest, vectors[2]))
  {
    return false;
  }
  detail::Cross3(vectors[2], vectors[0], vectors[1]);
  const double n = detail::Dot3(vectors[1], vectors[1]);
  if (!(n > 0.0))
  {
    return false;
  }
  const double s = 1.0 / std::sqrt(n);
  vectors[1][0] *= s;
  vectors[1][1] *= s;
  vectors[1][2] *= s;

  values[0] = lSmallest * largest;
  values[1] = lMiddle * largest;
  values[2] = lLargest * largest;
  return true;
}

} // namespace qel

#endif
