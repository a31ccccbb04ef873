#ifndef qelMFMWeightedCombinations_h
#define qelMFMWeightedCombinations_h

#include "qelTensorMatrix.h"
#include <itkDiffusionTensor3D.h>
#include <itkFixedArray.h>
#include <itkMatrix.h>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector.h>
#include <vnl/vnl_vector_fixed.h>

#include <vector>

namespace qel
{

/** \brief Reduces a weighted set of fascicle tensors to K tensors and K summed
 *  weights by constrained clustering.
 *
 *  The inputs are clustered by the orientation of their principal directions
 *  (spectral or seeded initialisation), then refined by alternating between the
 *  cylindrical log-eigenvalue mean of every cluster (CSQ_Mean) and the
 *  reassignment of each input to the nearest mean (CSQ_Distance). Optional
 *  pairwise constraints keep two inputs apart (-1) or together (+1).
 *
 *  A plain value object used by one thread at a time: create it on the stack
 *  for one reduction. Failures raise itk::ExceptionObject. */
template<class TPixel>
class MFMWeightedCombinations
{
public:
  using TensorType = itk::DiffusionTensor3D<TPixel>;
  using TensorVectorType = std::vector<TensorType>;
  using VectorType = vnl_vector<TPixel>;
  using MatrixType = vnl_matrix<TPixel>;
  using EigenValuesType = itk::FixedArray<TPixel, 3>;
  using EigenVectorsType = itk::Matrix<TPixel, 3, 3>;
  using QuaternionType = vnl_vector_fixed<TPixel, 4>;
  using RotationMatrixType = vnl_matrix_fixed<TPixel, 3, 3>;
  using ConstraintMatrixType = vnl_matrix<int>;
  using LabelVectorType = std::vector<unsigned int>;

  MFMWeightedCombinations(const TensorVectorType & tensors, const VectorType & weights, unsigned int numberOfOutputs,
                          unsigned int method);
  MFMWeightedCombinations(const TensorVectorType & tensors, const std::vector<TPixel> & weights,
                          unsigned int numberOfOutputs, unsigned int method);

  /** Constraints over the inputs given to the constructor (dropped ones
   *  included): 0 none, -1 apart, +1 together. With enforcePositive false the
   *  +1 pairs are tied to one cluster; with true they are only grouped. */
  void
  SetConstraints(const ConstraintMatrixType & constraints, bool flag);
  void
  SetUseSpectralClusteringInitialization(bool use)
  {
    m_UseSpectralClusteringInitialization = use;
  }
  void
  SetMethod(unsigned int method)
  {
    m_Method = method;
  }
  unsigned int
  GetMethod() const
  {
    return m_Method;
  }
  /** Not supported: weights are fixed at construction. Always raises. */
  void
  SetWeights(const std::vector<TPixel> & weights);

  void
  Compute();
  void
  GetOutput(VectorType & weights, TensorVectorType & tensors) const;
  LabelVectorType
  GetClusters() const
  {
    return m_Labels;
  }
  MatrixType
  GetOrientationSimilarity();
  bool
  isNull() const;
  bool
  CheckIdForConstraints(unsigned int id, const std::vector<unsigned int> & ids) const;
  unsigned int
  GetNumberOfInputs() const
  {
    return m_NumberOfInputs;
  }

  static void
  PrintVector(const std::vector<unsigned int> & v);
  /** Normalised symmetric graph Laplacian I - D^-1/2 W D^-1/2, D the column sums. */
  static MatrixType
  LaplacianOf(const MatrixType & w);

  /** Anisotropy weight of the smaller of two log-anisotropies, in [0, 1). */
  static TPixel
  Calck(TPixel a, TPixel b);
  /** Logarithm of an eigenvalue, floored at ln(1e-16). */
  static TPixel
  FlooredLog(TPixel x);

  /** Cylindrical mean of the inputs under the given weights, with its
   *  eigenvalues (ascending) and eigenvectors (rows, principal in row 2). */
  void
  CSQ_Mean(TensorType & mean, const VectorType & weights, EigenValuesType & values, EigenVectorsType & vectors) const;
  static TPixel
  CSQ_Distance(const EigenVectorsType & vectors1, const EigenVectorsType & vectors2, const EigenValuesType & values1,
               const EigenValuesType & values2);
  void
  EUC_Mean(TensorType & mean, const VectorType & weights) const;
  void
  SQ_Mean(TensorType & mean, const VectorType & weights);

