// Reads mesh files and writes them again under other names, each through
// qelVtkMeshIO, so that test scripts can check the files against other readers
// and writers. Takes pairs of names, converted in order; exit status 1 at the
// first pair that fails.
#include "qelCommandLine.h"
#include "qelVtkMeshIO.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <iostream>

int
main(int argc, char ** argv)
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "input-mesh output-mesh [input-mesh output-mesh ...]",
                   "Reads each input mesh and writes it under the output name that follows it,\n"
                   "both through qelVtkMeshIO (the format from the file name), pairs in order, so\n"
                   "that test scripts can check the files against other readers and writers.\n"
                   "Ends with status 1 at the first pair that fails.\n");
    return 0;
  }
  if (argc < 3 || argc % 2 != 1)
  {
    std::cerr << "usage: " << argv[0] << " input-mesh output-mesh [input-mesh output-mesh ...]" << std::endl;
    return 1;
  }
  for (int i = 1; i < argc; i += 2)
  {
    auto mesh = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(argv[i]));
    if (!mesh || !qelVtkMeshIO::WriteMesh(mesh, argv[i + 1]))
    {
      return 1;
    }
  }
  return 0;
}
