#include "qelMFMTractGeneratorBase.h"

#include <itkMultiThreaderBase.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qel
{

std::vector<std::uint32_t>
MFMTractGeneratorBase::ParseLabelList(const std::string & text)
{
  std::vector<std::uint32_t> labels;
  const char *               position = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*position)))
  {
    ++position;
  }
  while (*position != '\0')
  {
    char *     end = nullptr;
    const long value = std::strtol(position, &end, 10);
    if (end == position)
    {
      break;
    }
    labels.push_back(static_cast<std::uint32_t>(value));
    position = end;
    while (std::isspace(static_cast<unsigned char>(*position)))
    {
      ++position;
    }
  }
  return labels;
}

itk::ITK_THREAD_RETURN_TYPE
MFMGen_RunThreads(void * threadInfo)
{
  auto * info = static_cast<itk::MultiThreaderBase::WorkUnitInfo *>(threadInfo);
  static_cast<MFMTractGeneratorBase *>(info->UserData)->RunThreadedTractGenerator(threadInfo);
  return itk::ITK_THREAD_RETURN_DEFAULT_VALUE;
}

void
MFMTractGeneratorBase::PrintSelf(std::ostream & os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "MinimumFA: " << m_MinimumFA << '\n'
     << indent << "CosMaxAngle: " << CosMaxAngle << '\n'
     << indent << "MaxNumberOfPoints: " << MaxNumberOfPoints << '\n'
     << indent << "StepsPerVoxel: " << m_StepsPerVoxel << '\n'
     << indent << "TractsPerVoxel: " << m_TractsPerVoxel << '\n'
     << indent << "TensorInterpolationMode: " << m_TensorInterpolationMode << '\n'
     << indent << "UseGMMSimplification: " << m_UseGMMSimplification << '\n'
     << indent << "NbThreads: " << m_NbThreads << '\n';
}

} // namespace qel
