/*
 * Gathers the values of one or more images as channels over a single voxel grid and writes them
 * into samples as whole numbers. The readers fill a FeatureChannels object first; ResampleSamples
 * then looks up each sample's voxel in it. Channels are raw pointers into the image buffers, so
 * the object also holds a reference to each image it takes. Read errors are reported on the error
 * stream and returned as false rather than thrown.
 */
#include "qelMapResampling.h"

#include "qelImageIORegistration.h"
#include "qelReadImage.h"

#include <itkImageFileReader.h>

#include <cmath>
#include <iostream>

namespace qel
{

bool
FeatureChannels::AddImage(const ImageType * image)
{
  // The buffered region is the one the buffer pointer starts at, so its size gives the right row
  // and slice steps for lookups.
  const auto & size = image->GetBufferedRegion().GetSize();
  // The first image fixes the grid. The stride is not set here: lookups rely on the initial 1, one
  // float per voxel.
  if (m_Data.empty())
  {
    for (unsigned int i = 0; i < 3; ++i)
    {
      m_Size[i] = size[i];
    }
  }
  else if (size[0] != m_Size[0] || size[1] != m_Size[1] || size[2] != m_Size[2])
  {
    return false;
  }
  m_Data.push_back(image->GetBufferPointer());
  m_Images.push_back(const_cast<ImageType *>(image));
  return true;
}

void
FeatureChannels::SetVectorImage(const VectorImageType * image)
{
  const auto & size = image->GetBufferedRegion().GetSize();
  for (unsigned int i = 0; i < 3; ++i)
  {
    m_Size[i] = size[i];
  }
  m_Stride = image->GetNumberOfComponentsPerPixel();
  m_Data.clear();
  // Components are interleaved by voxel, so channels start one float apart and step by the
  // component count: with 3 components, channel 1 of voxel 5 is float 1 + 5 * 3 = 16.
  for (size_t k = 0; k < m_Stride; ++k)
  {
    m_Data.push_back(image->GetBufferPointer() + k);
  }
  m_Images.assign(1, const_cast<VectorImageType *>(image));
}

void
FeatureChannels::Set4DImage(const Image4DType * image)
{
  const auto & size = image->GetBufferedRegion().GetSize();
  // Volumes lie one after another: for a 10 x 10 x 5 x 3 image a volume has 500 voxels and channel
  // 2 starts at float 1000.
  const size_t volume = size[0] * size[1] * size[2];
  for (unsigned int i = 0; i < 3; ++i)
  {
    m_Size[i] = size[i];
  }
  m_Stride = 1;
  m_Data.clear();
  for (size_t k = 0; k < size[3]; ++k)
  {
    m_Data.push_back(image->GetBufferPointer() + k * volume);
  }
  m_Images.assign(1, const_cast<Image4DType *>(image));
}

bool
ReadFeatureImage(const std::string & fileName, FeatureChannels & channels)
{
  RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<FeatureChannels::VectorImageType>::New();
  reader->SetFileName(fileName);
  SelectImageIOForReading(reader.GetPointer());
  try
  {
    // Reads the header alone, so the layout can be judged before pixels are loaded through a 3-D
    // reader.
    reader->UpdateOutputInformation();
    const unsigned int dimension = reader->GetImageIO()->GetNumberOfDimensions();
    const unsigned int components = reader->GetImageIO()->GetNumberOfComponents();
    if (dimension == 4 && components == 1)
    {
      channels.Set4DImage(ReadImage<FeatureChannels::Image4DType>(fileName));
    }
    else if (dimension <= 3)
    {
      reader->Update();
      channels.SetVectorImage(reader->GetOutput());
    }
    else
    {
      std::cerr << "failed to read input image: " << fileName << std::endl
                << "A single image must be 3-D, or 4-D with one value per voxel; this one has " << dimension
                << " dimensions and " << components << " values per voxel." << std::endl;
      return false;
    }
  }
  catch (const itk::ExceptionObject &)
  {
    std::cerr << "failed to read input image: " << fileName << std::endl;
    return false;
  }
  std::cout << "Operating on a 4D image with " << channels.NumberOfChannels() << " components" << std::endl;
  return true;
}

bool
ReadFeatureImages(const std::vector<std::string> & fileNames, FeatureChannels & channels)
{
  std::cout << "reading input images" << std::endl;
  for (size_t k = 0; k < fileNames.size(); ++k)
  {
    const std::string & fileName = fileNames[k];
    std::cout << fileName << std::endl;
    FeatureChannels::ImageType::Pointer image;
    try
    {
      image = ReadImage<FeatureChannels::ImageType>(fileName);
    }
    catch (const itk::ExceptionObject &)
    {
      std::cerr << "failed to read input image: " << fileName << std::endl;
      return false;
    }
    // The channels keep their own reference, so the buffer outlives the local pointer. After a
    // mismatch the images added earlier remain.
    if (!channels.AddImage(image))
    {
      std::cerr << "All images must be same size.. image " << k + 1 << " doesn't match image 1" << std::endl;
      return false;
    }
  }
  return true;
}

size_t
ResampleSamples(const FeatureChannels & channels, std::vector<SamplePrototype> & samples)
{
  const size_t    n = channels.NumberOfChannels();
  const long long sx = static_cast<long long>(channels.Size()[0]);
  const long long sy = static_cast<long long>(channels.Size()[1]);
  const long long sz = static_cast<long long>(channels.Size()[2]);
  for (size_t i = 0; i < samples.size(); ++i)
  {
    SamplePrototype & s = samples[i];
    const long long   x = s.index[0], y = s.index[1], z = s.index[2];
    // Checked before the sample is touched, since the lookup has no bounds check. With no channels
    // read the grid is 0 x 0 x 0, so the first sample already stops the loop and 0 is returned.
    if (x < 0 || x >= sx || y < 0 || y >= sy || z < 0 || z >= sz)
    {
      return i;
    }
    // The values are replaced in the room the old ones leave, where it
    // suffices.
    s.values.resize(n);
    for (size_t k = 0; k < n; ++k)
    {
      // Whole part in floating point: no integer conversion to overflow; the
      // added zero turns -0 (from -0.4, say) into 0.
      s.values[k] = std::trunc(channels.Value(k, x, y, z)) + 0.0f;
    }
  }
  return samples.size();
}

} // namespace qel
