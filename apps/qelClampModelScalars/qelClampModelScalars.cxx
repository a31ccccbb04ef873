// Clamps the point scalars of a surface mesh to a range.

#include "qelCommandLine.h"
#include "qelMeshOutput.h"
#include "qelSurfaceImage.h"
#include "qelVtkMeshIO.h"

#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <iostream>
#include <string>

// Checks the argument count, both bounds and the output name before the mesh is read, so a bad
// command line costs no loading. The active point scalars are then clamped in place in the mesh's
// own float array, and that same mesh object is written, so its points and cells go through
// unchanged. The exit status is 0 for help and for a finished write, and 1 otherwise.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "inputModelFile lowerThreshold upperThreshold outputModelFile",
                   R"(Clamps the active point scalars of a surface mesh (one 32-bit float per
vertex) to a range: values below lowerThreshold become lowerThreshold, values
above upperThreshold become upperThreshold; not-a-number stays.

Arguments:
  inputModelFile   input mesh (vtp, vtp64, pvtp, vtk, vtb or stl)
  lowerThreshold   lower bound, a number (compared as a 32-bit float)
  upperThreshold   upper bound, a number, at least lowerThreshold
  outputModelFile  output mesh; the format follows the extension: vtp or vtp64
                   (VTK XML, LZ4-compressed), pvtp, vtk (legacy text), vtb
                   (legacy binary), stl, sql
)");
    return 0;
  }
  if (argc != 5)
  {
    std::cout << "Usage: " << argv[0] << " inputModelFile lowerThreshold upperThreshold outputModelFile" << std::endl;
    return 1;
  }
  double bounds[2];
  for (int k = 0; k < 2; ++k)
  {
    if (!qel::surface::ParseNumber(argv[2 + k], bounds[k]))
    {
      std::cerr << "Error. The threshold <" << argv[2 + k] << "> is no number." << std::endl;
      return 1;
    }
  }
  // The bounds are compared as floats, like the scalars.
  const float lower = static_cast<float>(bounds[0]);
  const float upper = static_cast<float>(bounds[1]);
  // Tested after the narrowing, so the floats decide: 16777217 and 16777216 are in the wrong order
  // as doubles but both become 16777216 and are accepted.
  if (lower > upper)
  {
    std::cout << "Error: lowerThreshold has to be <= upperThreshold" << std::endl;
    return 1;
  }
  const std::string output = argv[4];
  if (!qel::CheckMeshOutputName(output, "mesh file"))
  {
    return 1;
  }
  // Take adopts the reference that ReadMesh returns without adding another, so the mesh is
  // released once, when surface goes out of scope.
  const auto surface = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(argv[1]));
  if (!surface)
  {
    return 1;
  }

  vtkDataArray * active = surface->GetPointData()->GetScalars();
  if (!active)
  {
    std::cerr << "Error. The mesh <" << argv[1] << "> has no point scalars." << std::endl;
    return 1;
  }
  if (active->GetNumberOfComponents() > 1)
  {
    std::cout << " Error: Scalar data cannot have more than one component." << std::endl;
    return 1;
  }
  // The cast gives null for an array of another type, doubles included; the loop below writes
  // through a raw float pointer and depends on this.
  vtkFloatArray * scalars = vtkFloatArray::FastDownCast(active);
  if (!scalars)
  {
    std::cerr << "Error. The point scalars of the mesh <" << argv[1] << "> are " << active->GetDataTypeAsString()
              << ", not 32-bit floats." << std::endl;
    return 1;
  }
  float * const   values = scalars->GetPointer(0);
  const vtkIdType n = scalars->GetNumberOfValues();
  for (vtkIdType i = 0; i < n; ++i)
  {
    // NaN passes both tests and stays.
    if (values[i] < lower)
    {
      values[i] = lower;
    }
    else if (values[i] > upper)
    {
      values[i] = upper;
    }
  }
  // Writes through the raw pointer bypass VTK's change tracking; this call marks the array as
  // changed.
  scalars->Modified();

  return qel::WriteMeshFile(surface, output, "mesh file") ? 0 : 1;
}
