#ifndef qelOrientImage_h
#define qelOrientImage_h

#include <itkOrientImageFilter.h>
#include <itkSpatialOrientation.h>

namespace qel
{

/** The image resampled into the RAI orientation (ITK's code 525570)
 *  by ITK's orientation filter, the input orientation taken from the
 *  image's direction cosines; it lives on without the filter. An oblique
 *  image keeps the rotation that remains as its direction. Errors are the
 *  filter's exceptions. */
template<class TImage>
typename TImage::Pointer
OrientToRAI(const TImage * image)
{
  auto orienter = itk::OrientImageFilter<TImage, TImage>::New();
  orienter->UseImageDirectionOn();
  orienter->SetDesiredCoordinateOrientation(itk::SpatialOrientation::ITK_COORDINATE_ORIENTATION_RAI);
  orienter->SetInput(image);
  orienter->Update();
  typename TImage::Pointer oriented = orienter->GetOutput();
  oriented->DisconnectPipeline();
  return oriented;
}

} // namespace qel

#endif
