/*
 * Checks the FastOps products against plain vnl matrix arithmetic and against results worked out
 * by hand. The random tests draw their inputs from generators with fixed seeds, compute the
 * expected product with ordinary operators, and pass both to a comparison of shape and then
 * entries. Outputs mostly start with a wrong size or old contents, so the tests also cover how a
 * result is resized, and that a refused call leaves it alone.
 */
#include "qelFastOps.h"

#include <itkMacro.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>

namespace
{

using qel::FastOps;
using Matrix = vnl_matrix<double>;
using Matrix3 = vnl_matrix_fixed<double, 3, 3>;
using Vector3 = vnl_vector_fixed<double, 3>;

// Products of a few random entries: a few ulps of values below 10.
constexpr double kTolerance = 1e-12;

// Fills row by row and advances the caller's generator, so successive calls give different
// matrices, and adding or reordering calls changes the inputs of everything drawn later.
Matrix
randomMatrix(unsigned int rows, unsigned int cols, std::mt19937 & rng)
{
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  Matrix                                 m(rows, cols);
  for (unsigned int i = 0; i < rows; ++i)
  {
    for (unsigned int j = 0; j < cols; ++j)
    {
      m(i, j) = u(rng);
    }
  }
  return m;
}

// Returns m with its upper triangle copied over the lower one, for example s(1, 0) = s(0, 1). This
// gives the expected values for the functions that treat their matrix as symmetric and read only
// the upper triangle. The bounds are fixed, so m needs at least 3 rows and 3 columns.
Matrix
mirrorUpper(const Matrix & m)
{
  Matrix s = m;
  for (unsigned int i = 0; i < 3; ++i)
  {
    // With j < i only entries below the diagonal are written, so the entries being read are never
    // overwritten.
    for (unsigned int j = 0; j < i; ++j)
    {
      s(i, j) = s(j, i);
    }
  }
  return s;
}

// The fatal size checks keep the entry loop within both matrices. They return from this helper
// only; the calling test carries on with its next check.
void
expectMatrixNear(const Matrix & actual, const Matrix & expected, const char * what)
{
  ASSERT_EQ(actual.rows(), expected.rows()) << what;
  ASSERT_EQ(actual.cols(), expected.cols()) << what;
  for (unsigned int i = 0; i < expected.rows(); ++i)
  {
    for (unsigned int j = 0; j < expected.cols(); ++j)
    {
      EXPECT_NEAR(actual(i, j), expected(i, j), kTolerance) << what << " [" << i << "][" << j << "]";
    }
  }
}

// Every overload against vnl's plain matrix products, on random matrices
// whose lower triangles differ from their upper ones.
TEST(FastOps, ProductsMatchPlainMatrixProducts)
{
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial)
  {
    const Matrix                  A = randomMatrix(3, 3, rng);
    const Matrix                  B = randomMatrix(3, 3, rng);
    const Matrix                  full = A.transpose() * B * A;
    // B itself is passed to the symmetric variants, not the mirrored copy, so a version reading
    // the lower triangle would miss this value.
    const Matrix                  sym = A.transpose() * mirrorUpper(B) * A;
    const Matrix                  d = randomMatrix(1, 3, rng);
    const vnl_diag_matrix<double> D(d.get_row(0));
    const Matrix                  diag = A.transpose() * D.as_matrix() * A;

    double     storage[9];
    Matrix     resizable(2, 5);
    // Each call wraps the same nine doubles without owning them, so a fresh view shows what the
    // previous product wrote. The non_const() below lets such a temporary be passed as an output
    // argument.
    const auto view = [&storage]() { return vnl_matrix_ref<double>(3, 3, storage); };

    FastOps::AtBA_3x3(view().non_const(), A, B);
    expectMatrixNear(view(), full, "AtBA_3x3 view");
    FastOps::AtBA_3x3(resizable, A, B);
    expectMatrixNear(resizable, full, "AtBA_3x3 resizable");
    FastOps::AtBA(resizable, A, B);
    expectMatrixNear(resizable, full, "AtBA");

    FastOps::AtBA_Bsym_3x3(view().non_const(), A, B);
    expectMatrixNear(view(), sym, "AtBA_Bsym_3x3 view");
    // The previous calls left a 3x3 matrix here; a wrong size is set again so that a missing
    // resize would show. The same is done before the diagonal variant.
    resizable.set_size(1, 1);
    FastOps::AtBA_Bsym_3x3(resizable, A, B);
    expectMatrixNear(resizable, sym, "AtBA_Bsym_3x3 resizable");

    FastOps::AtBA_Bdiag_3x3(view().non_const(), A, D);
    expectMatrixNear(view(), diag, "AtBA_Bdiag_3x3 view");
    resizable.set_size(4, 4);
    FastOps::AtBA_Bdiag_3x3(resizable, A, D);
    expectMatrixNear(resizable, diag, "AtBA_Bdiag_3x3 resizable");
    Matrix3 fixed;
    FastOps::AtBA_Bdiag_3x3(fixed, Matrix3(A), Vector3(d.get_row(0)));
    expectMatrixNear(fixed.as_matrix(), diag, "AtBA_Bdiag_3x3 fixed");

    const vnl_vector<double> b = randomMatrix(1, 3, rng).get_row(0);
    // The quadratic form b^T B b, with B taken as symmetric from its upper triangle; the three
    // overloads below must agree on it.
    const double             form = dot_product(b, mirrorUpper(B) * b);
    EXPECT_NEAR(FastOps::btAb_Asym_3x3(B, b), form, kTolerance);
    EXPECT_NEAR(FastOps::btAb_Asym_3x3(B, Vector3(b)), form, kTolerance);
    EXPECT_NEAR(FastOps::btAb_Asym_3x3_fixed(Matrix3(B), Vector3(b)), form, kTolerance);
  }
}

