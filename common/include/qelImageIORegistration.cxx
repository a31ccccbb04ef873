#include "qelImageIORegistration.h"

#include "qelImageFormatModule.h"
#include "qelImageFormatModules.h"
#include "qelModules.h"

#include <itkCreateObjectFunction.h>
#include <itkObjectFactoryBase.h>
#include <itkVersion.h>

#include <mutex>
#include <string>

namespace qel
{
namespace
{

/** One image file format: the module that holds it and the class name of
 *  ITK's IO in it. */
struct ImageFormat
{
  const char * module; // file name, e.g. "libqelio_nrrd.so"
  const char * ioName; // e.g. "NrrdImageIO"
};

// The order in which every program registers the formats: NIfTI first.
const ImageFormat kFormats[] = {
  { QEL_NIFTI_MODULE, "NiftiImageIO" },   { QEL_NRRD_MODULE, "NrrdImageIO" },
  { QEL_GIPL_MODULE, "GiplImageIO" },     { QEL_HDF5_MODULE, "HDF5ImageIO" },
  { QEL_JPEG_MODULE, "JPEGImageIO" },     { QEL_GDCM_MODULE, "GDCMImageIO" },
  { QEL_BMP_MODULE, "BMPImageIO" },       { QEL_LSM_MODULE, "LSMImageIO" },
  { QEL_PNG_MODULE, "PNGImageIO" },       { QEL_TIFF_MODULE, "TIFFImageIO" },
  { QEL_VTK_MODULE, "VTKImageIO" },       { QEL_STIMULATE_MODULE, "StimulateImageIO" },
  { QEL_BIORAD_MODULE, "BioRadImageIO" }, { QEL_META_MODULE, "MetaImageIO" },
  { QEL_MRC_MODULE, "MRCImageIO" },       { QEL_GE4_MODULE, "GE4ImageIO" },
  { QEL_GE5_MODULE, "GE5ImageIO" },
};

/** \brief Stands in the list of factories for one format: creates the
 *  format's IO objects through its module, which it loads when the format is
 *  first asked for. */
class DeferredImageIOFactory : public itk::ObjectFactoryBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(DeferredImageIOFactory);
  using Self = DeferredImageIOFactory;
  using Pointer = itk::SmartPointer<Self>;
  itkTypeMacro(DeferredImageIOFactory, ObjectFactoryBase);

  static Pointer
  New(const ImageFormat & format)
  {
    Pointer p = new Self(format);
    p->UnRegister();
    return p;
  }

  const char *
  GetITKSourceVersion() const override
  {
    return ITK_SOURCE_VERSION;
  }
  const char *
  GetDescription() const override
  {
    return m_Description.c_str();
  }

  /** A new IO object of the format; loads the format's module on the first
   *  call. Raises ITK's exception when the module cannot be loaded. */
  itk::ImageIOBase::Pointer
  CreateImageIO()
  {
    std::call_once(m_Loaded,
                   [this]
                   {
                     void * module = OpenModule(m_Format.module);
                     m_NewImageIO = QEL_MODULE_FUNCTION(module, m_Format.module, qelNewImageIO);
                   });
    itk::ImageIOBase::Pointer io;
    m_NewImageIO(io);
    return io;
  }

private:
  /** Creates the format's IO for ITK's own search. */
  class CreateFunction : public itk::CreateObjectFunctionBase
  {
  public:
    using Pointer = itk::SmartPointer<CreateFunction>;
    static Pointer
    New(DeferredImageIOFactory * owner)
    {
      Pointer p = new CreateFunction;
      p->UnRegister();
      p->m_Owner = owner;
      return p;
    }
    itk::LightObject::Pointer
    CreateObject() override
    {
      return m_Owner->CreateImageIO().GetPointer();
    }

  private:
    DeferredImageIOFactory * m_Owner{ nullptr };
  };

  explicit DeferredImageIOFactory(const ImageFormat & format)
    : m_Format(format)
    , m_Description(std::string(format.ioName) + " (loaded when first used)")
  {
    const std::string subclass = std::string("itk") + format.ioName;
    this->RegisterOverride("itkImageIOBase", subclass.c_str(), m_Description.c_str(), true, CreateFunction::New(this));
  }
  ~DeferredImageIOFactory() override = default;

  const ImageFormat &      m_Format;
  const std::string        m_Description;
  std::once_flag           m_Loaded;
  decltype(&qelNewImageIO) m_NewImageIO{ nullptr };
};

} // namespace

void
RegisterImageIOFactories()
{
  static std::once_flag once;
  std::call_once(once,
                 []
                 {
                   for (const ImageFormat & format : kFormats)
                   {
                     itk::ObjectFactoryBase::RegisterFactory(DeferredImageIOFactory::New(format));
                   }
                 });
}

itk::ImageIOBase::Pointer
CreateImageIO(const std::string & fileName, itk::IOFileModeEnum mode)
{
  // The project registers only its own formats (ITK's automatic
  // registration is off); any other factory is left to ITK's search.
  for (itk::ObjectFactoryBase * factory : itk::ObjectFactoryBase::GetRegisteredFactories())
  {
    auto * deferred = dynamic_cast<DeferredImageIOFactory *>(factory);
    if (!deferred)
    {
      continue;
    }
    itk::ImageIOBase::Pointer io = deferred->CreateImageIO();
    if (io && (mode == itk::IOFileModeEnum::ReadMode ? io->CanReadFile(fileName.c_str())
                                                     : io->CanWriteFile(fileName.c_str())))
    {
      return io;
    }
  }
  return nullptr;
}

} // namespace qel
