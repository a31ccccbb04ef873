#ifndef qelDWIMotionCorrection_h
#define qelDWIMotionCorrection_h

#include "qelDWIMotionCorrection_Base.h"
#include "qelDWIStudy.h"

#include <itkImage.h>
#include <itkObjectFactory.h>
#include <itkVectorImage.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace qel
{

/** A resampled float value as a component of type T: integer types take the
 *  value truncated and clamped to their range (never wrapped around), NaN
 *  becoming 0; floating-point types take it as it is. */
template<class T>
T
ClampedCast(float value)
{
  if constexpr (std::is_floating_point_v<T>)
  {
    return static_cast<T>(value);
  }
  else
  {
    constexpr T lowest = std::numeric_limits<T>::lowest();
    constexpr T highest = std::numeric_limits<T>::max();
    if (std::isnan(value))
    {
      return T{};
    }
    if (value <= static_cast<float>(lowest))
    {
      return lowest;
    }
    if (value >= static_cast<float>(highest))
    {
      return highest;
    }
    return static_cast<T>(value);
  }
}

} // namespace qel

/** \brief Motion and eddy-current correction of a diffusion series whose
 *  volumes have components of type T: every volume is registered to the
 *  reference, resampled on its grid and its gradient turned by the inverse of
 *  the rotation found; the corrected series is written as a new NRRD
 *  diffusion header.
 *
 *  Only reading, the casts of each volume to and from float and writing
 *  depend on T; the rest is `qelDWIMotionCorrection_Base`. Instantiated in
 *  the library for the ten component types with VDimension 3. */
template<class T, unsigned int VDimension>
class qelDWIMotionCorrection : public qelDWIMotionCorrection_Base
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelDWIMotionCorrection);

  using Self = qelDWIMotionCorrection;
  using Superclass = qelDWIMotionCorrection_Base;
  using Pointer = itk::SmartPointer<Self>;
  using StudyType = qel::DWIStudy<T>;
  using SeriesType = itk::VectorImage<T, VDimension>;
  using VolumeType = itk::Image<T, VDimension>;

  itkNewMacro(Self);

  int
  Execute() override;

protected:
  qelDWIMotionCorrection() = default;
  ~qelDWIMotionCorrection() override = default;

private:
  // Volume k of the study as a float image.
  FloatImagePointer
  VolumeAsFloat(unsigned int k) const;

  static FloatImagePointer
  ToFloat(const VolumeType * volume);

  // The float image cast back to T, clamped to the range of T.
  typename VolumeType::Pointer
  FloatAsVolume(const FloatImageType * image) const;

  StudyType                    m_Study;
  typename SeriesType::Pointer m_CorrectedSeries;
  // The mean unweighted volume from which a tensor reference is simulated.
  typename VolumeType::Pointer m_UnweightedMeanImage;
};

extern template class qelDWIMotionCorrection<unsigned char, 3>;
extern template class qelDWIMotionCorrection<char, 3>;
extern template class qelDWIMotionCorrection<unsigned short, 3>;
extern template class qelDWIMotionCorrection<short, 3>;
extern template class qelDWIMotionCorrection<unsigned int, 3>;
extern template class qelDWIMotionCorrection<int, 3>;
extern template class qelDWIMotionCorrection<unsigned long, 3>;
extern template class qelDWIMotionCorrection<long, 3>;
extern template class qelDWIMotionCorrection<float, 3>;
extern template class qelDWIMotionCorrection<double, 3>;

#endif
