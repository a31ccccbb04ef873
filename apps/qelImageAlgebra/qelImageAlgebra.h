#ifndef qelImageAlgebra_h
#define qelImageAlgebra_h

#include <itkImage.h>
#include <itkImageIOBase.h>
#include <itkLightObject.h>
#include <itkVariableLengthVector.h>
#include <itkVectorImage.h>

#include <string>

/** The image type of the workers: `itk::Image` of a scalar pixel type,
 *  `itk::VectorImage` for `itk::VariableLengthVector` pixels. */
template<unsigned int VDimension, class TPixel>
struct qelImageAlgebraImage
{
  using Type = itk::Image<TPixel, VDimension>;
};
template<unsigned int VDimension, class T>
struct qelImageAlgebraImage<VDimension, itk::VariableLengthVector<T>>
{
  using Type = itk::VectorImage<T, VDimension>;
};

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

  /** The header of an image file, read as ITK's reader reads it;
   *  raises the reader's exception when it cannot be read. */
  static itk::ImageIOBase::Pointer
  ReadHeader(const std::string & fileName);

  /** The header of the second image. */
  itk::ImageIOBase::Pointer
  ReadSecondImageHeader() const;

  /** The value ITK's reader gives the fourth component when it reads
   *  a single-component image of `componentType` as four components: the
   *  largest value of an integer type, 1 for a floating-point type. */
  static double
  DefaultAlphaValue(itk::IOComponentEnum componentType);
};

/** \brief Adds, subtracts or multiplies two images of dimension VDimension
 *  and pixel type TPixel voxel by voxel and writes the result, compressed, on
 *  the first image's grid. TPixel is float or double for scalar images, or
 *  `itk::VariableLengthVector` of them for images of any number of components
 *  per voxel (an `itk::VectorImage`): the arithmetic does not depend on the
 *  count, so one worker serves every count. */
template<unsigned int VDimension, class TPixel>
class qelImageAlgebra : public qelImageAlgebraBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelImageAlgebra);

  using Self = qelImageAlgebra;
  using Superclass = qelImageAlgebraBase;
  using Pointer = itk::SmartPointer<Self>;
  using ImageType = typename qelImageAlgebraImage<VDimension, TPixel>::Type;

  itkNewMacro(Self);

  int
  Execute() override;

protected:
  qelImageAlgebra();
  ~qelImageAlgebra() override;
};

// The 16 instantiations: float and double scalars in 2 to 6 dimensions,
// vectors of 1 to 9 float or double components (one worker for every count)
// in 2 to 4 dimensions.
// Each group is compiled in a unit of its own; the scalar images' reading and
// writing come from the library of scalar image input and output.
#define QEL_IMAGE_ALGEBRA_SCALAR(prefix, T)                                                                            \
  prefix template class qelImageAlgebra<2, T>;                                                                         \
  prefix template class qelImageAlgebra<3, T>;                                                                         \
  prefix template class qelImageAlgebra<4, T>;                                                                         \
  prefix template class qelImageAlgebra<5, T>;                                                                         \
  prefix template class qelImageAlgebra<6, T>
#define QEL_IMAGE_ALGEBRA_VECTOR(prefix, T, D) prefix template class qelImageAlgebra<D, itk::VariableLengthVector<T>>

#ifndef QEL_IMAGE_ALGEBRA_INSTANTIATING
QEL_IMAGE_ALGEBRA_SCALAR(extern, float);
QEL_IMAGE_ALGEBRA_SCALAR(extern, double);
QEL_IMAGE_ALGEBRA_VECTOR(extern, float, 2);
QEL_IMAGE_ALGEBRA_VECTOR(extern, float, 3);
QEL_IMAGE_ALGEBRA_VECTOR(extern, float, 4);
QEL_IMAGE_ALGEBRA_VECTOR(extern, double, 2);
QEL_IMAGE_ALGEBRA_VECTOR(extern, double, 3);
QEL_IMAGE_ALGEBRA_VECTOR(extern, double, 4);
#endif

#endif
