#ifndef qelTensorMatrix_h
#define qelTensorMatrix_h

namespace qel
{

/** The symmetric 3x3 matrix [[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]] of a
 *  tensor stored as its six components xx, xy, xz, yy, yz, zz, in a
 *  fixed-size matrix type with (row, column) access. */
template<class TMatrix, class TTensor>
TMatrix
SymmetricMatrixOf(const TTensor & t)
{
  TMatrix m;
  m(0, 0) = t[0];
  m(0, 1) = m(1, 0) = t[1];
  m(0, 2) = m(2, 0) = t[2];
  m(1, 1) = t[3];
  m(1, 2) = m(2, 1) = t[4];
  m(2, 2) = t[5];
  return m;
}

/** The six components xx, xy, xz, yy, yz, zz of a symmetric 3x3 matrix. */
template<class TTensor, class TMatrix>
TTensor
TensorOfSymmetricMatrix(const TMatrix & m)
{
  TTensor t;
  t[0] = m(0, 0);
  t[1] = m(0, 1);
  t[2] = m(0, 2);
  t[3] = m(1, 1);
  t[4] = m(1, 2);
  t[5] = m(2, 2);
  return t;
}

} // namespace qel

#endif
