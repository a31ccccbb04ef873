#ifndef qelImageAlgebra_hxx
#define qelImageAlgebra_hxx

#include "qelImageAlgebra.h"
#include "qelImageIORegistration.h"
#include "qelWriteImage.h"

#include <itkBinaryGeneratorImageFilter.h>
#include <itkImageFileReader.h>
#include <itkPixelTraits.h>

#include <iostream>

template<unsigned int VDimension, class TPixel>
qelImageAlgebra<VDimension, TPixel>::qelImageAlgebra() = default;

template<unsigned int VDimension, class TPixel>
qelImageAlgebra<VDimension, TPixel>::~qelImageAlgebra() = default;

namespace qel
{
namespace detail
{

/** The voxel rule of an operation, in the toolkit's functor filters' terms:
 *  the sum, difference or product of the two pixels converted to the pixel
 *  type. The product of two vectors is their dot product, which the
 *  conversion gives to every component. One functor for the three operations
 *  keeps the program to one filter per pixel type. */
template<class TPixel>
struct ImageAlgebraFunctor
{
  qelImageAlgebraBase::Operation m_Operation;

  TPixel
  operator()(const TPixel & a, const TPixel & b) const
  {
    switch (m_Operation)
    {
      case qelImageAlgebraBase::Operation::Add:
        return static_cast<TPixel>(a + b);
      case qelImageAlgebraBase::Operation::Subtract:
        return static_cast<TPixel>(a - b);
      default:
        return static_cast<TPixel>(a * b);
    }
  }
};

} // namespace detail
} // namespace qel

template<unsigned int VDimension, class TPixel>
int
qelImageAlgebra<VDimension, TPixel>::Execute()
{
  const Operation operation = ParseOperator(m_Operator);
  if (operation == Operation::None)
  {
    PrintUnknownOperator();
    return 1;
  }
  try
  {
    qel::RegisterImageIOFactories();
    using ReaderType = itk::ImageFileReader<ImageType>;
    auto reader1 = ReaderType::New();
    reader1->SetFileName(m_Input1FileName);
    reader1->Update();
    // The second image is read into the first's pixel type, whatever its own.
    auto reader2 = ReaderType::New();
    reader2->SetFileName(m_Input2FileName);
    reader2->UpdateOutputInformation();
    CheckSecondImage(*reader2->GetImageIO(), VDimension, itk::PixelTraits<TPixel>::Dimension);
    reader2->Update();

    auto filter = itk::BinaryGeneratorImageFilter<ImageType, ImageType, ImageType>::New();
    filter->SetFunctor(qel::detail::ImageAlgebraFunctor<TPixel>{ operation });
    filter->SetInput1(reader1->GetOutput());
    filter->SetInput2(reader2->GetOutput());
    // Inputs of slightly different headers (a rounded origin or spacing, say)
    // are still combined: the check allows far more than the toolkit's default.
    filter->SetCoordinateTolerance(1.0);
    filter->SetDirectionTolerance(1.0);
    filter->Update();
    qel::WriteImage(filter->GetOutput(), m_OutputFileName, true);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "Exception caught writing file." << std::endl << e << std::endl;
    return 1;
  }
  return 0;
}

#endif
