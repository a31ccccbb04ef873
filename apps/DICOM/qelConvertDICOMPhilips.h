#ifndef qelConvertDICOMPhilips_h
#define qelConvertDICOMPhilips_h

#include "qelConvertDICOMMOSAICBase.h"

#include <itkImage.h>

/** \brief Converts a diffusion series whose files carry the vendor's private
 *  diffusion tags (one series holding every volume): the files are split
 *  into volumes by their volume number (2005,1413), each volume is written
 *  as a file of its own, with its b-value (2001,1003) and gradient
 *  (2005,10B0..10B2) recorded for the diffusion header. */
template<class TPixel, unsigned int VDimension>
class qelConvertDICOMPhilips : public qelConvertDICOMMOSAICBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelConvertDICOMPhilips);

  using Self = qelConvertDICOMPhilips;
  using Superclass = qelConvertDICOMMOSAICBase;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  static_assert(VDimension == 3, "DICOM series convert to three-dimensional volumes");
  using ImageType = itk::Image<TPixel, VDimension>;

  int
  Execute() override;

protected:
  qelConvertDICOMPhilips() = default;
  ~qelConvertDICOMPhilips() override = default;
};

extern template class qelConvertDICOMPhilips<unsigned char, 3>;
extern template class qelConvertDICOMPhilips<char, 3>;
extern template class qelConvertDICOMPhilips<unsigned short, 3>;
extern template class qelConvertDICOMPhilips<short, 3>;
extern template class qelConvertDICOMPhilips<unsigned int, 3>;
extern template class qelConvertDICOMPhilips<int, 3>;
extern template class qelConvertDICOMPhilips<unsigned long, 3>;
extern template class qelConvertDICOMPhilips<long, 3>;
extern template class qelConvertDICOMPhilips<float, 3>;
extern template class qelConvertDICOMPhilips<double, 3>;

#endif
