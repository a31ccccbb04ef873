#include "qelTractProgram.h"

#include "qelReadImage.h"
#include "qelVtkMeshIO.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <iostream>

namespace qel
{
namespace tract
{

bool
LabelListArg::Read(std::vector<long long> & labels) const
{
  try
  {
    labels = ParseLabelList(getValue(), getName());
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
  }
  return false;
}

bool
CheckTractFileName(const std::string & fileName)
{
  if (qelVtkMeshIO::CanWriteMesh(fileName))
  {
    return true;
  }
  std::cerr << "Error. Cannot write the tract file <" << fileName << ">: unknown extension "
            << qelVtkMeshIO::supportedFileExtension << "." << std::endl;
  return false;
}

bool
WriteTracts(vtkPolyData * tracts, const std::string & fileName)
{
  if (qelVtkMeshIO::WriteMesh(tracts, fileName, false))
  {
    return true;
  }
  std::cerr << "Error. Failed to write the tracts in <" << fileName << ">." << std::endl;
  return false;
}

LabelImageType::Pointer
ReadROI(const std::string & fileName)
{
  try
  {
    return qel::ReadImage<LabelImageType>(fileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. Cannot read the ROI image <" << fileName << ">: " << e.GetDescription() << std::endl;
  }
  return nullptr;
}

std::optional<SelectionCounts>
SelectTracts(const std::string & input, const LabelImageType * roi, const SelectionRules & rules,
             const std::string & selectedText, const std::string & output, DensityImageType * all,
             DensityImageType * selected, const std::string & readFailureText)
{
  const auto tracts = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(input));
  if (!tracts)
  {
    if (!readFailureText.empty())
    {
      std::cerr << readFailureText << input << std::endl;
    }
    return std::nullopt;
  }
  try
  {
    const Streamlines streamlines(tracts);
    std::cout << "Total Input Tracts: " << streamlines.GetNumberOfStreamlines() << std::endl;
    StreamlineSelector           selector(roi, rules);
    const std::vector<vtkIdType> chosen = selector.Select(streamlines, all, selected);
    const auto                   cleaned = CleanStreamlines(streamlines, chosen);
    std::cout << selectedText << chosen.size() << std::endl;
    if (WriteTracts(cleaned, output))
    {
      return SelectionCounts{ streamlines.GetNumberOfStreamlines(), static_cast<vtkIdType>(chosen.size()) };
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
  }
  return std::nullopt;
}

} // namespace tract
} // namespace qel