// With the eigenvectors in the rows of A, the diagonal congruence rebuilds the
// tensor: eigenvalues 1, 2, 3 along (0.6, 0.8, 0), (-0.8, 0.6, 0), (0, 0, 1)
// give xx = 0.36 + 2*0.64, xy = 0.48 - 2*0.48, yy = 0.64 + 2*0.36, zz = 3.
TEST(FastOps, DiagonalCongruenceRebuildsTensorFromEigenSystem)
{
  const double rows[9] = { 0.6, 0.8, 0.0, -0.8, 0.6, 0.0, 0.0, 0.0, 1.0 };
  const double values[3] = { 1.0, 2.0, 3.0 };
  const double expected[9] = { 1.64, -0.48, 0.0, -0.48, 1.36, 0.0, 0.0, 0.0, 3.0 };
  Matrix       out;
  FastOps::AtBA_Bdiag_3x3(out, Matrix(rows, 3, 3), vnl_diag_matrix<double>(vnl_vector<double>(values, 3)));
  expectMatrixNear(out, Matrix(expected, 3, 3), "rotated eigen-system");

  // With the identity as A, the product is the diagonal matrix itself.
  FastOps::AtBA_Bdiag_3x3(out, Matrix(3, 3).set_identity(), vnl_diag_matrix<double>(vnl_vector<double>(values, 3)));
  const double diagonal[9] = { 1.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 3.0 };
  expectMatrixNear(out, Matrix(diagonal, 3, 3), "identity eigenvectors");
}

TEST(FastOps, OuterProduct)
{
  // Starts as 2x2 filled with 5, so the call has to resize and overwrite rather than add. Entry
  // (i, j) becomes g[i] * g[j], for example -2 * 3 = -6 at (1, 2).
  Matrix       out(2, 2, 5.0);
  const double g[3] = { 1.0, -2.0, 3.0 };
  FastOps::ggt(out, vnl_vector<double>(g, 3));
  const double expected[9] = { 1.0, -2.0, 3.0, -2.0, 4.0, -6.0, 3.0, -6.0, 9.0 };
  expectMatrixNear(out, Matrix(expected, 3, 3), "g g^T");

  // An empty vector shrinks the previous 3x3 result to 0x0.
  FastOps::ggt(out, vnl_vector<double>());
  EXPECT_EQ(out.rows(), 0u);
  EXPECT_EQ(out.cols(), 0u);
}

TEST(FastOps, GeneralCongruenceOfAnySize)
{
  std::mt19937 rng(11);
  const Matrix A = randomMatrix(4, 2, rng);
  const Matrix B = randomMatrix(4, 4, rng);
  // The result is 2x2, one row and column per column of A, so the 3x3 output has to shrink.
  Matrix       out(3, 3);
  FastOps::AtBA(out, A, B);
  expectMatrixNear(out, A.transpose() * B * A, "4x2 and 4x4");
}

// A size mismatch is a caller's error: it is raised, naming both sizes, and
// the output is left as it was.
TEST(FastOps, GeneralCongruenceRefusesMismatchedSizes)
{
  std::mt19937 rng(3);
  const Matrix A = randomMatrix(4, 2, rng);
  // The 3x3 matrix differs from A's 4 rows in both dimensions, the 4x3 one only in its columns;
  // both are reported as 4 != 3.
  for (const Matrix & B : { randomMatrix(3, 3, rng), randomMatrix(4, 3, rng) })
  {
    Matrix out(1, 1, 9.0);
    try
    {
      FastOps::AtBA(out, A, B);
      ADD_FAILURE() << "no exception for B of " << B.rows() << "x" << B.cols();
    }
    catch (const itk::ExceptionObject & e)
    {
      EXPECT_STREQ(e.GetDescription(), "vnl_fastops::ABAt: argument sizes do not match: 4 != 3");
    }
    // A valid result would be 2x2, so an unchanged 1x1 matrix shows that the sizes are checked
    // before the output is resized or written.
    EXPECT_EQ(out, Matrix(1, 1, 9.0));
  }
}

} // namespace
