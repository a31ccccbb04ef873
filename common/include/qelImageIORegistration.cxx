#include "qelImageIORegistration.h"

#include "qelImageIOLibraries.h"

#include <itkCreateObjectFunction.h>
#include <itkObjectFactoryBase.h>
#include <itkVersion.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace qel
{
namespace
{

/** One image file format: the toolkit library that holds it, the function
 *  that registers its factory there, and the names its factory gives. */
struct ImageFormat
{
  const char * libraryPath; // as found when the project was configured
  const char * factoryName; // e.g. "NrrdImageIOFactory"
  const char * ioName;      // e.g. "NrrdImageIO"
};

// The system's order: NIfTI first.
const ImageFormat kFormats[] = {
  { QEL_ITKIONIFTI_LIBRARY, "NiftiImageIOFactory", "NiftiImageIO" },
  { QEL_ITKIONRRD_LIBRARY, "NrrdImageIOFactory", "NrrdImageIO" },
  { QEL_ITKIOGIPL_LIBRARY, "GiplImageIOFactory", "GiplImageIO" },
  { QEL_ITKIOHDF5_LIBRARY, "HDF5ImageIOFactory", "HDF5ImageIO" },
  { QEL_ITKIOJPEG_LIBRARY, "JPEGImageIOFactory", "JPEGImageIO" },
  { QEL_ITKIOGDCM_LIBRARY, "GDCMImageIOFactory", "GDCMImageIO" },
  { QEL_ITKIOBMP_LIBRARY, "BMPImageIOFactory", "BMPImageIO" },
  { QEL_ITKIOLSM_LIBRARY, "LSMImageIOFactory", "LSMImageIO" },
  { QEL_ITKIOPNG_LIBRARY, "PNGImageIOFactory", "PNGImageIO" },
  { QEL_ITKIOTIFF_LIBRARY, "TIFFImageIOFactory", "TIFFImageIO" },
  { QEL_ITKIOVTK_LIBRARY, "VTKImageIOFactory", "VTKImageIO" },
  { QEL_ITKIOStimulate_LIBRARY, "StimulateImageIOFactory", "StimulateImageIO" },
  { QEL_ITKIOBioRad_LIBRARY, "BioRadImageIOFactory", "BioRadImageIO" },
  { QEL_ITKIOMeta_LIBRARY, "MetaImageIOFactory", "MetaImageIO" },
  { QEL_ITKIOMRC_LIBRARY, "MRCImageIOFactory", "MRCImageIO" },
  { QEL_ITKIOGE_LIBRARY, "GE4ImageIOFactory", "GE4ImageIO" },
  { QEL_ITKIOGE_LIBRARY, "GE5ImageIOFactory", "GE5ImageIO" },
};

// Factories and the global factory list change under this lock only.
std::mutex &
loadMutex()
{
  static std::mutex m;
  return m;
}

// The mangled name of the function itk::<factoryName>Register__Private(),
// which each format library exports to register its factory.
std::string
registerFunctionName(const std::string & factoryName)
{
  const std::string name = factoryName + "Register__Private";
  return "_ZN3itk" + std::to_string(name.size()) + name + "Ev";
}

/** \brief Stands in the list of factories for one format until the format is
 *  first asked for; then loads the format's library and creates its IO
 *  objects through the library's own factory, which is kept out of the list
 *  so that the order of the formats stays the system's. */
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

  /** A new IO object of the format; loads the format on the first call.
   *  Raises the toolkit's exception when the library cannot be loaded. */
  itk::ImageIOBase::Pointer
  CreateImageIO()
  {
    itk::ObjectFactoryBase * real = this->RealFactory();
    for (const itk::LightObject::Pointer & object : CreateAllFromFactory(real, "itkImageIOBase"))
    {
      if (auto * io = dynamic_cast<itk::ImageIOBase *>(object.GetPointer()))
      {
        return io;
      }
    }
    itkExceptionMacro("The image format library " << m_Format.libraryPath << " gives no " << m_Format.ioName);
  }

private:
  /** Creates the format's IO for the toolkit's own search. */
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

  itk::ObjectFactoryBase *
  RealFactory()
  {
    std::lock_guard<std::mutex> lock(loadMutex());
    if (!m_Real)
    {
      m_Real = LoadFormat();
    }
    return m_Real;
  }

  itk::ObjectFactoryBase *
  LoadFormat() const
  {
    return LoadFactoryLibrary(m_Format.libraryPath, m_Format.factoryName);
  }

  const ImageFormat &      m_Format;
  const std::string        m_Description;
  itk::ObjectFactoryBase * m_Real{ nullptr };
};

} // namespace