  void
  ComputeAllQuaternions();
  static void
  RotMatrix2Quaternion(QuaternionType & q, RotationMatrixType & m);
  static void
  Quaternion2RotMatrix(vnl_matrix<TPixel> & m, const QuaternionType & q);
  static QuaternionType
  RealignQuaternion(const QuaternionType & reference, const QuaternionType & q);
  static void
  Tensor2VnlMatrix(vnl_matrix<TPixel> & m, const TensorType & t);
  static void
  VnlMatrix2Tensor(TensorType & t, const vnl_matrix<TPixel> & m);

  const std::vector<EigenValuesType> &
  GetEigenValues() const
  {
    return m_EigenValues;
  }
  const std::vector<EigenVectorsType> &
  GetEigenVectors() const
  {
    return m_EigenVectors;
  }
  const std::vector<QuaternionType> &
  GetQuaternions() const
  {
    return m_Quaternions;
  }

protected:
  void
  InitObject(const TensorVectorType & tensors, const VectorType & weights, unsigned int numberOfOutputs,
             unsigned int method);
  void
  InitializeTensorsAndWeights(const TensorVectorType & tensors, const VectorType & weights);
  void
  ComputeEigenSystems();
  void
  ComputeOrientationSimilarity();
  void
  SimpleInitialization();
  void
  SpectralClusteringInitialization();
  void
  InitializeClustering();
  void
  SQ_Compute();

private:
  using GroupType = std::vector<unsigned int>;

  /** Constraint groups: a leader and the later inputs with a +-1 constraint to it. */
  std::vector<GroupType>
  ConstraintGroups() const;
  std::vector<unsigned int>
  ChooseSeeds() const;
  /** Direction weights c of the inputs under the weights w; returns their sum. */
  double
  DirectionWeights(const VectorType & w, TPixel anisotropy, std::vector<double> & c) const;
  static TPixel
  CSQ_DistanceOfLogs(const EigenVectorsType & vectors1, const EigenVectorsType & vectors2,
                     const EigenValuesType & logs1, const EigenValuesType & logs2);
  /** Labels the members of one group by the best ordering of the permutation
   *  search; cost(member, cluster). Returns the best total. */
  template<class TCost>
  TPixel
  AssignGroup(const GroupType & group, bool minimise, TCost && cost);

  unsigned int                  m_NumberOfOutputs{ 0 };
  TensorVectorType              m_Tensors;
  VectorType                    m_Weights;
  unsigned int                  m_Method{ 0 };
  TensorVectorType              m_OutputTensors;
  std::vector<EigenValuesType>  m_EigenValues;
  std::vector<EigenVectorsType> m_EigenVectors;
  std::vector<EigenValuesType>  m_LogEigenValues; // floored logarithms of m_EigenValues
  std::vector<QuaternionType>   m_Quaternions;
  std::vector<bool>             m_DroppedInputs;
  VectorType                    m_OutputWeights;
  MatrixType                    m_OrientationSimilarity;
  LabelVectorType               m_Labels;
  unsigned int                  m_NumberOfInputs{ 0 };
  ConstraintMatrixType          m_Constraints;
  bool                          m_SimilarityComputed{ false };
  bool                          m_ClusteringInitialized{ false };
  bool                          m_EigenSystemsComputed{ false };
  bool                          m_QuaternionsComputed{ false };
  bool                          m_ConstraintsSet{ false };
  bool                          m_ConstraintsEnforced{ false };
  bool                          m_UseSpectralClusteringInitialization{ true };

  // Work space reused by the means and the permutation search.
  mutable std::vector<double> m_DirectionWeights;
  std::vector<TPixel>         m_CostTable;
  std::vector<unsigned int>   m_Order;
  std::vector<unsigned int>   m_BestLabels;
  std::vector<unsigned int>   m_LocalLabels;
  std::vector<char>           m_Excluded;
};

/** A uniform draw in [0, n) from the calling thread's own generator, seeded
 *  once per thread from the system's entropy source. */
unsigned int
MFMRandomIndex(unsigned int n);

extern template class MFMWeightedCombinations<float>;
extern template class MFMWeightedCombinations<double>;

} // namespace qel

#endif
