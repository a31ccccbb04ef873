#ifndef qelVectorImageUtils_h
#define qelVectorImageUtils_h

#include "qelFileName.h"
#include "qelWriteImage.h"

#include <itkImage.h>
#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkMacro.h>
#include <itkVectorImage.h>

#include <cstdio>
#include <string>
#include <vector>

/** \file
 *  Moves data between a vector image (one pixel component per volume of a
 *  series) and scalar images: one component out, one component in, every
 *  component to a file of its own, and a four-dimensional scalar image (volumes
 *  along the last axis) into the vector layout. */

namespace qel
{

/** \brief A new scalar image holding component `index` of `image`, on the same
 *  grid. The vector image must be buffered over its largest possible region. */
template<class T, unsigned int VDimension>
typename itk::Image<T, VDimension>::Pointer
ExtractComponentOfVectorImage(const itk::VectorImage<T, VDimension> * image, int index)
{
  if (index < 0 || static_cast<unsigned int>(index) >= image->GetNumberOfComponentsPerPixel())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "ExtractComponentOfVectorImage: the image id to extract is invalid",
                               "");
  }
  using ScalarImageType = itk::Image<T, VDimension>;
  auto component = ScalarImageType::New();
  component->CopyInformation(image);
  component->SetRegions(image->GetLargestPossibleRegion());
  component->SetOrigin(image->GetOrigin());
  component->SetSpacing(image->GetSpacing());
  component->SetDirection(image->GetDirection());
  component->Allocate();

  const auto                                                     region = image->GetLargestPossibleRegion();
  itk::ImageRegionConstIterator<itk::VectorImage<T, VDimension>> in(image, region);
  itk::ImageRegionIterator<ScalarImageType>                      out(component, region);
  for (; !in.IsAtEnd(); ++in, ++out)
  {
    out.Set(in.Get()[index]);
  }
  return component;
}

/** \brief Copies `component` into pixel component `index` of `image`, leaving
 *  the other components as they are. The scalar image must lie within the
 *  vector image's buffered region. */
template<class T, unsigned int VDimension>
void
SetComponentOfVectorImage(itk::VectorImage<T, VDimension> * image, unsigned int index,
                          const itk::Image<T, VDimension> * component)
{
  if (index >= image->GetNumberOfComponentsPerPixel())
  {
    // Only the file field carries the text, as callers of this library expect.
    throw itk::ExceptionObject("SetComponentOfVectorImage: The image id to set is invalid.");
  }
  const unsigned int                                       components = image->GetNumberOfComponentsPerPixel();
  T * const                                                buffer = image->GetBufferPointer();
  itk::ImageRegionConstIterator<itk::Image<T, VDimension>> it(component, component->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    buffer[image->ComputeOffset(it.GetIndex()) * components + index] = it.Get();
  }
}

/** The name of component file `index` of a series written under `baseName`:
 *  "_%04d" of the index after the base name, the extension "nhdr" replaced by
 *  "nrrd". */
inline std::string
ComponentFileName(const std::string & baseName, unsigned int index)
{
  FileName name(baseName);
  if (name.getExtension() == "nhdr")
  {
    name.setExtension("nrrd");
  }
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), "_%04u", index);
  return name.getCompleteFilePath_WithSufix(suffix);
}

/** \brief Writes every component of `image` to a scalar image file of its own,
 *  named by `ComponentFileName`, and appends each name written to
 *  `fileNames`. The format follows from the extension. Each file is written
 *  all or nothing (`WriteImage`); after a failure the files written before
 *  stay on disk and listed.
 *
 *  The component images carry no metadata, so every NRRD file written has the
 *  same header length (the line skip of a compressed diffusion header relies
 *  on it). */
template<class T, unsigned int VDimension>
void
WriteAllComponentsOfVectorImage(const itk::VectorImage<T, VDimension> * image, const std::string & baseName,
                                std::vector<std::string> & fileNames, bool compress)
{
  for (unsigned int i = 0; i < image->GetNumberOfComponentsPerPixel(); ++i)
  {
    const std::string fileName = ComponentFileName(baseName, i);
    WriteImage(ExtractComponentOfVectorImage<T, VDimension>(image, static_cast<int>(i)).GetPointer(), fileName,
               compress);
    fileNames.push_back(fileName);
  }
}

