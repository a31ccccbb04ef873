// Prints a histogram of the voxel values of an image, or of the point scalars
// of a mesh, with a given number of bins or a given bin size.

#include "qelCommandLine.h"
#include "qelValueHistogram.h"
#include "qelVersion.h"
#include "qelVtkMeshIO.h"

#include <tclap/CmdLine.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <iostream>
#include <memory>
#include <string>

// Prints a histogram from one of two sources, chosen by the model switch. The options are checked
// before the input is opened. The voxels of an image or the point scalars of a mesh are then
// wrapped in a values object, and both kinds go to the same PrintHistogram with the same bins and
// size. Its return value becomes the exit status.
int
main(int argc, char * argv[])
{
  TCLAP::CmdLine cmd("Prints a histogram of the voxel values of an image (read as 32-bit floats) or, with -m, of "
                     "the point scalars of a mesh: the range of the values, the bin size, then the lower edge and "
                     "the count of every bin (the last bin also holds the maximum; NaN values are counted on a line "
                     "of their own). Give the number of bins (-b) or the bin size (-s).",
                     ' ', qel::VersionText);
  TCLAP::UnlabeledValueArg<std::string>        input("input", "Input file name", true, "", "Input file name", cmd);
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> bins(
    "b", "bins",
    "An integer describing the number of bins to be generated (default 0: not set; not used when --size is set)", false,
    0, "Number of bins", cmd);
  TCLAP::ValueArg<double> size("s", "size",
                               "A number above 0 describing the bin size; it wins over --bins (default 0: not set)",
                               false, 0.0, "Bin size", cmd);
  TCLAP::SwitchArg        model("m", "model",
                                "If this switch is set, the input refers to a VTK model instead of an ITK image.", cmd, false);
  cmd.parse(argc, argv);

  // The value 0 stands for not set, so an explicit -b 0 without a size ends here too.
  if (bins.getValue() == 0 && size.getValue() == 0.0)
  {
    std::cout << "Either bin size or number of bins must be set." << std::endl;
    return 1;
  }
  // Tested even when bins are given: -b 10 -s -1 is refused, because a size that is set would win
  // over the bins.
  if (size.getValue() < 0.0)
  {
    std::cerr << "Error. The bin size " << size.getValue() << " is not above 0." << std::endl;
    return 1;
  }

  if (!model.getValue())
  {
    // The voxels as 32-bit floats, taken from the file a slab at a time.
    try
    {
      qel::surface::ImageHistogramValues voxels(input.getValue());
      // Stays inside the try block because voxels are still being read while the histogram is
      // made, so a read error can arise here as well as in the constructor.
      return qel::surface::PrintHistogram(voxels, bins.getValue(), size.getValue(), std::cout, std::cerr);
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cerr << "Error. Cannot read the image <" << input.getValue() << ">: " << e.GetDescription() << std::endl;
      return 1;
    }
  }

  // Take adopts the reference that ReadMesh hands over without adding another, so the mesh is
  // freed when main returns.
  const auto mesh = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(input.getValue()));
  if (!mesh)
  {
    return 1;
  }
  // Owned by the mesh, which has to outlive this pointer and the values object built on it.
  vtkDataArray * scalars = mesh->GetPointData()->GetScalars();
  // A histogram needs one number per point, so colours of three components, for example, are
  // refused.
  if (!scalars || scalars->GetNumberOfComponents() != 1)
  {
    std::cerr << "Error. The mesh <" << input.getValue() << "> has no point scalars of one component." << std::endl;
    return 1;
  }
  qel::surface::PointScalarHistogramValues values(scalars);
  return qel::surface::PrintHistogram(values, bins.getValue(), size.getValue(), std::cout, std::cerr);
}
