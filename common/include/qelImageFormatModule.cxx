// The module of one image file format: ITK's IO of the format
// (QEL_IMAGE_IO_CLASS, declared in QEL_IMAGE_IO_HEADER), and, when the build
// names one (QEL_GEOMETRY_CHECK), a check of the header's geometry before
// ITK reads it.

#include "qelImageFormatModule.h"

#include QEL_IMAGE_IO_HEADER

#ifdef QEL_GEOMETRY_CHECK
#include "qelImageHeaderCheck.h"

namespace
{

/** \brief The format's IO, which refuses a header whose geometry the check
 *  finds unusable before ITK derives an origin, spacing and
 *  direction from it. Its class name stays ITK's, which messages
 *  listing the formats show. */
class CheckedImageIO : public itk::QEL_IMAGE_IO_CLASS
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(CheckedImageIO);
  using Self = CheckedImageIO;
  using Pointer = itk::SmartPointer<Self>;
  itkFactorylessNewMacro(Self);

  void
  ReadImageInformation() override
  {
    const std::string error = qel::QEL_GEOMETRY_CHECK(this->GetFileName());
    if (!error.empty())
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, error, ITK_LOCATION);
    }
    itk::QEL_IMAGE_IO_CLASS::ReadImageInformation();
  }

protected:
  CheckedImageIO() = default;
  ~CheckedImageIO() override = default;
};

} // namespace

void
qelNewImageIO(itk::ImageIOBase::Pointer & io)
{
  io = CheckedImageIO::New().GetPointer();
}

#else

void
qelNewImageIO(itk::ImageIOBase::Pointer & io)
{
  io = itk::QEL_IMAGE_IO_CLASS::New().GetPointer();
}

#endif
