// Gives the samples of a training-data map new feature values: the values of
// N images at each sample's voxel, truncated toward zero. The images are N
// 3-D images of one size, or a single image whose components (or whose
// volumes along a fourth axis) are the N images.

#include "qelImageIORegistration.h"
#include "qelReadImage.h"
#include "qelTrainingData.h"

#include <itkImageFileReader.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using ImageType = itk::Image<float, 3>;
using VectorImageType = itk::VectorImage<float, 3>;
using Image4DType = itk::Image<float, 4>;

/** \brief The N images as N channels over one voxel grid: channel k of voxel v
 *  is `data[k][v * stride]`. The images themselves are kept alive here. */
struct Channels
{
  size_t                                size[3] = { 0, 0, 0 };
  std::vector<const float *>            data;
  size_t                                stride = 1;
  std::vector<itk::DataObject::Pointer> images;
};

void
printUsage(const char * program)
{
  std::cout << "usage: " << program << " inmapfile outmapfile image1 [image2...]" << std::endl
            << "  uses coordinates from inmapfile to sample data from image1,2,..." << std::endl
            << "  and writes on a N-dimensional map file to outmapfile." << std::endl
            << "  All images must have the same dimensionality. " << std::endl
            << "  Will also handle a *single* 4D image and will treat as a list of 3D images. " << std::endl;
}

void
setSize(Channels & channels, const itk::ImageRegion<3> & region)
{
  for (unsigned int i = 0; i < 3; ++i)
  {
    channels.size[i] = region.GetSize(i);
  }
}

// One image argument: its components, or the volumes along its fourth axis
// when it has one value per voxel. Anything else would lose volumes without a
// word, so it is refused.
bool
readSingleImage(const std::string & fileName, Channels & channels)
{
  qel::RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<VectorImageType>::New();
  reader->SetFileName(fileName);
  qel::SelectImageIOForReading(reader.GetPointer());
  try
  {
    reader->UpdateOutputInformation();
    const unsigned int dimension = reader->GetImageIO()->GetNumberOfDimensions();
    const unsigned int components = reader->GetImageIO()->GetNumberOfComponents();
    if (dimension == 4 && components == 1)
    {
      const Image4DType::Pointer image = qel::ReadImage<Image4DType>(fileName);
      const auto &               size = image->GetBufferedRegion().GetSize();
      const size_t               volume = size[0] * size[1] * size[2];
      for (unsigned int i = 0; i < 3; ++i)
      {
        channels.size[i] = size[i];
      }
      for (size_t k = 0; k < size[3]; ++k)
      {
        channels.data.push_back(image->GetBufferPointer() + k * volume);
      }
      channels.images.push_back(image.GetPointer());
    }
    else if (dimension <= 3)
    {
      reader->Update();
      const VectorImageType::Pointer image = reader->GetOutput();
      setSize(channels, image->GetBufferedRegion());
      channels.stride = image->GetNumberOfComponentsPerPixel();
      for (size_t k = 0; k < channels.stride; ++k)
      {
        channels.data.push_back(image->GetBufferPointer() + k);
      }
      channels.images.push_back(image.GetPointer());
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
  std::cout << "Operating on a 4D image with " << channels.data.size() << " components" << std::endl;
  return true;
}

bool
readImageList(int count, char * names[], Channels & channels)
{
  std::cout << "reading input images" << std::endl;
  for (int k = 0; k < count; ++k)
  {
    const std::string fileName = names[k];
    std::cout << fileName << std::endl;
    ImageType::Pointer image;
    try
    {
      image = qel::ReadImage<ImageType>(fileName);
    }
    catch (const itk::ExceptionObject &)
    {
      std::cerr << "failed to read input image: " << fileName << std::endl;
      return false;
    }
    const auto & region = image->GetBufferedRegion();
    if (k == 0)
    {
      setSize(channels, region);
    }
    else if (region.GetSize(0) != channels.size[0] || region.GetSize(1) != channels.size[1] ||
             region.GetSize(2) != channels.size[2])
    {
      std::cerr << "All images must be same size.. image " << k + 1 << " doesn't match image 1" << std::endl;
      return false;
    }
    channels.data.push_back(image->GetBufferPointer());
    channels.images.push_back(image.GetPointer());
  }
  return true;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (argc < 4)
  {
    printUsage(argv[0]);
    return 1;
  }
  const std::string inMap = argv[1];
  const std::string outMap = argv[2];

  Channels   channels;
  const bool imagesRead = argc == 4 ? readSingleImage(argv[3], channels) : readImageList(argc - 3, argv + 3, channels);
  if (!imagesRead)
  {
    return 1;
  }
  const size_t n = channels.data.size();

  std::cout << "reading input map from " << inMap << std::endl;
  TrainingData input;
  if (!input.read(inMap))
  {
    std::cerr << "error reading input map file: " << inMap << std::endl;
    return 1;
  }
  std::cerr << "making " << n << "D map file" << std::endl;

  const long long sx = static_cast<long long>(channels.size[0]);
  const long long sy = static_cast<long long>(channels.size[1]);
  const long long sz = static_cast<long long>(channels.size[2]);
  // The output samples take over the input's: label and index stay, the
  // values are replaced (in the room the old ones leave, where it suffices).
  TrainingData output;
  output.prototypes = std::move(input.prototypes);
  for (size_t i = 0; i < output.prototypes.size(); ++i)
  {
    SamplePrototype & s = output.prototypes[i];
    const long long   x = s.index[0], y = s.index[1], z = s.index[2];
    if (x < 0 || x >= sx || y < 0 || y >= sy || z < 0 || z >= sz)
    {
      std::cerr << "coordinate " << x << "," << y << "," << z << " outside of image " << sx << "," << sy << "," << sz
                << " in mapfile, prototype #" << i + 1 << std::endl
                << "maybe wrong image(s) for mapfile?" << std::endl;
      return 1;
    }
    s.values.resize(n);
    const size_t voxel = static_cast<size_t>(x + sx * (y + sy * z)) * channels.stride;
    for (size_t k = 0; k < n; ++k)
    {
      // Whole part in floating point: no integer conversion to overflow; the
      // added zero turns -0 (from -0.4, say) into 0.
      s.values[k] = std::trunc(channels.data[k][voxel]) + 0.0f;
    }
  }

  std::cout << "writing output to " << outMap << std::endl;
  return output.writeOrReport(outMap) ? 0 : 1;
}
