#ifndef qelFastOps_h
#define qelFastOps_h

// Small matrix products that tensor code runs once per voxel or per streamline
// step: congruences A^T.B.A of 3x3 matrices (B full, symmetric or diagonal),
// the quadratic form b^T.A.b, the outer product g.g^T and a congruence of any
// size. The 3x3 routines are written out entry by entry: no loops, no size
// checks, no temporary matrices.

#include <vnl/vnl_diag_matrix.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_matrix_ref.h>
#include <vnl/vnl_vector.h>
#include <vnl/vnl_vector_fixed.h>

namespace qel
{

/** \brief Unrolled 3x3 products on vnl's double matrices; stateless.
 *
 * Outputs come first. The 3x3 routines trust their caller: every matrix and
 * vector must have three rows, columns or elements. Of a symmetric argument
 * only the upper triangle is read; symmetric results have their upper triangle
 * computed and the lower one copied from it. */
class FastOps
{
public:
  using MatrixType = vnl_matrix<double>;
  using MatrixRefType = vnl_matrix_ref<double>;
  using Matrix3x3Type = vnl_matrix_fixed<double, 3, 3>;
  using VectorType = vnl_vector<double>;
  using Vector3Type = vnl_vector_fixed<double, 3>;
  using DiagMatrixType = vnl_diag_matrix<double>;

  /** out = A^T.B.A, all nine entries (B need not be symmetric). */
  static void
  AtBA_3x3(MatrixRefType & out, const MatrixType & A, const MatrixType & B)
  {
    FullCongruence(out.data_block(), A.data_block(), B.data_block());
  }
  /** The same into a matrix that is set to 3x3. */
  static void
  AtBA_3x3(MatrixType & out, const MatrixType & A, const MatrixType & B)
  {
    SetSize3x3(out);
    FullCongruence(out.data_block(), A.data_block(), B.data_block());
  }

  /** out = A^T.B.A for a symmetric B given by its upper triangle. */
  static void
  AtBA_Bsym_3x3(MatrixRefType & out, const MatrixType & A, const MatrixType & B)
  {
    SymmetricCongruence(out.data_block(), A.data_block(), B.data_block());
  }
  /** The same into a matrix that is set to 3x3. */
  static void
  AtBA_Bsym_3x3(MatrixType & out, const MatrixType & A, const MatrixType & B)
  {
    SetSize3x3(out);
    SymmetricCongruence(out.data_block(), A.data_block(), B.data_block());
  }

  /** out = A^T.diag(d).A. With the eigenvectors of a symmetric matrix in the
   *  rows of A, this rebuilds the matrix from its eigen-system with d as its
   *  eigenvalues. */
  static void
  AtBA_Bdiag_3x3(Matrix3x3Type & out, const Matrix3x3Type & A, const Vector3Type & d)
  {
    DiagonalCongruence(out.data_block(), A.data_block(), d.data_block());
  }
  /** The same with a view as output and the diagonal as a diagonal matrix. */
  static void
  AtBA_Bdiag_3x3(MatrixRefType & out, const MatrixType & A, const DiagMatrixType & D)
  {
    DiagonalCongruence(out.data_block(), A.data_block(), D.data_block());
  }
  /** The same into a matrix that is set to 3x3. */
  static void
  AtBA_Bdiag_3x3(MatrixType & out, const MatrixType & A, const DiagMatrixType & D)
  {
    SetSize3x3(out);
    DiagonalCongruence(out.data_block(), A.data_block(), D.data_block());
  }

  /** b^T.A.b for a symmetric A given by its upper triangle. */
  static double
  btAb_Asym_3x3(const MatrixType & A, const VectorType & b)
  {
    return QuadraticForm(A.data_block(), b.data_block());
  }
  static double
  btAb_Asym_3x3(const MatrixType & A, const Vector3Type & b)
  {
    return QuadraticForm(A.data_block(), b.data_block());
  }
  static double
  btAb_Asym_3x3_fixed(const Matrix3x3Type & A, const Vector3Type & b)
  {
    return QuadraticForm(A.data_block(), b.data_block());
  }

  /** out = g.g^T, n x n for a vector of n elements. */
  static void
  ggt(MatrixType & out, const VectorType & g);

  /** out = A^T.B.A for A of m x n and B of m x m; out becomes n x n.
   *  Sizes that do not fit raise an itk::ExceptionObject and leave out as it
   *  was. */
  static void
  AtBA(MatrixType & out, const MatrixType & A, const MatrixType & B);

private:
  static void
  SetSize3x3(MatrixType & out)
  {
    if (out.rows() != 3 || out.cols() != 3)
    {
      out.set_size(3, 3);
    }
  }

