// Voxel-wise sum, difference or product of two images: outimage = image1
// operator image2, on the first image's grid. Integer images are computed in
// float; vector images component by component (the product of two vectors is
// their dot product, in every component).

#include "qelCommandLine.h"
#include "qelImageAlgebra.h"
#include "qelInstantiator.h"

#include <iostream>

namespace
{

using WorkerPointer = qelImageAlgebraBase::Pointer;

// The worker for an image of this kind, component type, component count and
// dimension; null when there is none.
template<class TComponent>
WorkerPointer
createWorker(itk::IOPixelEnum kind, unsigned int components, unsigned int dimension)
{
  using K = itk::IOPixelEnum;
  if (kind == K::SCALAR)
  {
    return qel::ForConstant<2, 6>(dimension,
                                  [](auto d) -> WorkerPointer
                                  { return qelImageAlgebra<decltype(d)::value, TComponent>::New().GetPointer(); });
  }
  // Every component count shares one worker per dimension.
  if ((kind == K::RGB || kind == K::RGBA || kind == K::VECTOR || kind == K::POINT || kind == K::COVARIANTVECTOR) &&
      components >= 1 && components <= 9)
  {
    return qel::ForConstant<2, 4>(dimension,
                                  [](auto d) -> WorkerPointer
                                  {
                                    using PixelType = itk::VariableLengthVector<TComponent>;
                                    return qelImageAlgebra<decltype(d)::value, PixelType>::New().GetPointer();
                                  });
  }
  return nullptr;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "image1 operator image2 outimage",
                   "Computes outimage = image1 operator image2 voxel by voxel, on the grid of\n"
                   "image1, and writes it compressed where its format allows.\n"
                   "\n"
                   "  image1    first image: scalars (2-D to 6-D) or vectors of 1 to 9\n"
                   "            components (2-D to 4-D)\n"
                   "  operator  add, subtract or multiply: the first of these words that the\n"
                   "            argument contains\n"
                   "  image2    second image, read into the pixel type of image1; its origin,\n"
                   "            spacing and direction may differ from image1's by up to one voxel\n"
                   "  outimage  output image\n"
                   "\n"
                   "Integer images are computed and written as float, double images as double.\n"
                   "Vectors are added and subtracted component by component; the product of two\n"
                   "vectors is their dot product, in every component. The voxels are computed on\n"
                   "ITK's default number of threads (environment variable\n"
                   "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS; default: every core).\n");
    return 0;
  }
  if (argc != 5)
  {
    std::cout << "Usage: " << argv[0] << " image1 operator image2 outimage" << std::endl;
    std::cout << "Computes : outimage = image1 operator image2 " << std::endl;
    std::cout << "Valid operators are : "
              << "add "
              << "subtract "
              << "multiply " << std::endl;
    return 1;
  }

  itk::IOPixelEnum          kind;
  itk::IOComponentEnum      componentType;
  unsigned int              components = 0;
  itk::ImageIOBase::Pointer io;
  unsigned int              dimension = 0;
  if (GetImageType(argv[1], kind, componentType, components, io, dimension))
  {
    // The probe has printed why.
    return 1;
  }

  // Integer images are computed in float, double images in double.
  const int     code = qel::ComponentTypeCode(componentType);
  WorkerPointer worker;
  if (code == 10)
  {
    worker = createWorker<double>(kind, components, dimension);
  }
  else if (code >= 1)
  {
    worker = createWorker<float>(kind, components, dimension);
  }
  if (!worker)
  {
    std::cout << argv[0] << " not implemented for pixel type " << itk::ImageIOBase::GetPixelTypeAsString(kind)
              << " with dimensions " << dimension << std::endl;
    return 1;
  }

  worker->m_Input1FileName = argv[1];
  worker->m_Operator = argv[2];
  worker->m_Input2FileName = argv[3];
  worker->m_OutputFileName = argv[4];
  const int result = worker->Execute();
  if (result != 0)
  {
    std::cerr << argv[0] << " returned an error code " << result << std::endl;
    return 1;
  }
  return 0;
}
