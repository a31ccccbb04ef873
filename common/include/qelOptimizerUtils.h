#ifndef qelOptimizerUtils_h
#define qelOptimizerUtils_h

#include <itkSingleValuedNonLinearOptimizer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel
{

/** \brief Chooses a single-valued optimiser by a short name and sets its
 *  iteration limit, step and tolerances the way its class understands them.
 *
 *  Every optimiser has one bit, so a set of optimisers is a 32-bit mask (the
 *  motion correction accepts the mask 7: powell, newuoa, bobyqa). */
class OptimizerUtils
{
public:
  enum OptimizerIdType : std::uint32_t
  {
    POWELL = 1,
    NEWUOA = 2,
    BOBYQA = 4,
    FRPR = 8,
    LBFGS = 16,
    CONJGRAD = 32,
    AMOEBA = 64,
    COBYLA = 128,
    DIRECTL = 256,
    PRAXIS = 512,
    NMSIMPLEX = 1024,
    SUBPLEX = 2048
  };

  /** The names, indexed by the bit number of the identifier. */
  static const std::vector<std::string> OptimizerStringId;

  using OptimizerPointer = itk::SingleValuedNonLinearOptimizer::Pointer;

  /** The identifier of a name (exact match); any other string raises. */
  static OptimizerIdType
  GetOptimizerIdFromString(const std::string & name);

  /** The name of an identifier; a value that is not one of the twelve bits raises. */
  static std::string
  GetOptimizerStringFromId(OptimizerIdType id);

  /** The names of the bits set in mask, in ascending bit order. */
  static std::vector<std::string>
  GetOptimizerSetStringVector(std::uint32_t mask);

  /** A new optimiser of that identifier with its maximise flag set; the
   *  integer is not read. */
  static OptimizerPointer
  CreateOptimizer(OptimizerIdType id, int unused, bool maximize);

  /** Sets step, tolerances, iteration limit and maximise flag by the
   *  optimiser's class. The L-BFGS and conjugate-gradient optimisers need
   *  their cost function first. */
  static void
  SetOptimizerParameters(itk::SingleValuedNonLinearOptimizer * optimizer, double stepLength, double stepTolerance,
                         double valueTolerance, double gradientTolerance, int iterations, bool maximize);

  /** Sets only the iteration limit. */
  static void
  SetOptimizerMaxNbIter(itk::SingleValuedNonLinearOptimizer * optimizer, int iterations);

  OptimizerUtils() = delete;
};

} // namespace qel

#endif
