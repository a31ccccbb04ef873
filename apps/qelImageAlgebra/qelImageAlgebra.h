#ifndef qelImageAlgebra_h
#define qelImageAlgebra_h

#include <itkImage.h>
#include <itkImageIOBase.h>
#include <itkLightObject.h>
#include <itkVector.h>

#include <string>

/** \brief Tool base of the two-image arithmetic program: the two input file
 *  names, the output file name and the operator word. */
class qelImageAlgebraBase : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelImageAlgebraBase);

  using Self = qelImageAlgebraBase;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;

  const char *
  GetNameOfClass() const override
  {
    return "qelImageAlgebraBase";
  }

  /** Computes the output; 0 on success. */
  virtual int
  Execute() = 0;

  std::string m_Input1FileName;
  std::string m_Input2FileName;
  std::string m_OutputFileName;
  std::string m_Operator;

  enum class Operation
  {
    None,
    Add,
    Subtract,
    Multiply
  };

  /** The operation an operator word names: the first of "add", "subtract"
   *  and "multiply" that it contains anywhere (case-sensitive). */
  static Operation
  ParseOperator(const std::string & word);

protected:
  qelImageAlgebraBase() = default;
  ~qelImageAlgebraBase() override = default;

  /** Prints the refusal of an operator word that names no operation. */
  void
  PrintUnknownOperator() const;

  /** Raises an itk::ExceptionObject when the second image, whose header `io`
   *  holds, cannot be combined voxel by voxel with a first image of
   *  `dimension` dimensions and `components` components per voxel: both have
   *  several components but not the same number, or the second has a further
   *  dimension of more than one voxel. */
  void
  CheckSecondImage(const itk::ImageIOBase & io, unsigned int dimension, unsigned int components) const;
};

/** \brief Adds, subtracts or multiplies two images of dimension VDimension
 *  and pixel type TPixel (float, double or a vector of them) voxel by voxel
 *  and writes the result, compressed, on the first image's grid. */
template<unsigned int VDimension, class TPixel>
class qelImageAlgebra : public qelImageAlgebraBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelImageAlgebra);

  using Self = qelImageAlgebra;
  using Superclass = qelImageAlgebraBase;
  using Pointer = itk::SmartPointer<Self>;
  using ImageType = itk::Image<TPixel, VDimension>;

  itkNewMacro(Self);

  int
  Execute() override;

protected:
  qelImageAlgebra();
  ~qelImageAlgebra() override;
};

// The 64 instantiations: float and double scalars in 2 to 6 dimensions,
// vectors of 1 to 9 float or double components in 2 to 4 dimensions. Each
// group is compiled in a unit of its own.
#define QEL_IMAGE_ALGEBRA_SCALAR(prefix, T)                                                                            \
  prefix template class qelImageAlgebra<2, T>;                                                                         \
  prefix template class qelImageAlgebra<3, T>;                                                                         \
  prefix template class qelImageAlgebra<4, T>;                                                                         \
  prefix template class qelImageAlgebra<5, T>;                                                                         \
  prefix template class qelImageAlgebra<6, T>
#define QEL_IMAGE_ALGEBRA_VECTOR(prefix, T, N)                                                                         \
  prefix template class qelImageAlgebra<2, itk::Vector<T, N>>;                                                         \
  prefix template class qelImageAlgebra<3, itk::Vector<T, N>>;                                                         \
  prefix template class qelImageAlgebra<4, itk::Vector<T, N>>
#define QEL_IMAGE_ALGEBRA_VECTORS(prefix, T, N1, N2, N3)                                                               \
  QEL_IMAGE_ALGEBRA_VECTOR(prefix, T, N1);                                                                             \
  QEL_IMAGE_ALGEBRA_VECTOR(prefix, T, N2);                                                                             \
  QEL_IMAGE_ALGEBRA_VECTOR(prefix, T, N3)

#ifndef QEL_IMAGE_ALGEBRA_INSTANTIATING
QEL_IMAGE_ALGEBRA_SCALAR(extern, float);
QEL_IMAGE_ALGEBRA_SCALAR(extern, double);
QEL_IMAGE_ALGEBRA_VECTORS(extern, float, 1, 2, 3);
QEL_IMAGE_ALGEBRA_VECTORS(extern, float, 4, 5, 6);
QEL_IMAGE_ALGEBRA_VECTORS(extern, float, 7, 8, 9);
QEL_IMAGE_ALGEBRA_VECTORS(extern, double, 1, 2, 3);
QEL_IMAGE_ALGEBRA_VECTORS(extern, double, 4, 5, 6);
QEL_IMAGE_ALGEBRA_VECTORS(extern, double, 7, 8, 9);
#endif

#endif
