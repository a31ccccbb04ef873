/*
 * Builds the whole VTK view in the constructor: the buffer is checked, the grid geometry copied,
 * and a data array laid over the ITK pixels, so later changes to pixel values show through but
 * changes to the grid do not.
 */
#include "qelVtkImageBridge.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkTypeTraits.h>

namespace qel
{

template<class TImage>
VtkImageBridge<TImage>::VtkImageBridge(const TImage * image)
  : m_Image(image)
  , m_Output(vtkSmartPointer<vtkImageData>::New())
{
  static_assert(TImage::ImageDimension == 3, "three-dimensional images");
  // Relies on pixels being packed components: 4 / 4 = 1 for float, 3 / 1 = 3 for RGB.
  constexpr int numberOfComponents = static_cast<int>(sizeof(PixelType) / sizeof(ComponentType));

  const auto & region = image->GetLargestPossibleRegion();
  // The array below is sized by the largest region, so a smaller buffer would be read past its
  // end.
  if (image->GetBufferedRegion() != region)
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "The image's buffer does not hold its whole region.");
  }
  int extent[6];
  for (unsigned int i = 0; i < 3; ++i)
  {
    extent[2 * i] = static_cast<int>(region.GetIndex(i));
    // VTK extents include their last index: start 0 and size 64 give 0 to 63.
    extent[2 * i + 1] = static_cast<int>(region.GetIndex(i) + region.GetSize(i)) - 1;
  }
  m_Output->SetExtent(extent);
  // Both libraries place the origin at index 0, so a nonzero start index needs no shift.
  m_Output->SetOrigin(image->GetOrigin()[0], image->GetOrigin()[1], image->GetOrigin()[2]);
  m_Output->SetSpacing(image->GetSpacing()[0], image->GetSpacing()[1], image->GetSpacing()[2]);

  // The array class VTK itself makes for the type (vtkFloatArray, ...).
  const auto pixels =
    vtkSmartPointer<vtkDataArray>::Take(vtkDataArray::CreateDataArray(vtkTypeTraits<ComponentType>::VTKTypeID()));
  pixels->SetName("scalars");
  pixels->SetNumberOfComponents(numberOfComponents);
  // The image keeps its buffer: the array reads it in place and never frees
  // it (filters read their input only).
  pixels->SetVoidArray(const_cast<PixelType *>(image->GetBufferPointer()),
                       static_cast<vtkIdType>(region.GetNumberOfPixels()) * numberOfComponents, 1);
  m_Output->GetPointData()->SetScalars(pixels);
}

template class VtkImageBridge<itk::Image<float, 3>>;
template class VtkImageBridge<itk::Image<itk::RGBPixel<unsigned char>, 3>>;

} // namespace qel
