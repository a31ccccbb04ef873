#ifndef qelImageAlgebra_hxx
#define qelImageAlgebra_hxx

#include "qelHugePages.h"
#include "qelImageAlgebra.h"
#include "qelReadImage.h"
#include "qelScalarImageIO.h"
#include "qelStoredVoxels.h"
#include "qelWriteImage.h"

#include <itkArithmeticOpsFunctors.h>
#include <itkBinaryGeneratorImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkNumericTraits.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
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

// The voxel rules of vectors of any length, those of ITK's functors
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

// Raises ITK's own errors when two images cannot be combined by its
// two-input filters as the program combines them: their origins, spacings or
// directions differ beyond the program's tolerances, or the second does not
// hold the first's region. Only the headers play a part.
template<class TImage>
void
CheckSameSpace(const itk::ImageBase<TImage::ImageDimension> * first,
               const itk::ImageBase<TImage::ImageDimension> * second)
{
  const auto headerOnly = [](const itk::ImageBase<TImage::ImageDimension> * image)
  {
    auto header = TImage::New();
    header->CopyInformation(image);
    header->SetRegions(image->GetLargestPossibleRegion());
    return header;
  };
  auto filter = itk::BinaryGeneratorImageFilter<TImage, TImage, TImage>::New();
  filter->SetInput1(headerOnly(first));
  filter->SetInput2(headerOnly(second));
  filter->SetCoordinateTolerance(1.0);
  filter->SetDirectionTolerance(1.0);
  filter->UpdateOutputInformation();
  filter->GetOutput()->SetRequestedRegionToLargestPossibleRegion();
  filter->PropagateRequestedRegion(filter->GetOutput());
}

// out[i] = out[i] op b[i], in T's arithmetic, as ITK's functors of the
// three operations compute it.
template<class T>
void
Combine(qelImageAlgebraBase::Operation operation, T * out, const T * b, std::size_t n)
{
  using Operation = qelImageAlgebraBase::Operation;
  switch (operation)
  {
    case Operation::Add:
      for (std::size_t i = 0; i < n; ++i)
      {
        out[i] = static_cast<T>(out[i] + b[i]);
      }
      break;
    case Operation::Subtract:
      for (std::size_t i = 0; i < n; ++i)
      {
        out[i] = static_cast<T>(out[i] - b[i]);
      }
      break;
    default:
      for (std::size_t i = 0; i < n; ++i)
      {
        out[i] = static_cast<T>(out[i] * b[i]);
      }
      break;
  }
}

// The voxel-wise result of two scalar images read as their files store them,
// each voxel converted to T (as ITK's reader converts it) before the
// operation: an image of T on the first image's grid. The second image may be
// larger; its voxels of the same index take part. The voxels are computed in
// blocks of rows on ITK's default number of threads.
template<class T, unsigned int VDimension>
typename itk::Image<T, VDimension>::Pointer
CombineScalarImages(qelImageAlgebraBase::Operation operation, const qel::StoredScalarImage<VDimension> & first,
                    const qel::StoredScalarImage<VDimension> & second)
{
  using ImageType = itk::Image<T, VDimension>;
  const auto region = first.Image->GetLargestPossibleRegion();
  auto       out = ImageType::New();
  out->CopyInformation(first.Image);
  out->SetRegions(region);
  qel::AllocateWithHugePages(out.GetPointer());

  T *               result = out->GetBufferPointer();
  const std::size_t row = region.GetSize(0);
  const std::size_t rows = row == 0 ? 0 : region.GetNumberOfPixels() / row;
  const bool        sameGrid = second.Image->GetBufferedRegion() == region;
  // out[at..] = first[at..] op second[secondAt..], n voxels.
  const auto span = [&](std::size_t at, std::size_t secondAt, std::size_t n, T * buffer)
  {
    for (std::size_t done = 0; done < n; done += qel::kScalarSlab)
    {
      const std::size_t m = std::min(qel::kScalarSlab, n - done);
      qel::ConvertScalars(first.Buffer, first.ComponentType, at + done, m, result + at + done);
      qel::ConvertScalars(second.Buffer, second.ComponentType, secondAt + done, m, buffer);
      Combine(operation, result + at + done, buffer, m);
    }
  };
  const std::size_t rowsPerBlock = std::max<std::size_t>(1, 4 * qel::kScalarSlab / std::max<std::size_t>(row, 1));
  const std::size_t blocks = (rows + rowsPerBlock - 1) / rowsPerBlock;
  auto              threader = itk::MultiThreaderBase::New();
  threader->ParallelizeArray(
    0, blocks,
    [&](itk::SizeValueType block)
    {
      std::unique_ptr<T[]> buffer(new T[std::min(qel::kScalarSlab, rowsPerBlock * row)]);
      const std::size_t    begin = block * rowsPerBlock;
      const std::size_t    end = std::min(rows, begin + rowsPerBlock);
      if (sameGrid)
      {
        span(begin * row, begin * row, (end - begin) * row, buffer.get());
        return;
      }
      for (std::size_t r = begin; r < end; ++r)
      {
        // The index of the row's first voxel, the first axis at its start.
        typename ImageType::IndexType index = region.GetIndex();
        std::size_t                   rest = r;
        for (unsigned int d = 1; d < VDimension; ++d)
        {
          index[d] += static_cast<itk::IndexValueType>(rest % region.GetSize(d));
          rest /= region.GetSize(d);
        }
        span(r * row, static_cast<std::size_t>(second.Image->ComputeOffset(index)), row, buffer.get());
      }
    },
    nullptr);
  return out;
}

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
  if constexpr (!isVector)
  {
    try
    {
      // Both images as their files store them (mapped where they can be),
      // each voxel converted to the pixel type as it is combined.
      const auto first =
        qel::ReadStoredScalarImage<VDimension, TPixel>(m_Input1FileName, *ReadHeader(m_Input1FileName));
      const itk::ImageIOBase::Pointer io = ReadSecondImageHeader();
      CheckSecondImage(*io, VDimension, 1);
      const auto second = qel::ReadStoredScalarImage<VDimension, TPixel>(m_Input2FileName, *io);
      qelImageAlgebraDetail::CheckSameSpace<ImageType>(first.Image, second.Image);
      const auto result = qelImageAlgebraDetail::CombineScalarImages<TPixel>(operation, first, second);
      qel::WriteImage(result.GetPointer(), m_OutputFileName, true);
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cout << "Exception caught writing file." << std::endl << e << std::endl;
      return 1;
    }
    return 0;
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

    // One filter for the three operations, each with ITK's own voxel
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
    // are still combined: the check allows far more than ITK's default.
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
