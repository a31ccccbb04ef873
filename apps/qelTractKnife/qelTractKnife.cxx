// Cuts the streamlines of a tract file into pieces in the middle of every
// labelled stretch they cross.

#include "qelDocumentedToolOutput.h"
#include "qelReadImage.h"
#include "qelStreamlineSplit.h"
#include "qelTractProgram.h"
#include "qelVtkMeshIO.h"

#include <tclap/CmdLine.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <iostream>
#include <string>
#include <vector>

int
main(int argc, char * argv[])
{
  qel::DocumentedToolOutput output("QEL Tractography ToolBox.\n"
                                   "Split streamlines in multiple pieces when touching a label along their path.",
                                   "Talvex developers", "2012");
  TCLAP::CmdLine            cmd("", ' ', "1.6.0 (2307)");
  cmd.setOutput(&output);
  TCLAP::MultiArg<qel::Unsigned<unsigned int>> labels(
    "l", "label", "Label where strealimes should be splitted. Several -l options can be defined to use several ROIs.",
    false, "label", cmd);
  TCLAP::ValueArg<std::string> roi("r", "roi", "Input ROI file name.", true, "", "Input ROI file", cmd);
  TCLAP::ValueArg<std::string> outputName("o", "output",
                                          "Output tract file name " + qelVtkMeshIO::supportedFileExtension, true, "",
                                          "Output tract file", cmd);
  TCLAP::ValueArg<std::string> input("i", "input", "Input tract file name " + qelVtkMeshIO::supportedFileExtension,
                                     true, "", "Input tract file", cmd);
  cmd.parse(argc, argv);

  if (!qel::tract::CheckTractFileName(outputName.getValue()))
  {
    return 1;
  }
  try
  {
    std::cout << "- Loading <" << input.getValue() << ">..." << std::endl;
    const auto tracts = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(input.getValue()));
    if (!tracts)
    {
      return 1;
    }
    std::cout << "  > Number of Tracts: " << tracts->GetNumberOfLines() << std::endl;

    qel::tract::CutLabelImageType::Pointer labelImage;
    try
    {
      labelImage = qel::ReadImage<qel::tract::CutLabelImageType>(roi.getValue());
    }
    catch (const itk::ExceptionObject & e)
    {
      throw itk::ExceptionObject(__FILE__, __LINE__,
                                 "Cannot read the label image <" + roi.getValue() + ">: " + e.GetDescription());
    }
    const std::vector<unsigned int> selected(labels.getValue().begin(), labels.getValue().end());
    const auto                      pieces = qel::tract::SplitTracts(tracts, labelImage, selected);
    std::cout << "  > Number of output tracts: " << pieces->GetNumberOfCells() << std::endl;
    std::cout << "- Writing <" << outputName.getValue() << ">..." << std::endl;
    return qel::tract::WriteTracts(pieces, outputName.getValue()) ? 0 : 1;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
  }
  catch (...)
  {
  }
  std::cout << "UNKNOWN EXCEPTION ERROR." << std::endl;
  std::cout << "Cannot continue." << std::endl;
  return 1;
}
