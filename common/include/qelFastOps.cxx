/*
 * Computes the outer product g.g^T and the congruence A^T.B.A for any size with plain loops,
 * sizing the result to fit. AtBA checks its arguments first and reports a misfit as an ITK
 * exception.
 */
#include "qelFastOps.h"

#include <itkMacro.h>

#include <sstream>

namespace qel
{

namespace
{

[[noreturn]] void
throwSizeMismatch(unsigned int a, unsigned int b)
{
  std::ostringstream message;
  message << "vnl_fastops::ABAt: argument sizes do not match: " << a << " != " << b;
  throw itk::ExceptionObject(__FILE__, __LINE__, message.str(), "qel::FastOps::AtBA");
}

} // namespace

void
FastOps::ggt(MatrixType & out, const VectorType & g)
{
  const unsigned int n = g.size();
  out.set_size(n, n);
  out.fill(0.0);
  for (unsigned int i = 0; i < n; ++i)
  {
    for (unsigned int j = 0; j < n; ++j)
    {
      out(i, j) += g[i] * g[j];
    }
  }
}

void
FastOps::AtBA(MatrixType & out, const MatrixType & A, const MatrixType & B)
{
  const unsigned int m = A.rows();
  const unsigned int n = A.cols();
  // A caller's programming error; raised before out is touched.
  if (B.rows() != m)
  {
    throwSizeMismatch(m, B.rows());
  }
  if (B.rows() != B.cols())
  {
    throwSizeMismatch(B.rows(), B.cols());
  }
  if (out.rows() != n || out.cols() != n)
  {
    out.set_size(n, n);
  }
  // Cleared before A and B are read, so out must be a different matrix from both.
  out.fill(0.0);
  for (unsigned int i = 0; i < n; ++i)
  {
    for (unsigned int l = 0; l < m; ++l)
    {
      // t is entry (i, l) of A^T.B, used at once so that no temporary matrix is needed. With A the
      // column (1, 2) and B the identity, t is 1, then 2, and out becomes 1 + 4 = 5.
      double t = 0.0;
      for (unsigned int k = 0; k < m; ++k)
      {
        t += A(k, i) * B(k, l);
      }
      for (unsigned int j = 0; j < n; ++j)
      {
        out(i, j) += t * A(l, j);
      }
    }
  }
}

} // namespace qel