  // The kernels below work on row-major blocks of nine doubles.

  // For each row i and each l: t = sum_k A[k][i].B[k][l], added as t.A[l][j]
  // to out[i][j]; the same steps and order as the general AtBA.
  static void
  FullCongruence(double * out, const double * a, const double * b)
  {
#define QEL_T(i, l) (((0.0 + a[i] * b[l]) + a[3 + i] * b[3 + l]) + a[6 + i] * b[6 + l])
#define QEL_ROW(i)                                                                                                     \
  {                                                                                                                    \
    const double t0 = QEL_T(i, 0);                                                                                     \
    const double t1 = QEL_T(i, 1);                                                                                     \
    const double t2 = QEL_T(i, 2);                                                                                     \
    out[3 * i + 0] = ((0.0 + t0 * a[0]) + t1 * a[3]) + t2 * a[6];                                                      \
    out[3 * i + 1] = ((0.0 + t0 * a[1]) + t1 * a[4]) + t2 * a[7];                                                      \
    out[3 * i + 2] = ((0.0 + t0 * a[2]) + t1 * a[5]) + t2 * a[8];                                                      \
  }
    QEL_ROW(0)
    QEL_ROW(1)
    QEL_ROW(2)
#undef QEL_ROW
#undef QEL_T
  }

  // out[i][j] = sum_l A[l][j].(sum_k A[k][i].B~[k][l]) for i <= j, with B~ the
  // mirrored upper triangle of B.
  static void
  SymmetricCongruence(double * out, const double * a, const double * b)
  {
    const double b00 = b[0], b01 = b[1], b02 = b[2], b11 = b[4], b12 = b[5], b22 = b[8];
    // c[i][l] = sum_k A[k][i].B~[k][l]
    const double c00 = a[0] * b00 + a[3] * b01 + a[6] * b02;
    const double c01 = a[0] * b01 + a[3] * b11 + a[6] * b12;
    const double c02 = a[0] * b02 + a[3] * b12 + a[6] * b22;
    const double c10 = a[1] * b00 + a[4] * b01 + a[7] * b02;
    const double c11 = a[1] * b01 + a[4] * b11 + a[7] * b12;
    const double c12 = a[1] * b02 + a[4] * b12 + a[7] * b22;
    const double c20 = a[2] * b00 + a[5] * b01 + a[8] * b02;
    const double c21 = a[2] * b01 + a[5] * b11 + a[8] * b12;
    const double c22 = a[2] * b02 + a[5] * b12 + a[8] * b22;
    out[0] = a[0] * c00 + a[3] * c01 + a[6] * c02;
    out[1] = a[1] * c00 + a[4] * c01 + a[7] * c02;
    out[2] = a[2] * c00 + a[5] * c01 + a[8] * c02;
    out[4] = a[1] * c10 + a[4] * c11 + a[7] * c12;
    out[5] = a[2] * c10 + a[5] * c11 + a[8] * c12;
    out[8] = a[2] * c20 + a[5] * c21 + a[8] * c22;
    out[3] = out[1];
    out[6] = out[2];
    out[7] = out[5];
  }

  // out[i][j] = sum_k A[k][i].d[k].A[k][j] for i <= j.
  static void
  DiagonalCongruence(double * out, const double * a, const double * d)
  {
#define QEL_E(i, j) (a[i] * d[0] * a[j] + a[3 + i] * d[1] * a[3 + j] + a[6 + i] * d[2] * a[6 + j])
    out[0] = QEL_E(0, 0);
    out[1] = QEL_E(0, 1);
    out[2] = QEL_E(0, 2);
    out[4] = QEL_E(1, 1);
    out[5] = QEL_E(1, 2);
    out[8] = QEL_E(2, 2);
#undef QEL_E
    out[3] = out[1];
    out[6] = out[2];
    out[7] = out[5];
  }

  // sum_i b[i].(sum_j A~[i][j].b[j]), A~ the mirrored upper triangle of A.
  static double
  QuadraticForm(const double * a, const double * b)
  {
    return b[0] * (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) + b[1] * (a[1] * b[0] + a[4] * b[1] + a[5] * b[2]) +
           b[2] * (a[2] * b[0] + a[5] * b[1] + a[8] * b[2]);
  }
};

} // namespace qel

#endif
