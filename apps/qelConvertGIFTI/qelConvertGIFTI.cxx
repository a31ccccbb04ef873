// Converts a mesh file into another mesh format, chosen by the extensions.

#include "qelMeshOutput.h"
#include "qelVersion.h"
#include "qelVtkMeshIO.h"

#include <tclap/CmdLine.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <string>

int
main(int argc, char * argv[])
{
  TCLAP::CmdLine                        cmd("Converts a mesh file from one mesh format to another, each chosen by "
                                            "its file name's extension.",
                                            ' ', qel::VersionText);
  TCLAP::UnlabeledValueArg<std::string> input("input", "Input file name", true, "", "Input file name", cmd);
  TCLAP::UnlabeledValueArg<std::string> output("output", "Output file name", true, "", "Output file name", cmd);
  TCLAP::SwitchArg                      external("e", "external", "Create external binary files", cmd, false);
  cmd.parse(argc, argv);

  if (!qel::CheckMeshOutputName(output.getValue(), "mesh file"))
  {
    return 1;
  }
  const auto mesh = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(input.getValue()));
  if (!mesh)
  {
    return 1;
  }
  // The writer takes the switch and, as it stands, writes the same file
  // either way.
  return qel::WriteMeshFile(mesh, output.getValue(), "mesh file", external.getValue()) ? 0 : 1;
}
