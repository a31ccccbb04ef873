#ifndef qelConvertDICOMMOSAIC_h
#define qelConvertDICOMMOSAIC_h

#include "qelConvertDICOMMOSAICBase.h"

#include <itkImage.h>
#include <itkRGBPixel.h>

/** \brief Converts plain and mosaic DICOM series of pixel type TPixel: a
 *  mosaic (the slices of a volume tiled into one image per acquisition) is
 *  untiled into one volume per file, with the b-value and gradient of each
 *  diffusion acquisition recorded for the diffusion header; plain series are
 *  written as read. */
template<class TPixel, unsigned int VDimension>
class qelConvertDICOMMOSAIC : public qelConvertDICOMMOSAICBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelConvertDICOMMOSAIC);

  using Self = qelConvertDICOMMOSAIC;
  using Superclass = qelConvertDICOMMOSAICBase;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  static_assert(VDimension == 3, "DICOM series convert to three-dimensional volumes");
  using ImageType = itk::Image<TPixel, VDimension>;

  int
  Execute() override;

protected:
  qelConvertDICOMMOSAIC() = default;
  ~qelConvertDICOMMOSAIC() override = default;

private:
  class Series;
};

extern template class qelConvertDICOMMOSAIC<unsigned char, 3>;
extern template class qelConvertDICOMMOSAIC<char, 3>;
extern template class qelConvertDICOMMOSAIC<unsigned short, 3>;
extern template class qelConvertDICOMMOSAIC<short, 3>;
extern template class qelConvertDICOMMOSAIC<unsigned int, 3>;
extern template class qelConvertDICOMMOSAIC<int, 3>;
extern template class qelConvertDICOMMOSAIC<unsigned long, 3>;
extern template class qelConvertDICOMMOSAIC<long, 3>;
extern template class qelConvertDICOMMOSAIC<float, 3>;
extern template class qelConvertDICOMMOSAIC<double, 3>;
extern template class qelConvertDICOMMOSAIC<itk::RGBPixel<unsigned char>, 3>;

#endif
