/*
 * Reads a tensor volume in two stages, header first and voxels second, so that a file of another
 * component type is turned away before its voxels are loaded.
 */
#include "qelTensorImageReader.h"

#include "qelImageIORegistration.h"

#include <itkImageFileReader.h>

#include <iostream>

namespace qel
{

FloatTensorImageType::Pointer
ReadFloatTensorImage(const std::string & fileName)
{
  auto reader = itk::ImageFileReader<FloatTensorImageType>::New();
  reader->SetFileName(fileName);
  try
  {
    SelectImageIOForReading(reader.GetPointer());
    reader->UpdateOutputInformation();
    if (reader->GetImageIO()->GetComponentType() != itk::IOComponentEnum::FLOAT)
    {
      std::cerr << "File component type does not match expected type FLOAT." << std::endl;
      std::cerr << "Use qelCastSymMatToFloat to change the type of the components." << std::endl;
      return nullptr;
    }
    reader->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Failed to read from file " << fileName << std::endl;
    std::cerr << "Exception error message is : " << e << std::endl;
    return nullptr;
  }
  FloatTensorImageType::Pointer image = reader->GetOutput();
  // Cuts the image from the reader, which goes away on return, so that a later update of the image
  // does not reach back to it.
  image->DisconnectPipeline();
  return image;
}

} // namespace qel
