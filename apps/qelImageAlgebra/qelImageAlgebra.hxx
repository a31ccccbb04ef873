#ifndef qelImageAlgebra_hxx
#define qelImageAlgebra_hxx

#include "qelImageAlgebra.h"
#include "qelReadImage.h"
#include "qelScalarImageIO.h"
#include "qelWriteImage.h"

#include <itkArithmeticOpsFunctors.h>
#include <itkBinaryGeneratorImageFilter.h>
#include <itkNumericTraits.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <type_traits>

namespace qelImageAlgebraDetail
{

template<class TPixel>
struct IsVector : std::false_type
{
};
template<class T>
struct IsVector<itk::VariableLengthVector<T>> : std::true_type
{
};

// The voxel rules of vectors of any length, those of the toolkit's functors
// over its fixed-length vectors: sum and difference component by component in
// the component type; the product is the dot product of the two, accumulated
// in the component type's accumulation type, in every component.
template<class T, class TOperation>
struct VectorComponentwise
{
  itk::VariableLengthVector<T>
  operator()(const itk::VariableLengthVector<T> & a, const itk::VariableLengthVector<T> & b) const
  {
    itk::VariableLengthVector<T> out(a.GetSize());
    for (unsigned int i = 0; i < a.GetSize(); ++i)
    {
      out[i] = static_cast<T>(TOperation()(a[i], b[i]));
    }
    return out;
  }
};
template<class T>
struct VectorDot
{
  itk::VariableLengthVector<T>
  operator()(const itk::VariableLengthVector<T> & a, const itk::VariableLengthVector<T> & b) const
  {
    typename itk::NumericTraits<T>::AccumulateType sum = itk::NumericTraits<T>::ZeroValue();
    for (unsigned int i = 0; i < a.GetSize(); ++i)
    {
      const T product = a[i] * b[i];
      sum += product;
    }
    itk::VariableLengthVector<T> out(a.GetSize());
    out.Fill(static_cast<T>(sum));
    return out;
  }
};

} // namespace qelImageAlgebraDetail

template<unsigned int VDimension, class TPixel>
qelImageAlgebra<VDimension, TPixel>::qelImageAlgebra() = default;

template<unsigned int VDimension, class TPixel>
qelImageAlgebra<VDimension, TPixel>::~qelImageAlgebra() = default;

template<unsigned int VDimension, class TPixel>
int
qelImageAlgebra<VDimension, TPixel>::Execute()
{
  constexpr bool isVector = qelImageAlgebraDetail::IsVector<TPixel>::value;
  using ComponentType = typename itk::NumericTraits<TPixel>::ValueType;
  using ScalarImageType = itk::Image<ComponentType, VDimension>;

  const Operation operation = ParseOperator(m_Operator);
  if (operation == Operation::None)
  {
    PrintUnknownOperator();
    return 1;
  }
  try
  {
    typename ImageType::Pointer first = qel::ReadImage<ImageType>(m_Input1FileName);
    const unsigned int          components = first->GetNumberOfComponentsPerPixel();

    // The second image is read into the first's pixel type, whatever its own.
    const itk::ImageIOBase::Pointer io = ReadSecondImageHeader();
    CheckSecondImage(*io, VDimension, components);
    typename ImageType::Pointer second;
    if constexpr (isVector)
    {
      if (io->GetNumberOfComponents() == components)
      {
        second = qel::ReadImage<ImageType>(m_Input2FileName);
      }
      else
      {
        // One of the two counts is 1. The reader's own conversion to one
        // component (luminance, intensity times alpha) or from one (the value
        // in the first three components, the type's full alpha in a fourth,
        // the value in every component of longer vectors).
        const typename ScalarImageType::Pointer scalar = qel::ReadImage<ScalarImageType>(m_Input2FileName);
        second = ImageType::New();
        second->CopyInformation(scalar);
        second->SetRegions(scalar->GetLargestPossibleRegion());
        second->SetNumberOfComponentsPerPixel(components);
        if (components == 1)
        {
          second->SetPixelContainer(scalar->GetPixelContainer());
        }
        else
        {
          second->Allocate();
          const ComponentType * in = scalar->GetBufferPointer();
          ComponentType *       out = second->GetBufferPointer();
          const auto            alpha = static_cast<ComponentType>(DefaultAlphaValue(io->GetComponentType()));
          const size_t          voxels = scalar->GetPixelContainer()->Size();
          for (size_t v = 0; v < voxels; ++v, out += components)
          {
            std::fill(out, out + components, in[v]);
            if (components == 4)
            {
              out[3] = alpha;
            }
          }
        }
      }
    }
    else
    {
      second = qel::ReadImage<ImageType>(m_Input2FileName);
    }

    // One filter for the three operations, each with the toolkit's own voxel
    // rule: the sum, difference or product converted to the pixel type. The
    // product of two vectors is their dot product, which the conversion gives
    // to every component.
    auto filter = itk::BinaryGeneratorImageFilter<ImageType, ImageType, ImageType>::New();
    switch (operation)
    {
      case Operation::Add:
        if constexpr (isVector)
        {
          filter->SetFunctor(qelImageAlgebraDetail::VectorComponentwise<ComponentType, std::plus<ComponentType>>());
        }
        else
        {
          filter->SetFunctor(itk::Functor::Add2<TPixel, TPixel, TPixel>());
        }
        break;
      case Operation::Subtract:
        if constexpr (isVector)
        {
          filter->SetFunctor(qelImageAlgebraDetail::VectorComponentwise<ComponentType, std::minus<ComponentType>>());
        }
        else
        {
          filter->SetFunctor(itk::Functor::Sub2<TPixel, TPixel, TPixel>());
        }
        break;
      default:
        if constexpr (isVector)
        {
          filter->SetFunctor(qelImageAlgebraDetail::VectorDot<ComponentType>());
        }
        else
        {
          filter->SetFunctor(itk::Functor::Mult<TPixel, TPixel, TPixel>());
        }
        break;
    }
    filter->SetInput1(first);
    filter->SetInput2(second);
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
