// Picks the streamlines of a tract file that meet every label of a touch list,
// no label of a don't-touch list, and whose number of points lies within the
// given bounds, and writes them (cleaned) to a new tract file.

#include "qelCommandLine.h"
#include "qelTractFiles.h"
#include "qelTractSelection.h"
#include "qelVtkMeshIO.h"

#include <tclap/CmdLine.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <iostream>
#include <string>

int
main(int argc, char * argv[])
{
  using UnsignedArg = TCLAP::ValueArg<qel::Unsigned<unsigned int>>;
  TCLAP::CmdLine                        cmd("Mervale", ' ', "1.6.0 (2307)");
  TCLAP::UnlabeledValueArg<std::string> input("input", "Input tract file name (.vtk, .vtp or .gii)", true, "",
                                              "Input tract file name", cmd);
  TCLAP::UnlabeledValueArg<std::string> roi("roiFileName", "ROI image file name", true, "", "ROI image file name", cmd);
  TCLAP::ValueArg<std::string> touch("t", "touch", "A string of integer labels that each tract must touch", false, "",
                                     "String of integer label values", cmd);
  TCLAP::ValueArg<std::string> dontTouch("d", "donttouch", "A string of integer labels that each tract must not touch",
                                         false, "", "String of integer label values", cmd);
  UnsignedArg length("l", "length", "An integer describing the minimum length a tract must have", false, 0,
                     "Integer length", cmd);
  UnsignedArg maxLength("m", "maxlength", "An integer describing the maximum length a tract may have", false, 0,
                        "Integer length", cmd);
  TCLAP::UnlabeledValueArg<std::string> output("output", "Output tract file name (.vtk, .vtp or .gii)", true, "",
                                               "Output tract file name", cmd);
  cmd.parse(argc, argv);

  qel::tract::SelectionRules rules;
  if (!qel::tract::ReadLabelList(touch.getValue(), "touch", rules.Touch) ||
      !qel::tract::ReadLabelList(dontTouch.getValue(), "donttouch", rules.DontTouch) ||
      !qel::tract::CheckTractFileName(output.getValue()))
  {
    return 1;
  }
  rules.MinimumLength = length.getValue();
  rules.MaximumLength = maxLength.getValue();
  std::cout << "minimumTractSize is " << rules.MinimumLength << std::endl;
  std::cout << "maximumTractSize is " << rules.MaximumLength << std::endl;
  std::cout << "Input file name is " << input.getValue() << std::endl;
  std::cout << "ROI file name is " << roi.getValue() << std::endl;
  std::cout << "Output file name is " << output.getValue() << std::endl;

  const qel::tract::LabelImageType::Pointer roiImage = qel::tract::ReadROI(roi.getValue());
  if (!roiImage)
  {
    return 1;
  }
  const auto tracts = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(input.getValue()));
  if (!tracts)
  {
    return 1;
  }
  try
  {
    const qel::tract::Streamlines streamlines(tracts);
    std::cout << "Total Input Tracts: " << streamlines.GetNumberOfStreamlines() << std::endl;

    qel::tract::StreamlineSelector selector(roiImage, rules);
    const std::vector<vtkIdType>   selected = selector.Select(streamlines);
    const auto                     cleaned = qel::tract::CleanStreamlines(streamlines, selected);
    std::cout << "Total Output Tracts: " << selected.size() << std::endl;
    return qel::tract::WriteTracts(cleaned, output.getValue()) ? 0 : 1;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
  }
  return 1;
}
