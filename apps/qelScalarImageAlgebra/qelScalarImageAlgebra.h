#ifndef qelScalarImageAlgebra_h
#define qelScalarImageAlgebra_h

#include "qelVoxelExpression.h"

#include <itkImage.h>
#include <itkLightObject.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel
{

class TaskProgress2;

/** \brief Tool base of the scripted voxel algebra: the inputs, the output,
 *  the script and the switches; runs the script at every voxel.
 *
 *  The script engine and the voxel loop are the same for every output type;
 *  the typed tool only stores the results and writes the image. A script
 *  that is one expression of the voxel values, the index and numbers
 *  (`VoxelExpression`) is computed without the engine, block by block on
 *  ITK's default number of threads, with the engine's results; any other
 *  script runs in the engine, voxel by voxel in scan order. */
class qelScalarImageAlgebra_Base : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelScalarImageAlgebra_Base);

  using Self = qelScalarImageAlgebra_Base;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;
  using GridType = itk::ImageBase<3>;

  /** Stores the results of `count` voxels from voxel `first` on (scan
   *  order); called from several threads at once for different voxels. */
  using StoreFunction = std::function<void(std::size_t first, const double * results, std::size_t count)>;

  const char *
  GetNameOfClass() const override
  {
    return "qelScalarImageAlgebra_Base";
  }

  /** Runs the script at every voxel; 0 on success; 1 when the script is no
   *  valid script (the message printed, the examples to follow); 2 when its
   *  test evaluation raised an exception or gave no number (the message
   *  printed). Nothing is read or written then. Errors of reading and writing
   *  are itk::ExceptionObject. */
  virtual int
  Execute() = 0;

  std::vector<std::string> m_InputFileNames;
  std::string              m_OutputFileName;
  std::string              m_Script;
  bool                     m_Sum{ false };
  bool                     m_NoCompression{ false };
  bool                     m_Silent{ false };

protected:
  qelScalarImageAlgebra_Base();
  ~qelScalarImageAlgebra_Base() override;

  /** Evaluates the script once with every input value 1 and the indices 0;
   *  as `Execute` returns: 0 when the result is a number, else 1 or 2 after
   *  the message. */
  int
  TestScript();

  /** Reads the inputs (all of the first one's size), each in its own
   *  component type, its voxels mapped from the file where the file stores
   *  them as they are read (`ReadStoredScalarImage`). */
  void
  ReadInputs();

  /** The grid of the first input, which the output takes. */
  const GridType *
  GetFirstInput() const;

  /** Runs the script at every voxel of the first input, passing the results
   *  to `store`; returns the sum of the results in scan order (first axis
   *  fastest). */
  double
  ComputeVoxels(const StoreFunction & store);

  /** Prints the closing messages of a run: the write line before the
   *  output is written, the sum after. */
  void
  ReportWrite() const;
  void
  ReportSum(double sum) const;

private:
  struct Engine;
  struct InputVoxels;

  /** The script's result at voxel n (scan order) of the given index, run in
   *  the engine. */
  double
  RunEngineAt(std::size_t n, const GridType::IndexType & index);
  double
  ComputeWithEngine(const StoreFunction & store, TaskProgress2 & progress);
  double
  ComputeWithoutEngine(const StoreFunction & store, TaskProgress2 & progress);

  std::unique_ptr<Engine>          m_Engine;
  std::unique_ptr<VoxelExpression> m_Expression;
  std::vector<InputVoxels>         m_Inputs;
};

/** \brief Scripted voxel algebra writing components of type T in three
 *  dimensions: integer types take the result truncated toward zero and
 *  clamped to their range (NaN as 0), float the nearest float, double the
 *  value itself. */
template<class T, unsigned int VDimension>
class qelScalarImageAlgebra : public qelScalarImageAlgebra_Base
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelScalarImageAlgebra);
  static_assert(VDimension == 3, "the scripted voxel algebra works on 3-D images");

  using Self = qelScalarImageAlgebra;
  using Superclass = qelScalarImageAlgebra_Base;
  using Pointer = itk::SmartPointer<Self>;
  using OutputImageType = itk::Image<T, VDimension>;

  itkNewMacro(Self);

  int
  Execute() override;

protected:
  qelScalarImageAlgebra() = default;
  ~qelScalarImageAlgebra() override = default;
};

} // namespace qel

#define QEL_SCALAR_IMAGE_ALGEBRA(prefix)                                                                               \
  prefix template class qel::qelScalarImageAlgebra<unsigned char, 3>;                                                  \
  prefix template class qel::qelScalarImageAlgebra<signed char, 3>;                                                    \
  prefix template class qel::qelScalarImageAlgebra<unsigned short, 3>;                                                 \
  prefix template class qel::qelScalarImageAlgebra<short, 3>;                                                          \
  prefix template class qel::qelScalarImageAlgebra<unsigned int, 3>;                                                   \
  prefix template class qel::qelScalarImageAlgebra<int, 3>;                                                            \
  prefix template class qel::qelScalarImageAlgebra<unsigned long, 3>;                                                  \
  prefix template class qel::qelScalarImageAlgebra<long, 3>;                                                           \
  prefix template class qel::qelScalarImageAlgebra<float, 3>;                                                          \
  prefix template class qel::qelScalarImageAlgebra<double, 3>

#ifndef QEL_SCALAR_IMAGE_ALGEBRA_INSTANTIATING
QEL_SCALAR_IMAGE_ALGEBRA(extern);
#endif

#endif
