#ifndef qelChangeImageInformation_hxx
#define qelChangeImageInformation_hxx

#include "qelChangeImageInformation.h"
#include "qelScalarImageIO.h"

#include <itkChangeInformationImageFilter.h>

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
  // Any failure stops the run before anything is written.
  typename ImageType::Pointer input;
  try
  {
    input = qel::ReadImage<ImageType>(m_InputFileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Failed to read image named " << m_InputFileName << std::endl;
    std::cerr << "Caught ITK exception: " << e << std::endl;
    return 1;
  }

  auto filter = itk::ChangeInformationImageFilter<ImageType>::New();
  filter->SetInput(input);
  if (m_UseReference)
  {
    // Read into the input's type: only the header matters.
    typename ImageType::Pointer reference;
    try
    {
      reference = qel::ReadImage<ImageType>(m_ReferenceFileName);
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cerr << "Failed to read reference image called " << m_ReferenceFileName << std::endl;
      std::cerr << "Caught ITK exception: " << e << std::endl;
      return 1;
    }
    // The reference's header is handed over as the filter's own settings:
    // given as the filter's reference image it would also be asked for the
    // input's region, which a smaller reference does not have.
    filter->SetOutputSpacing(reference->GetSpacing());
    filter->SetOutputOrigin(reference->GetOrigin());
    filter->SetOutputDirection(reference->GetDirection());
    filter->SetOutputOffset(reference->GetLargestPossibleRegion().GetIndex() -
                            input->GetLargestPossibleRegion().GetIndex());
  }
  filter->SetChangeSpacing(m_ChangeSpacing);
  filter->SetChangeDirection(m_ChangeDirection);
  filter->SetChangeOrigin(m_ChangeOrigin);
  filter->SetChangeRegion(m_ChangeRegion);

  try
  {
    filter->Update();
    // Qualified: the toolkit's own WriteImage would be found by argument
    // lookup and write without the checks.
    qel::WriteImage(filter->GetOutput(), m_OutputFileName, true);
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
