#ifndef qelMapResampling_h
#define qelMapResampling_h

#include "qelTrainingData.h"

#include <itkImage.h>
#include <itkVectorImage.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qel
{

/** \brief The feature images of a map resampling as N channels over one voxel
 *  grid: N 3-D images of one size, the components of one image, or the
 *  volumes along the fourth axis of one 4-D image of one value per voxel.
 *  Channel k of voxel v is `data[k][v * stride]`; the images are kept alive
 *  here. Origin, spacing and direction play no part: samples are located by
 *  voxel index alone. */
class FeatureChannels
{
public:
  using ImageType = itk::Image<float, 3>;
  using VectorImageType = itk::VectorImage<float, 3>;
  using Image4DType = itk::Image<float, 4>;

  /** Adds a 3-D image as the next channel. False (and nothing added) when
   *  its size differs from the first image's. */
  bool
  AddImage(const ImageType * image);

  /** The components of one image as the channels. */
  void
  SetVectorImage(const VectorImageType * image);

  /** The volumes along the fourth axis of one image as the channels. */
  void
  Set4DImage(const Image4DType * image);

  std::size_t
  NumberOfChannels() const
  {
    return m_Data.size();
  }

  /** The size of the grid along x, y and z. */
  const std::size_t *
  Size() const
  {
    return m_Size;
  }

  /** Channel k at voxel (x, y, z), inside the grid. */
  float
  Value(std::size_t k, long long x, long long y, long long z) const
  {
    const long long sx = static_cast<long long>(m_Size[0]), sy = static_cast<long long>(m_Size[1]);
    return m_Data[k][static_cast<std::size_t>(x + sx * (y + sy * z)) * m_Stride];
  }

private:
  std::size_t                           m_Size[3] = { 0, 0, 0 };
  std::vector<const float *>            m_Data;
  std::size_t                           m_Stride = 1;
  std::vector<itk::DataObject::Pointer> m_Images;
};

/** Reads the one image argument of qelTrainingDataResampleImages into
 *  `channels`: its components, or the volumes along its fourth axis when it
 *  has one value per voxel; any other 4-D (or larger) image is refused, since
 *  it would lose volumes. Prints "Operating on a 4D image with N components"
 *  on standard output; on failure "failed to read input image: " and the
 *  name (and why) on the error stream, and false. */
bool
ReadFeatureImage(const std::string & fileName, FeatureChannels & channels);

/** Reads several 3-D images as channels, printing "reading input images" and
 *  each name on standard output. False after "failed to read input image: "
 *  and the name, or "All images must be same size.. image k doesn't match
 *  image 1", on the error stream. */
bool
ReadFeatureImages(const std::vector<std::string> & fileNames, FeatureChannels & channels);

/** Replaces the values of each sample by the channels at its voxel,
 *  truncated toward zero (2.7 gives 2, -2.7 gives -2, -0.4 gives 0); label
 *  and index stay. Returns the number of samples done: all of them, or the
 *  position of the first sample whose voxel lies outside the grid, which
 *  keeps its values, as do the samples after it. */
std::size_t
ResampleSamples(const FeatureChannels & channels, std::vector<SamplePrototype> & samples);

} // namespace qel

#endif
