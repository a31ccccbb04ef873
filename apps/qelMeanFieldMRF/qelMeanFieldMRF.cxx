// Smooths a field of tissue class probabilities with a mean-field Markov
// random field (qelMeanFieldMRF.h): reads the four-dimensional class
// probability image, prints the automatic interaction matrix, runs the sweeps
// and writes the result.

#include "qelCommandLine.h"
#include "qelMeanFieldMRF.h"
#include "qelReadImage.h"
#include "qelWriteImage.h"

#include <cstddef>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace
{

using ImageType = qel::ClassProbabilityImage4D;

/** The program's failure status (255 for the shell). */
constexpr int FailureStatus = -1;

// Turns six command-line words into one smoothing run. main settles the help request, the argument
// count and the three numbers before any image is opened, then calls Run, which checks the file's
// shape, reads it, builds one interaction matrix and passes that same matrix to the printout and
// to the smoothing. Refusals by Usage and Run come back as FailureStatus, while ITK exceptions and
// failed allocations travel up to the handlers in main and end with the same status.
constexpr const char * Arguments =
  "4dpdfInputImage classInteractionMatrixFile convergenceTolerance mrfStrength maxIterationCount outputImageFile";

// Returns the failure status rather than nothing, so that main can print the synopsis and leave in
// one statement.
int
Usage(const char * program)
{
  std::cerr << "Usage: " << std::endl;
  std::cerr << program << " 4dpdfInputImage classInteractionMatrixFile "
            << " convergenceTolerance mrfStrength maxIterationCount outputImageFile" << std::endl;
  std::cerr << "This is a work in progress." << std::endl;
  return FailureStatus;
}

void
Help(const char * program)
{
  qel::PrintHelp(program, Arguments,
                 "Smooths a four-dimensional image of class probabilities (x, y, z, class; at least two classes) by\n"
                 "mean-field Markov random field sweeps: every sweep multiplies the probability of each class c at a\n"
                 "voxel by w[c][k] ^ (mrfStrength * P(n, k)) over the classes k and the voxels n of its 3 x 3 x 3\n"
                 "neighbourhood inside the image (itself included), and renormalises the voxel's probabilities to\n"
                 "sum 1. The class interaction matrix w is the automatic one, printed at the start: 0.95 on the\n"
                 "diagonal, 0.05 / (K - 1) elsewhere for K classes.\n"
                 "\n"
                 "All six arguments are required; none has a default.\n"
                 "  4dpdfInputImage             the class probability image, read as doubles\n"
                 "  classInteractionMatrixFile  accepted and not read: the matrix is the automatic one\n"
                 "  convergenceTolerance        a number of at least 0, accepted and not used: the number of\n"
                 "                              sweeps is fixed by maxIterationCount\n"
                 "  mrfStrength                 the strength beta of the field, a finite number (0 only\n"
                 "                              renormalises)\n"
                 "  maxIterationCount           a whole number: maxIterationCount + 1 sweeps run (one when it\n"
                 "                              is negative)\n"
                 "  outputImageFile             the smoothed probabilities, on the input's grid\n"
                 "\n"
                 "A voxel whose probabilities sum to 0 is reported on the error stream (\"Found a sum of 0 at\n"
                 "[x, y, z, 0]\") and left as it is. Exit status 0 on success, 255 on any failure.\n");
}

/** Prints the interaction matrix as it is used. */
void
PrintInteractionMatrix(const std::vector<double> & w, unsigned int K)
{
  std::cout << "Automatic initialiation of the interaction matrix "
            << " with size " << K * K << std::endl;
  for (unsigned int i = 0; i < K; ++i)
  {
    for (unsigned int j = 0; j < K; ++j)
    {
      // The matrix is stored row by row: with K = 3, entry [1,2] is element 1 * 3 + 2 = 5.
      // Widening i first makes the product a std::size_t.
      std::cout << "intmat[" << i << "," << j << "] " << w[static_cast<std::size_t>(i) * K + j] << std::endl;
    }
  }
}

// Reports unusable input itself and returns FailureStatus; whatever the reading, smoothing or
// writing throws is left to main. The writer is called last, so a refused input never reaches it.
int
Run(const std::string & input, double beta, int count, const std::string & output)
{
  // The class axis is the fourth: a file of fewer dimensions or of vectors
  // is no class probability image, and one class leaves nothing to smooth.
  const std::string shape = qel::ImageFileShapeError<ImageType>(input, "class probability image");
  // An empty text means the shape is acceptable; otherwise it is the reason, printed before
  // ReadImageFile is called.
  if (!shape.empty())
  {
    std::cerr << "Error: " << shape << std::endl;
    return FailureStatus;
  }
  ImageType::Pointer image = qel::ReadImageFile<ImageType>(input);
  const auto         K = image->GetLargestPossibleRegion().GetSize(3);
  // K comes from the file alone, so it can be checked only after reading. With K = 1 the
  // off-diagonal weight 0.05 / (K - 1) given in the help would divide by zero.
  if (K < 2)
  {
    std::cerr << "Error: The class probability image <" << qel::PrintableText(input) << "> holds " << K
              << " class along its fourth axis; at least two classes are needed." << std::endl;
    return FailureStatus;
  }

  const std::vector<double> w = qel::MeanFieldInteractionMatrix(static_cast<unsigned int>(K));
  PrintInteractionMatrix(w, static_cast<unsigned int>(K));
  // The error stream is handed over for the reports on voxels whose probabilities sum to 0.
  ImageType::Pointer result = qel::MeanFieldSmooth(image, w, beta, count, std::cerr);
  qel::WriteImage(result.GetPointer(), output, false);
  return 0;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    Help(argv[0]);
    return 0;
  }
  // The program name plus the six required arguments.
  if (argc != 7)
  {
    return Usage(argv[0]);
  }
  double tolerance = 0.0;
  double beta = 0.0;
  int    count = 0;
  // A bad tolerance ends the run although the value goes no further than this check: Run does not
  // take it.
  if (!qel::ParseFiniteNumber(argv[3], tolerance) || tolerance < 0.0)
  {
    std::cerr << "convergenceTolerance must be a finite number of at least 0: '" << qel::PrintableText(argv[3]) << "'"
              << std::endl;
    return Usage(argv[0]);
  }
  if (!qel::ParseFiniteNumber(argv[4], beta))
  {
    std::cerr << "mrfStrength must be a finite number: '" << qel::PrintableText(argv[4]) << "'" << std::endl;
    return Usage(argv[0]);
  }
  // Negative counts pass, since the help defines them as a single sweep.
  if (!qel::ParseWholeNumber(argv[5], count))
  {
    std::cerr << "maxIterationCount must be a whole number: '" << qel::PrintableText(argv[5]) << "'" << std::endl;
    return Usage(argv[0]);
  }
  try
  {
    return Run(argv[1], beta, count, argv[6]);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ExceptionObject caught !" << std::endl;
    std::cout << e << std::endl;
    return FailureStatus;
  }
  catch (const std::bad_alloc &)
  {
    // std::bad_alloc is not an ITK exception, so it needs its own handler. Like the report above,
    // this one goes to standard output, unlike the argument errors.
    std::cout << "ExceptionObject caught !" << std::endl;
    std::cout << "not enough memory for the images of this run" << std::endl;
    return FailureStatus;
  }
}
