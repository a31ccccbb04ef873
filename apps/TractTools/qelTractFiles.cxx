/*
 * Turns failures of the tract programs' file and option handling into a message on standard error
 * and a false or null result. The two mesh functions test the flag that qelVtkMeshIO returns,
 * while the ROI and label list readers catch itk::ExceptionObject; any other exception type passes
 * through to the caller.
 */
#include "qelTractFiles.h"

#include "qelReadImage.h"
#include "qelVtkMeshIO.h"

#include <iostream>

namespace qel
{
namespace tract
{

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

bool
ReadLabelList(const std::string & text, const std::string & optionName, std::vector<long long> & labels)
{
  try
  {
    // A throw from ParseLabelList comes before the assignment, so after a failure `labels` still
    // holds the caller's earlier values.
    labels = ParseLabelList(text, optionName);
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
  }
  return false;
}

} // namespace tract
} // namespace qel
