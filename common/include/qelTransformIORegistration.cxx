#include "qelImageIORegistration.h"

#include "qelImageFormatModule.h"
#include "qelImageFormatModules.h"
#include "qelModules.h"

#include <itkCreateObjectFunction.h>
#include <itkMatlabTransformIOFactory.h>
#include <itkTransformIOBase.h>
#include <itkTxtTransformIOFactory.h>
#include <itkVersion.h>
#include <itksys/SystemTools.hxx>

#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace qel
{
namespace
{

// The HDF5 transform format's module, loaded on the first call.
void *
hdf5Module()
{
  static std::once_flag once;
  static void *         module = nullptr;
  std::call_once(once, [] { module = OpenModule(QEL_TRANSFORM_HDF5_MODULE); });
  return module;
}

// A new IO of the HDF5 transform format, in the precision of the pointer given.
void
newHDF5TransformIO(itk::TransformIOBaseTemplate<float>::Pointer & io)
{
  QEL_MODULE_FUNCTION(hdf5Module(), QEL_TRANSFORM_HDF5_MODULE, qelNewTransformIOFloat)(io);
}
void
newHDF5TransformIO(itk::TransformIOBaseTemplate<double>::Pointer & io)
{
  QEL_MODULE_FUNCTION(hdf5Module(), QEL_TRANSFORM_HDF5_MODULE, qelNewTransformIODouble)(io);
}

/** Whether a file carries the HDF5 signature where the HDF5 library looks
 *  for it: at its start or at a power of two from 512 bytes on (a user block
 *  before the data). A file that cannot be opened carries none. */
bool
hasHDF5Signature(const char * fileName)
{
  static const char signature[8] = { '\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n' };
  std::ifstream     file(fileName, std::ios::binary);
  if (!file)
  {
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  for (std::streamoff offset = 0; offset >= 0 && offset + 8 <= size; offset = offset == 0 ? 512 : 2 * offset)
  {
    std::array<char, 8> bytes{};
    file.seekg(offset);
    if (!file.read(bytes.data(), 8))
    {
      return false;
    }
    if (std::memcmp(bytes.data(), signature, 8) == 0)
    {
      return true;
    }
  }
  return false;
}

/** The extensions under which the HDF5 transform format writes. */
bool
hasHDF5Extension(const char * fileName)
{
  static const char * const extensions[] = { ".hdf", ".h4", ".hdf4", ".h5", ".hdf5", ".he4", ".he5", ".hd5" };
  const std::string         extension = itksys::SystemTools::GetFilenameLastExtension(fileName);
  for (const char * known : extensions)
  {
    if (extension == known)
    {
      return true;
    }
  }
  return false;
}

/** \brief Stands for the HDF5 transform format among the registered formats:
 *  answers for files that are plainly not HDF5 by itself, and hands every
 *  other question, and the reading and writing, to the format's own IO,
 *  whose library it loads then. */
template<typename TParametersValueType>
class DeferredHDF5TransformIO : public itk::TransformIOBaseTemplate<TParametersValueType>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(DeferredHDF5TransformIO);
  using Self = DeferredHDF5TransformIO;
  using Superclass = itk::TransformIOBaseTemplate<TParametersValueType>;
  using Pointer = itk::SmartPointer<Self>;
  itkFactorylessNewMacro(Self);

  /** The format's own class name, which messages listing the formats show. */
  const char *
  GetNameOfClass() const override
  {
    return "HDF5TransformIOTemplate";
  }

  bool
  CanReadFile(const char * fileName) override
  {
    return hasHDF5Signature(fileName) && this->Real()->CanReadFile(fileName);
  }

  bool
  CanWriteFile(const char * fileName) override
  {
    return hasHDF5Extension(fileName) && this->Real()->CanWriteFile(fileName);
  }

  void
  Read() override
  {
    Superclass * real = this->Real();
    real->SetFileName(this->GetFileName());
    real->GetReadTransformList().clear();
    real->Read();
    this->GetReadTransformList() = real->GetReadTransformList();
  }

  void
  Write() override
  {
    Superclass * real = this->Real();
    real->SetFileName(this->GetFileName());
    real->SetAppendMode(this->GetAppendMode());
    real->SetUseCompression(this->GetUseCompression());
    real->SetTransformList(this->GetWriteTransformList());
    real->Write();
  }

protected:
  DeferredHDF5TransformIO() = default;
  ~DeferredHDF5TransformIO() override = default;

private:
  Superclass *
  Real()
  {
    if (!m_Real)
    {
      newHDF5TransformIO(m_Real);
    }
    return m_Real;
  }

  typename Superclass::Pointer m_Real;
};

/** \brief Registers the HDF5 transform format, in single and double
 *  precision, without loading its library. */
class DeferredHDF5TransformIOFactory : public itk::ObjectFactoryBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(DeferredHDF5TransformIOFactory);
  using Self = DeferredHDF5TransformIOFactory;
  using Pointer = itk::SmartPointer<Self>;
  itkTypeMacro(DeferredHDF5TransformIOFactory, ObjectFactoryBase);
  itkFactorylessNewMacro(Self);

  const char *
  GetITKSourceVersion() const override
  {
    return ITK_SOURCE_VERSION;
  }
  const char *
  GetDescription() const override
  {
    return "HDF5 transform IO (loaded when first used)";
  }

protected:
  DeferredHDF5TransformIOFactory()
  {
    // The class names ITK's own HDF5 factory registers.
    this->RegisterOverride("itkTransformIOBaseTemplate", "itkHDF5TransformIOTemplate", "HD5 Transform float IO", true,
                           itk::CreateObjectFunction<DeferredHDF5TransformIO<float>>::New());
    this->RegisterOverride("itkTransformIOBaseTemplate", "itkHDF5TransformIOTemplate", "HD5 Transform double IO", true,
                           itk::CreateObjectFunction<DeferredHDF5TransformIO<double>>::New());
  }
  ~DeferredHDF5TransformIOFactory() override = default;
};

} // namespace

void
RegisterTransformIOFactories()
{
  static std::once_flag once;
  std::call_once(once,
                 []
                 {
                   itk::MatlabTransformIOFactory::RegisterOneFactory();
                   itk::ObjectFactoryBase::RegisterFactory(DeferredHDF5TransformIOFactory::New());
                   itk::TxtTransformIOFactory::RegisterOneFactory();
                 });
}

} // namespace qel