/** \brief Turns a scalar image whose last axis runs over volumes into a vector
 *  image of one dimension less: component c of voxel (i, j, k) is the input
 *  value at (i, j, k, c). Spacing, origin and direction keep their first
 *  VInputDimension-1 entries. The input must start at index 0 and be buffered
 *  whole. */
template<class T, unsigned int VInputDimension>
typename itk::VectorImage<T, VInputDimension - 1>::Pointer
ConvertNDToVectorImage(const itk::Image<T, VInputDimension> * input)
{
  constexpr unsigned int Dimension = VInputDimension - 1;
  using VectorImageType = itk::VectorImage<T, Dimension>;

  const auto                              inputSize = input->GetLargestPossibleRegion().GetSize();
  typename VectorImageType::SizeType      size;
  typename VectorImageType::SpacingType   spacing;
  typename VectorImageType::PointType     origin;
  typename VectorImageType::DirectionType direction;
  for (unsigned int r = 0; r < Dimension; ++r)
  {
    size[r] = inputSize[r];
    spacing[r] = input->GetSpacing()[r];
    origin[r] = input->GetOrigin()[r];
    for (unsigned int c = 0; c < Dimension; ++c)
    {
      direction[r][c] = input->GetDirection()[r][c];
    }
  }
  const unsigned int components = static_cast<unsigned int>(inputSize[Dimension]);

  auto output = VectorImageType::New();
  output->SetRegions(typename VectorImageType::RegionType(size));
  output->SetSpacing(spacing);
  output->SetOrigin(origin);
  output->SetDirection(direction);
  output->SetNumberOfComponentsPerPixel(components);
  output->Allocate();

  // Volume c of the input is the c-th block of `voxels` values; the output
  // holds the components of one voxel together.
  const size_t voxels = output->GetLargestPossibleRegion().GetNumberOfPixels();
  const T *    in = input->GetBufferPointer();
  T *          out = output->GetBufferPointer();
  for (size_t v = 0; v < voxels; ++v)
  {
    for (unsigned int c = 0; c < components; ++c)
    {
      out[v * components + c] = in[c * voxels + v];
    }
  }
  return output;
}

// Instantiated in the library with ITK's reader and writer, for the ten component types.
extern template itk::Image<char, 3>::Pointer
ExtractComponentOfVectorImage<char, 3>(const itk::VectorImage<char, 3> *, int);
extern template itk::Image<unsigned char, 3>::Pointer
ExtractComponentOfVectorImage<unsigned char, 3>(const itk::VectorImage<unsigned char, 3> *, int);
extern template itk::Image<short, 3>::Pointer
ExtractComponentOfVectorImage<short, 3>(const itk::VectorImage<short, 3> *, int);
extern template itk::Image<unsigned short, 3>::Pointer
ExtractComponentOfVectorImage<unsigned short, 3>(const itk::VectorImage<unsigned short, 3> *, int);
extern template itk::Image<int, 3>::Pointer
ExtractComponentOfVectorImage<int, 3>(const itk::VectorImage<int, 3> *, int);
extern template itk::Image<unsigned int, 3>::Pointer
ExtractComponentOfVectorImage<unsigned int, 3>(const itk::VectorImage<unsigned int, 3> *, int);
extern template itk::Image<long, 3>::Pointer
ExtractComponentOfVectorImage<long, 3>(const itk::VectorImage<long, 3> *, int);
extern template itk::Image<unsigned long, 3>::Pointer
ExtractComponentOfVectorImage<unsigned long, 3>(const itk::VectorImage<unsigned long, 3> *, int);
extern template itk::Image<float, 3>::Pointer
ExtractComponentOfVectorImage<float, 3>(const itk::VectorImage<float, 3> *, int);
extern template itk::Image<double, 3>::Pointer
ExtractComponentOfVectorImage<double, 3>(const itk::VectorImage<double, 3> *, int);

} // namespace qel

#endif
