#ifndef qelImageAlgebra_hxx
#define qelImageAlgebra_hxx

#include "qelImageAlgebra.h"
#include "qelImageIORegistration.h"
#include "qelWriteImage.h"

#include <itkArithmeticOpsFunctors.h>
#include <itkBinaryGeneratorImageFilter.h>
#include <itkImageFileReader.h>
#include <itkPixelTraits.h>

#include <iostream>

template<unsigned int VDimension, class TPixel>
qelImageAlgebra<VDimension, TPixel>::qelImageAlgebra() = default;

template<unsigned int VDimension, class TPixel>
qelImageAlgebra<VDimension, TPixel>::~qelImageAlgebra() = default;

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

    // One filter for the three operations, each with the toolkit's own voxel
    // rule: the sum, difference or product converted to the pixel type. The
    // product of two vectors is their dot product, which the conversion gives
    // to every component.
    auto filter = itk::BinaryGeneratorImageFilter<ImageType, ImageType, ImageType>::New();
    switch (operation)
    {
      case Operation::Add:
        filter->SetFunctor(itk::Functor::Add2<TPixel, TPixel, TPixel>());
        break;
      case Operation::Subtract:
        filter->SetFunctor(itk::Functor::Sub2<TPixel, TPixel, TPixel>());
        break;
      default:
        filter->SetFunctor(itk::Functor::Mult<TPixel, TPixel, TPixel>());
        break;
    }
    filter->SetInput1(reader1->GetOutput());
    filter->SetInput2(reader2->GetOutput());
    // The result overwrites the first image in its buffer: one image less in
    // memory.
    filter->InPlaceOn();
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
