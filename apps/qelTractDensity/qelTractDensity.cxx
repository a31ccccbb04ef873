// Selects streamlines of a tract file as qelTractSelector does (no maximum
// length), writes them to a new tract file and writes their density: per voxel
// of the ROI's grid, the entries of the selected streamlines into it divided
// by the number of selected streamlines.

#include "qelCommandLine.h"
#include "qelTractFiles.h"
#include "qelTractSelection.h"
#include "qelVtkMeshIO.h"
#include "qelWriteImage.h"

#include <itkImageRegionIterator.h>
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
  TCLAP::UnlabeledValueArg<std::string> density("densityOutputFileName", "Density image file name", true, "",
                                                "Density image file name", cmd);
  TCLAP::ValueArg<std::string> touch("t", "touch", "A string of integer labels that each tract must touch", false, "",
                                     "String of integer label values", cmd);
  TCLAP::ValueArg<std::string> dontTouch("d", "donttouch", "A string of integer labels that each tract must not touch",
                                         false, "", "String of integer label values", cmd);
  UnsignedArg length("l", "length", "An integer describing the minimum length a tract must have", false, 0,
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
  std::cout << "minimumTractSize is " << rules.MinimumLength << std::endl;
  std::cout << "Input file name is " << input.getValue() << std::endl;
  std::cout << "ROI file name is " << roi.getValue() << std::endl;
  std::cout << "Density file name is " << density.getValue() << std::endl;
  std::cout << "Output file name is " << output.getValue() << std::endl;

  const qel::tract::LabelImageType::Pointer roiImage = qel::tract::ReadROI(roi.getValue());
  if (!roiImage)
  {
    return 1;
  }
  const qel::tract::DensityImageType::Pointer densityImage = qel::tract::MakeDensityImage(roiImage);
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
    const std::vector<vtkIdType>   selected = selector.Select(streamlines, nullptr, densityImage);
    if (!selected.empty())
    {
      const double numberSelected = static_cast<double>(selected.size());
      for (itk::ImageRegionIterator<qel::tract::DensityImageType> it(densityImage,
                                                                     densityImage->GetLargestPossibleRegion());
           !it.IsAtEnd(); ++it)
      {
        it.Set(static_cast<float>(static_cast<double>(it.Get()) / numberSelected));
      }
    }

    const auto cleaned = qel::tract::CleanStreamlines(streamlines, selected);
    std::cout << "Total Output Tracts: " << selected.size() << std::endl;
    if (!qel::tract::WriteTracts(cleaned, output.getValue()))
    {
      return 1;
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
    return 1;
  }

  try
  {
    qel::WriteImage(densityImage.GetPointer(), density.getValue(), true);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "error writing output file: " << density.getValue() << ": " << e << std::endl;
    return 1;
  }
  return 0;
}
