#ifndef qelTestUtils_h
#define qelTestUtils_h

#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkImageRegionIterator.h>
#include <itkVectorImage.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace qel
{
namespace testing
{

/** A fresh directory under the system's temporary directory, removed with the object. */
class TemporaryDirectory
{
public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &
  operator=(const TemporaryDirectory &) = delete;

  std::string
  File(const std::string & name) const
  {
    return (m_Path / name).string();
  }
  const std::filesystem::path &
  Path() const
  {
    return m_Path;
  }

private:
  std::filesystem::path m_Path;
};

/** The whole content of a file; empty when it cannot be read. */
std::string
ReadFile(const std::string & fileName);

/** Replaces a file by `text`. */
void
WriteFile(const std::string & fileName, const std::string & text);

/** Collects what is written to std::cout while it lives. */
class CoutCapture
{
public:
  CoutCapture()
    : m_Saved(std::cout.rdbuf(m_Buffer.rdbuf()))
  {
  }
  ~CoutCapture()
  {
    std::cout.rdbuf(m_Saved);
  }
  CoutCapture(const CoutCapture &) = delete;
  CoutCapture &
  operator=(const CoutCapture &) = delete;

  /** Everything written since the last call. */
  std::string
  Take()
  {
    std::string text = m_Buffer.str();
    m_Buffer.str(std::string());
    return text;
  }

private:
  std::ostringstream m_Buffer;
  std::streambuf *   m_Saved;
};

/** The description of the ITK exception that `f` raises, or
 *  "(no exception)". */
std::string
ExceptionDescription(const std::function<void()> & f);

/** A tensor from its six components xx, xy, xz, yy, yz, zz. */
template<class TTensor>
TTensor
MakeTensor(double xx, double xy, double xz, double yy, double yz, double zz)
{
  using T = typename TTensor::ValueType;
  TTensor t;
  t[0] = static_cast<T>(xx);
  t[1] = static_cast<T>(xy);
  t[2] = static_cast<T>(xz);
  t[3] = static_cast<T>(yy);
  t[4] = static_cast<T>(yz);
  t[5] = static_cast<T>(zz);
  return t;
}

/** A 3-D image of the given size, spacing 1, origin 0, filled by f(index). */
template<class TImage, class F>
typename TImage::Pointer
MakeImage(const typename TImage::SizeType & size, F && f)
{
  auto image = TImage::New();
  image->SetRegions(typename TImage::RegionType(size));
  image->Allocate();
  itk::ImageRegionIterator<TImage> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    it.Set(f(it.GetIndex()));
  }
  return image;
}

/** Writes a zero-filled vector image of `components` components per voxel,
 *  `size` voxels long on every axis, or as `sizes` gives. */
template<class TPixel, unsigned int VDimension>
void
WriteZeroVectorImage(const std::string & fileName, unsigned int components,
                     typename itk::VectorImage<TPixel, VDimension>::SizeType sizes = {})
{
  using ImageType = itk::VectorImage<TPixel, VDimension>;
  for (unsigned int d = 0; d < VDimension; ++d)
  {
    sizes[d] = sizes[d] == 0 ? 2 : sizes[d];
  }
  auto image = ImageType::New();
  image->SetRegions(sizes);
  image->SetNumberOfComponentsPerPixel(components);
  image->Allocate(true);
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetInput(image);
  writer->SetFileName(fileName);
  writer->Update();
}

} // namespace testing
} // namespace qel

#endif