namespace
{
/** Reaches the protected creation members of any factory: a pointer to a
 *  member named through a class derived from ObjectFactoryBase may be applied
 *  to every factory. */
struct FactoryAccess : itk::ObjectFactoryBase
{
  static std::list<itk::LightObject::Pointer>
  CreateAll(itk::ObjectFactoryBase * factory, const char * className)
  {
    auto create = &FactoryAccess::CreateAllObject;
    return (factory->*create)(className);
  }
};
} // namespace

std::list<itk::LightObject::Pointer>
CreateAllFromFactory(itk::ObjectFactoryBase * factory, const char * className)
{
  return FactoryAccess::CreateAll(factory, className);
}

itk::ObjectFactoryBase *
LoadFactoryLibrary(const char * libraryPath, const char * factoryName)
{
  void * library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (!library)
  {
    // The library moved since the project was configured: the dynamic
    // loader's own search by file name.
    const std::string path = libraryPath;
    library = dlopen(path.substr(path.rfind('/') + 1).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!library)
  {
    itkGenericExceptionMacro("Could not load the toolkit library " << libraryPath << ": " << dlerror());
  }
  using RegisterFunction = void (*)();
  const std::string symbol = registerFunctionName(factoryName);
  auto              registerFactory = reinterpret_cast<RegisterFunction>(dlsym(library, symbol.c_str()));
  if (!registerFactory)
  {
    itkGenericExceptionMacro("The toolkit library " << libraryPath << " has no " << symbol);
  }

  // Lets the library register its factory, takes the factory and removes it
  // from the list again (unless someone had registered it before).
  const std::list<itk::ObjectFactoryBase *> before = itk::ObjectFactoryBase::GetRegisteredFactories();
  registerFactory();
  for (itk::ObjectFactoryBase * factory : itk::ObjectFactoryBase::GetRegisteredFactories())
  {
    if (std::string(factory->GetNameOfClass()) != factoryName)
    {
      continue;
    }
    // Kept for the life of the process (deliberately never released).
    factory->Register();
    if (std::find(before.begin(), before.end(), factory) == before.end())
    {
      itk::ObjectFactoryBase::UnRegisterFactory(factory);
    }
    return factory;
  }
  itkGenericExceptionMacro("The toolkit library " << libraryPath << " registered no " << factoryName);
}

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
  const auto fits = [&](itk::ImageIOBase * io)
  {
    return io && (mode == itk::IOFileModeEnum::ReadMode ? io->CanReadFile(fileName.c_str())
                                                        : io->CanWriteFile(fileName.c_str()));
  };
  for (itk::ObjectFactoryBase * factory : itk::ObjectFactoryBase::GetRegisteredFactories())
  {
    if (auto * deferred = dynamic_cast<DeferredImageIOFactory *>(factory))
    {
      itk::ImageIOBase::Pointer io = deferred->CreateImageIO();
      if (fits(io))
      {
        return io;
      }
      continue;
    }
    std::list<itk::LightObject::Pointer> objects;
    {
      std::lock_guard<std::mutex> lock(loadMutex());
      objects = CreateAllFromFactory(factory, "itkImageIOBase");
    }
    for (const itk::LightObject::Pointer & object : objects)
    {
      auto * io = dynamic_cast<itk::ImageIOBase *>(object.GetPointer());
      if (fits(io))
      {
        return io;
      }
    }
  }
  return nullptr;
}

} // namespace qel
