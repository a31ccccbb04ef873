// Gives every vertex of a surface mesh one colour: an RGB array
// "PointColor", made the active point scalars.

#include "qelCommandLine.h"
#include "qelMeshOutput.h"
#include "qelSurfaceImage.h"
#include "qelVtkMeshIO.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <iostream>
#include <string>

// Checks the three colour values and the output name before it loads the mesh, then swaps the
// active point scalars for a new array that holds the same colour at each vertex. The mesh is
// changed in memory and written under the output name.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "inputModelFile outputModelFile R G B",
                   R"(Gives every vertex of a surface mesh one colour: an RGB array of 8-bit values
named "PointColor", made the active point scalars (replacing the active ones).

Arguments:
  inputModelFile   input mesh (vtp, vtp64, pvtp, vtk, vtb or stl)
  outputModelFile  output mesh; the format follows the extension: vtp or vtp64
                   (VTK XML, LZ4-compressed), pvtp, vtk (legacy text), vtb
                   (legacy binary), stl, sql
  R G B            the colour, whole numbers from 0 to 255
)");
    return 0;
  }
  if (argc != 6)
  {
    std::cout << "Usage: " << argv[0] << " inputModelFile outputModelFile R G B" << std::endl;
    std::cout << "RGB values need to be between 0 and 255." << std::endl;
    return 1;
  }
  unsigned char colour[3];
  for (int c = 0; c < 3; ++c)
  {
    long value = 0;
    // The range is tested on the long, before the narrowing below: 256 is refused here, where a
    // cast to unsigned char would have turned it into 0.
    if (!qel::surface::ParseInteger(argv[3 + c], value) || value < 0 || value > 255)
    {
      std::cerr << "Error. The colour value <" << argv[3 + c] << "> is no integer between 0 and 255." << std::endl;
      return 1;
    }
    colour[c] = static_cast<unsigned char>(value);
  }
  const std::string output = argv[2];
  if (!qel::CheckMeshOutputName(output, "mesh file"))
  {
    return 1;
  }
  const auto surface = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(argv[1]));
  if (!surface)
  {
    return 1;
  }

  vtkPointData * pointData = surface->GetPointData();
  // Removal goes by name, so an unnamed active array skips it; SetScalars below puts the new array
  // in the active place either way. The pointer may be dangling after the removal and is not used
  // again.
  if (vtkDataArray * active = pointData->GetScalars(); active && active->GetName())
  {
    pointData->RemoveArray(active->GetName());
  }
  auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
  colours->SetName("PointColor");
  colours->SetNumberOfComponents(3);
  // The component count has to be set first, because the storage is tuples times components: 100
  // points need 300 bytes.
  colours->SetNumberOfTuples(surface->GetNumberOfPoints());
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    colours->SetTypedTuple(i, colour);
  }
  pointData->SetScalars(colours);

  return qel::WriteMeshFile(surface, output, "mesh file") ? 0 : 1;
}
