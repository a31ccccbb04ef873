/*
 * Reads an image's header, without its pixels, and reports the pixel type, component type,
 * component count and dimension along with the IO object that read them. The member and the free
 * GetImageType functions share one probe and differ in how a failure reaches the caller: the
 * member lets the ITK exception through, while the free ones turn it into a result of true.
 * ComponentTypeCode stands apart from the probe and maps a component type to a small integer.
 */
#include "qelInstantiator.h"

#include <itkImage.h>
#include <itkImageFileReader.h>

#include <iostream>

namespace
{

struct ProbeResult
{
  itk::IOPixelEnum          PixelType;
  itk::IOComponentEnum      ComponentType;
  unsigned int              NumberOfComponents;
  itk::ImageIOBase::Pointer ImageIO;
  unsigned int              Dimension;
};

// Reads only the header of fileName. A failure prints the exception in the
// probe's own words and lets it propagate.
ProbeResult
probeHeader(const std::string & fileName)
{
  // Must come before the IO is selected, because the selection walks the registered factories and
  // would find none of the project's formats.
  qel::RegisterImageIOFactories();
  // The reader's pixel type does not matter: no pixel data is read.
  using ReaderType = itk::ImageFileReader<itk::Image<unsigned char, 2>>;
  auto reader = ReaderType::New();
  reader->SetFileName(fileName);
  try
  {
    qel::SelectImageIOForReading(reader.GetPointer());
    reader->UpdateOutputInformation();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ExceptionObject caught!" << std::endl;
    std::cout << e << std::endl;
    throw;
  }
  // The local reader is released on return; the smart pointer in the result is what keeps the IO
  // alive for the caller.
  itk::ImageIOBase * io = reader->GetImageIO();
  return ProbeResult{ io->GetPixelType(), io->GetComponentType(), io->GetNumberOfComponents(), io,
                      io->GetNumberOfDimensions() };
}

} // namespace

namespace qel
{

Instantiator::ImageTypeInfos
Instantiator::GetImageType(const std::string & fileName)
{
  const ProbeResult probe = probeHeader(fileName);
  ImageTypeInfos    infos;
  infos.PixelType = probe.PixelType;
  infos.ComponentType = probe.ComponentType;
  infos.NumberOfComponents = probe.NumberOfComponents;
  infos.ImageIO = probe.ImageIO;
  infos.Dimension = probe.Dimension;
  infos.ImageFileName = fileName;
  return infos;
}

int
ComponentTypeCode(itk::IOComponentEnum c)
{
  using C = itk::IOComponentEnum;
  switch (c)
  {
    case C::UCHAR:
      return 1;
    case C::CHAR:
      return 2;
    case C::USHORT:
      return 3;
    case C::SHORT:
      return 4;
    case C::UINT:
      return 5;
    case C::INT:
      return 6;
    // ULONG and ULONGLONG both give 7, so the code alone cannot tell them apart.
    case C::ULONG:
    case C::ULONGLONG:
      return 7;
    case C::LONG:
    case C::LONGLONG:
      return 8;
    case C::FLOAT:
      return 9;
    case C::DOUBLE:
      return 10;
    default:
      return 0;
  }
}

} // namespace qel

// Returns true on failure and false on success. After a failure the outputs are unchanged, since
// the probe throws before the first assignment.
bool
GetImageType(std::string fileName, itk::IOPixelEnum & pixelType, itk::IOComponentEnum & componentType,
             unsigned int & numberOfComponents, itk::ImageIOBase::Pointer & imageIO, unsigned int & dimension)
{
  try
  {
    const ProbeResult probe = probeHeader(fileName);
    pixelType = probe.PixelType;
    componentType = probe.ComponentType;
    numberOfComponents = probe.NumberOfComponents;
    imageIO = probe.ImageIO;
    dimension = probe.Dimension;
    return false;
  }
  catch (const itk::ExceptionObject &)
  {
    return true;
  }
}

bool
GetImageType(std::string fileName, itk::IOPixelEnum & pixelType, itk::IOComponentEnum & componentType,
             itk::ImageIOBase::Pointer & imageIO, unsigned int & dimension)
{
  unsigned int numberOfComponents = 0;
  return GetImageType(fileName, pixelType, componentType, numberOfComponents, imageIO, dimension);
}
