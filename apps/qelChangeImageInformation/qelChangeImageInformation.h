#ifndef qelChangeImageInformation_h
#define qelChangeImageInformation_h

#include <itkImage.h>
#include <itkLightObject.h>

#include <string>

namespace qel
{

/** \brief Tool base of the header change program: the files and which
 *  properties of the header change. */
class ChangeImageInformationBase : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ChangeImageInformationBase);

  using Self = ChangeImageInformationBase;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;

  const char *
  GetNameOfClass() const override
  {
    return "ChangeImageInformationBase";
  }

  /** Writes the input with the new header; 0 on success. */
  virtual int
  Execute() = 0;

  std::string m_InputFileName;
  std::string m_ReferenceFileName;
  bool        m_UseReference{ false };
  std::string m_OutputFileName;
  bool        m_ChangeSpacing{ false };
  bool        m_ChangeDirection{ false };
  bool        m_ChangeOrigin{ false };
  bool        m_ChangeRegion{ false };

protected:
  ChangeImageInformationBase() = default;
  ~ChangeImageInformationBase() override = default;
};

/** \brief Rewrites the spacing, direction, origin or region index of a
 *  scalar image of VDimension dimensions and pixel type TPixel, from a
 *  reference image or to the defaults (spacing 1, origin 0, identity
 *  direction, index unchanged); the voxels stay as they are. */
template<unsigned int VDimension, class TPixel>
class ChangeImageInformation : public ChangeImageInformationBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ChangeImageInformation);

  using Self = ChangeImageInformation;
  using Superclass = ChangeImageInformationBase;
  using Pointer = itk::SmartPointer<Self>;
  using ImageType = itk::Image<TPixel, VDimension>;

  itkNewMacro(Self);

  int
  Execute() override;

protected:
  ChangeImageInformation();
  ~ChangeImageInformation() override;
};

} // namespace qel

// The 50 instantiations: the ten scalar types in 2 to 6 dimensions, in five
// units of two types.
#define QEL_CHANGE_IMAGE_INFORMATION(prefix, T)                                                                        \
  prefix template class qel::ChangeImageInformation<2, T>;                                                             \
  prefix template class qel::ChangeImageInformation<3, T>;                                                             \
  prefix template class qel::ChangeImageInformation<4, T>;                                                             \
  prefix template class qel::ChangeImageInformation<5, T>;                                                             \
  prefix template class qel::ChangeImageInformation<6, T>

#ifndef QEL_CHANGE_IMAGE_INFORMATION_INSTANTIATING
QEL_CHANGE_IMAGE_INFORMATION(extern, unsigned char);
QEL_CHANGE_IMAGE_INFORMATION(extern, signed char);
QEL_CHANGE_IMAGE_INFORMATION(extern, unsigned short);
QEL_CHANGE_IMAGE_INFORMATION(extern, short);
QEL_CHANGE_IMAGE_INFORMATION(extern, unsigned int);
QEL_CHANGE_IMAGE_INFORMATION(extern, int);
QEL_CHANGE_IMAGE_INFORMATION(extern, unsigned long);
QEL_CHANGE_IMAGE_INFORMATION(extern, long);
QEL_CHANGE_IMAGE_INFORMATION(extern, float);
QEL_CHANGE_IMAGE_INFORMATION(extern, double);
#endif

#endif
