#ifndef qelVtkImageBridge_h
#define qelVtkImageBridge_h

#include <itkImage.h>
#include <itkRGBPixel.h>
#include <vtkImageData.h>
#include <vtkSmartPointer.h>

namespace qel
{

/** \brief An ITK image seen by VTK: a
 *  vtkImageData over the image's own pixel buffer (no copy), with the
 *  image's extent (its largest region), origin and spacing. The direction
 *  does not carry over: the vtkImageData's direction stays the identity, so
 *  that voxel index i lies at origin + i * spacing there; callers map points
 *  between that frame and the physical one themselves.
 *
 *  The pixels are one point-data array named "scalars" with one component
 *  per pixel component. The bridge holds the image: keep it while the
 *  vtkImageData is used. The image's buffer must hold its largest region
 *  (else itk::ExceptionObject). Built for float and RGB (unsigned char)
 *  pixels. */
template<class TImage>
class VtkImageBridge
{
public:
  using ImageType = TImage;
  using PixelType = typename TImage::PixelType;
  using ComponentType = typename itk::NumericTraits<PixelType>::ValueType;

  explicit VtkImageBridge(const TImage * image);

  vtkImageData *
  GetOutput() const
  {
    return m_Output;
  }

private:
  typename TImage::ConstPointer m_Image;
  vtkSmartPointer<vtkImageData> m_Output;
};

extern template class VtkImageBridge<itk::Image<float, 3>>;
extern template class VtkImageBridge<itk::Image<itk::RGBPixel<unsigned char>, 3>>;

} // namespace qel

#endif
