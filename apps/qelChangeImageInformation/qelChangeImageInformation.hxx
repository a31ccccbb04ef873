#ifndef qelChangeImageInformation_hxx
#define qelChangeImageInformation_hxx

#include "qelChangeImageInformation.h"
#include "qelScalarImageIO.h"
#include "qelStoredVoxels.h"

#include <iostream>

namespace qel
{

template<unsigned int VDimension, class TPixel>
ChangeImageInformation<VDimension, TPixel>::ChangeImageInformation() = default;

template<unsigned int VDimension, class TPixel>
ChangeImageInformation<VDimension, TPixel>::~ChangeImageInformation() = default;

template<unsigned int VDimension, class TPixel>
int
ChangeImageInformation<VDimension, TPixel>::Execute()
{
  // Any failure stops the run before anything is written. The voxels are
  // passed on as the file stores them: mapped from the file where they can
  // be, and written from there.
  typename ImageType::Pointer input;
  try
  {
    input = qel::ReadImageMapped<ImageType>(m_InputFileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Failed to read image named " << m_InputFileName << std::endl;
    std::cerr << "Caught ITK exception: " << e << std::endl;
    return 1;
  }

  // The header of the output: the input's, with each property whose switch
  // is on taken from the reference, or set to its default without one
  // (spacing 1, origin 0, identity direction, index unchanged). The voxels
  // are the input's own buffer.
  typename ImageType::SpacingType   spacing;
  typename ImageType::PointType     origin;
  typename ImageType::DirectionType direction;
  typename ImageType::IndexType     index = input->GetLargestPossibleRegion().GetIndex();
  spacing.Fill(1.0);
  origin.Fill(0.0);
  direction.SetIdentity();
  if (m_UseReference)
  {
    // Read into the input's type: only the header matters.
    typename ImageType::Pointer reference;
    try
    {
      reference = qel::ReadImageMapped<ImageType>(m_ReferenceFileName);
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cerr << "Failed to read reference image called " << m_ReferenceFileName << std::endl;
      std::cerr << "Caught ITK exception: " << e << std::endl;
      return 1;
    }
    spacing = reference->GetSpacing();
    origin = reference->GetOrigin();
    direction = reference->GetDirection();
    index = reference->GetLargestPossibleRegion().GetIndex();
  }

  try
  {
    // The properties are set in the order ITK's change-information
    // filter sets them; no filter is needed to pass the buffer on.
    auto output = ImageType::New();
    output->CopyInformation(input);
    if (m_ChangeSpacing)
    {
      output->SetSpacing(spacing);
    }
    if (m_ChangeOrigin)
    {
      output->SetOrigin(origin);
    }
    if (m_ChangeDirection)
    {
      output->SetDirection(direction);
    }
    typename ImageType::RegionType region = input->GetLargestPossibleRegion();
    if (m_ChangeRegion)
    {
      region.SetIndex(index);
    }
    output->SetRegions(region);
    output->SetPixelContainer(input->GetPixelContainer());
    // Qualified: ITK's own WriteImage would be found by argument
    // lookup and write without the checks.
    qel::WriteImage(output.GetPointer(), m_OutputFileName, true);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Failed to write file called " << m_OutputFileName << std::endl;
    std::cerr << "Caught ITK exception: " << e << std::endl;
    return 1;
  }
  return 0;
}

} // namespace qel

#endif
