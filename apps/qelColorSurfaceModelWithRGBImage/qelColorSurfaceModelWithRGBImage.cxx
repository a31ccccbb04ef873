// Colours every vertex of a surface mesh with the colour of an RGB image at
// the vertex's physical position.

#include "qelCommandLine.h"
#include "qelMeshOutput.h"
#include "qelSurfaceImage.h"
#include "qelVtkImageBridge.h"
#include "qelVtkMeshIO.h"

#include <itkImageRegionIterator.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkProbeFilter.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <iostream>
#include <string>

// Loads the image, optionally recolours its black voxels, and reads the mesh, which then passes
// through three filters: into the image's frame, through the probe that samples the colours, and
// back to physical space. The two transforms come from the same helper and differ only in its
// flag, so they have to stay a matching pair around the probe. The mesh written is the output of
// the last filter, not the one that was read.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "surfaceModelFile imageFile outputModelFile [replaceBlack]",
                   R"(Colours every vertex of a surface mesh with the colour of an RGB image at the
vertex's physical position (the image's colours sampled by VTK's probe filter;
vertices outside the image get black). Prints the number of vertices inside
the image.

Arguments:
  surfaceModelFile  input mesh (vtp, vtp64, pvtp, vtk, vtb or stl)
  imageFile         3-D image, read as RGB of three 8-bit values
  outputModelFile   output mesh; the format follows the extension: vtp or
                    vtp64 (VTK XML, LZ4-compressed), pvtp, vtk (legacy text),
                    vtb (legacy binary), stl, sql
  replaceBlack      optional, off by default: when given (any text), image
                    colours (0,0,0) are replaced by (200,200,200) first
)");
    return 0;
  }
  if (argc != 4 && argc != 5)
  {
    std::cout << "Usage: " << argv[0] << " surfaceModelFile imageFile outputModelFile [replaceBlack]" << std::endl;
    std::cout << "If replaceBlack is set, RGB values of (0,0,0) will be replaced by (200,200,200)." << std::endl;
    return 1;
  }
  const std::string output = argv[3];
  if (!qel::CheckMeshOutputName(output, "mesh file"))
  {
    return 1;
  }

  using ImageType = qel::surface::RGBImageType;
  ImageType::Pointer image;
  try
  {
    image = qel::surface::ReadImageInRAI<ImageType>(argv[2]);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ExceptionObject caught !" << std::endl;
    std::cout << e.GetDescription() << std::endl;
    return 1;
  }
  // Only the presence of a fourth argument counts.
  if (argc == 5)
  {
    // The replacement has to come before the bridge is built, so that VTK samples the changed
    // colours. Vertices outside the image are not affected by it and still come out black.
    for (itk::ImageRegionIterator<ImageType> it(image, image->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
    {
      const ImageType::PixelType p = it.Get();
      // Only exact black counts: (0,0,1) stays as it is.
      if (p[0] == 0 && p[1] == 0 && p[2] == 0)
      {
        it.Set(ImageType::PixelType(200));
      }
    }
  }
  const qel::VtkImageBridge<ImageType> bridge(image);

  const auto surface = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(argv[1]));
  if (!surface)
  {
    return 1;
  }

  // Into the image's frame for the probe, then back.
  vtkNew<vtkTransformPolyDataFilter> toImage;
  toImage->SetInputData(surface);
  toImage->SetTransform(qel::surface::PhysicalFrameTransform(image, true));
  toImage->Update();

  vtkNew<vtkProbeFilter> probe;
  probe->SetInputConnection(toImage->GetOutputPort());
  // The probe takes its points from the input, the mesh, and the values from the source, the
  // image.
  probe->SetSourceData(bridge.GetOutput());
  probe->Update();
  // The list of valid points holds one id for each vertex inside the image and is filled by the
  // Update above, so its tuple count is the number to print.
  std::cout << probe->GetValidPoints()->GetNumberOfTuples() << std::endl;

  vtkNew<vtkTransformPolyDataFilter> toPhysical;
  toPhysical->SetInputConnection(probe->GetOutputPort());
  toPhysical->SetTransform(qel::surface::PhysicalFrameTransform(image, false));
  toPhysical->Update();

  return qel::WriteMeshFile(toPhysical->GetOutput(), output, "mesh file") ? 0 : 1;
}
