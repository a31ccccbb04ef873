// Turns a segmented (or any scalar) image into a smoothed triangle-strip
// surface at an iso-value, in the image's physical coordinates.

#include "qelCommandLine.h"
#include "qelMeshOutput.h"
#include "qelSurfaceImage.h"
#include "qelVtkImageBridge.h"

#include <vtkContourFilter.h>
#include <vtkDecimatePro.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkStripper.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <iostream>
#include <string>

// Reads the image as floats, hands it to VTK through the bridge and chains filters that contour,
// decimate, smooth, add normals, build strips and move the result to physical coordinates. The
// filters are only connected at first; the Update on the last one pulls the data through the whole
// chain. The image is needed at both ends, as the source of the voxels and for the final
// transform.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "segmentedImageFile threshold triangleFileName",
                   R"(Turns a segmented (or any scalar) 3-D image into a surface mesh at an
iso-value: the contour at the threshold, decimated by 10 % (topology kept),
smoothed (windowed sinc, 10 iterations, feature edges at 60 degrees), with
normals, as triangle strips, in the image's physical coordinates.

Arguments:
  segmentedImageFile  input image, read as 32-bit floats
  threshold           iso-value, a number
  triangleFileName    output mesh; the format follows the extension: vtp or
                      vtp64 (VTK XML, LZ4-compressed), pvtp, vtk (legacy
                      text), vtb (legacy binary), stl, sql
)");
    return 0;
  }
  if (argc != 4)
  {
    std::cout << "Usage: " << argv[0] << " segmentedImageFile "
              << "threshold triangleFileName" << std::endl;
    return 1;
  }
  double threshold = 0.0;
  if (!qel::surface::ParseNumber(argv[2], threshold))
  {
    std::cerr << "Error. The threshold <" << argv[2] << "> is no number." << std::endl;
    return 1;
  }
  const std::string output = argv[3];
  if (!qel::CheckMeshOutputName(output, "mesh file"))
  {
    return 1;
  }

  qel::surface::FloatImageType::Pointer image;
  try
  {
    image = qel::surface::ReadImageInRAI<qel::surface::FloatImageType>(argv[1]);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ExceptionObject caught !" << std::endl;
    std::cout << e.GetDescription() << std::endl;
    return 1;
  }

  const qel::VtkImageBridge<qel::surface::FloatImageType> bridge(image);

  vtkNew<vtkContourFilter> contour;
  contour->SetInputData(bridge.GetOutput());
  // The surface is interpolated between voxels: in a 0/1 segmentation, a threshold of 0.5 puts it
  // halfway between neighbouring voxel centres.
  contour->SetValue(0, threshold);

  vtkNew<vtkDecimatePro> decimate;
  decimate->SetInputConnection(contour->GetOutputPort());
  // A reduction of 0.1 asks for a tenth of the triangles to go, about 1,000 of 10,000; preserving
  // the topology can leave more than that. This filter works on triangles, so it has to run before
  // the strips are built.
  decimate->SetTargetReduction(0.1);
  decimate->PreserveTopologyOn();

  vtkNew<vtkWindowedSincPolyDataFilter> smooth;
  smooth->SetInputConnection(decimate->GetOutputPort());
  smooth->FeatureEdgeSmoothingOn();
  smooth->SetFeatureAngle(60.0);
  smooth->SetNumberOfIterations(10);

  vtkNew<vtkPolyDataNormals> normals;
  // Computed after the smoothing, so that the normals describe the final shape. By default the
  // filter also splits edges sharper than the feature angle, which can add points.
  normals->SetInputConnection(smooth->GetOutputPort());
  normals->SetFeatureAngle(60.0);

  vtkNew<vtkStripper> strips;
  strips->SetInputConnection(normals->GetOutputPort());

  vtkNew<vtkTransformPolyDataFilter> toPhysical;
  toPhysical->SetInputConnection(strips->GetOutputPort());
  // Comes last, so the steps before it work in the image's own frame; the filter transforms the
  // normals along with the points.
  toPhysical->SetTransform(qel::surface::PhysicalFrameTransform(image, false));
  toPhysical->Update();

  return qel::WriteMeshFile(toPhysical->GetOutput(), output, "mesh file") ? 0 : 1;
}
