// The bare loop of the script engine, for bench/scalar_image_algebra.py: the
// same compiled script over the same voxels as qelScalarImageAlgebra, with
// the variables set through handles, and nothing else (no progress, no
// output image). Prints the loop's voxels per second and the sum.
//
//   qelScriptLoopBenchmark <script> <image> [image ...]

#include "qelCommandLine.h"
#include "qelReadImage.h"

#include <QCoreApplication>
#include <QScriptEngine>
#include <QScriptProgram>
#include <QScriptString>
#include <QScriptValue>

#include <itkImage.h>

#include <chrono>
#include <iomanip>
#include <iostream>
#include <vector>

// Loads the images as double volumes, prepares the script program and the variable handles, then
// visits each voxel in one timed loop that sets the variables on the engine's global object and
// evaluates the program. Reading, handle creation and program setup stay outside the timed part.
// The loop bounds come from the first image and one running offset serves all buffers, so each
// further image needs at least as many voxels as the first.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "script image [image ...]",
                   "Runs the bare loop of the script engine as qelScalarImageAlgebra does: the\n"
                   "same compiled script over every voxel, the images' values set as v1, v2, ...\n"
                   "and the voxel index as vi, vj, vk through handles, with no progress and no\n"
                   "output image. Prints the voxels per second and the sum of the script's\n"
                   "values; run by bench/scalar_image_algebra.py.\n"
                   "\n"
                   "  script  the expression evaluated per voxel, e.g. \"v1 + v2\"\n"
                   "  image   the images of v1, v2, ... (read as double voxels)\n");
    return 0;
  }
  // At least one image is required, which is what makes images.front() valid further down.
  if (argc < 3)
  {
    std::cerr << "Usage: " << argv[0] << " script image [image ...]" << std::endl;
    return 1;
  }
  // A QScriptEngine needs an existing application object, so this comes before the engine.
  QCoreApplication application(argc, argv);
  using ImageType = itk::Image<double, 3>;
  // These smart pointers keep the voxel buffers alive; values holds only raw pointers into them.
  std::vector<ImageType::Pointer> images;
  std::vector<const double *>     values;
  for (int k = 2; k < argc; ++k)
  {
    images.push_back(qel::ReadImage<ImageType>(argv[k]));
    values.push_back(images.back()->GetBufferPointer());
  }
  const auto size = images.front()->GetBufferedRegion().GetSize();

  QScriptEngine              engine;
  QScriptValue               global = engine.globalObject();
  std::vector<QScriptString> handles;
  // Counting from 1 puts the handle of v1 at index 0, beside the buffer of the first image.
  for (std::size_t k = 1; k <= values.size(); ++k)
  {
    handles.push_back(engine.toStringHandle(QString("v%1").arg(k)));
  }
  const QScriptString  vi = engine.toStringHandle(QStringLiteral("vi"));
  const QScriptString  vj = engine.toStringHandle(QStringLiteral("vj"));
  const QScriptString  vk = engine.toStringHandle(QStringLiteral("vk"));
  const QScriptProgram program(QString::fromLatin1(argv[1]), QString(), 1);

  const auto  start = std::chrono::steady_clock::now();
  double      sum = 0.0;
  std::size_t n = 0;
  // x runs fastest, matching ITK's buffer order, so n equals x + size[0] * (y + size[1] * z). In a
  // 4x3x2 volume, voxel (1, 2, 1) is reached at n = 1 + 4 * (2 + 3) = 21.
  for (std::size_t z = 0; z < size[2]; ++z)
  {
    for (std::size_t y = 0; y < size[1]; ++y)
    {
      for (std::size_t x = 0; x < size[0]; ++x, ++n)
      {
        for (std::size_t k = 0; k < values.size(); ++k)
        {
          global.setProperty(handles[k], QScriptValue(values[k][n]));
        }
        global.setProperty(vi, QScriptValue(static_cast<int>(x)));
        global.setProperty(vj, QScriptValue(static_cast<int>(y)));
        global.setProperty(vk, QScriptValue(static_cast<int>(z)));
        // One result that converts to NaN makes the whole printed sum NaN.
        sum += engine.evaluate(program).toNumber();
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << std::setprecision(6) << n / seconds << " voxels/s, sum " << std::setprecision(8) << sum << std::endl;
  return 0;
}
