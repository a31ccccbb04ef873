#ifndef qelLesionGraph_h
#define qelLesionGraph_h

/** \file
 *  The graph of the lesion candidates and its minimum cut, over the
 *  Boykov-Kolmogorov max-flow library, with the capacities of the nodes. */

#include <memory>
#include <utility>

namespace qel
{
namespace mops
{

/** The rewritten lesion probability a and non-lesion probability b of a
 *  candidate of stored probability p, from the likelihoods of the two classes
 *  (L0 non-lesion, L1 lesion), each rounded to single precision: a = p L1 / S
 *  and b = (1 - a) L0 / S with S = L0 + L1. Without a two-class model
 *  (`defined` false) or with S = 0, the probability is kept: a = p, b = 1 - p. */
std::pair<float, float>
NodeProbabilities(double p, double l0, double l1, bool defined);

/** The terminal capacities {source, sink} of a node of probabilities a and b:
 *  -0.1 ln b and -0.1 ln a_t, a_t = 0 when a is below the threshold, each
 *  logarithm in single precision. ln 0 gives an infinite capacity: a node with
 *  a_t = 0 stays on the sink side, one with b = 0 on the source side; when
 *  both hold, the node stays on the sink side (never a lesion). */
template<class T>
std::pair<T, T>
TerminalCapacities(float a, float b, double threshold);

/** \brief A graph of n nodes cut between the source (lesion) and the sink
 *  (non-lesion). Built for T = float or double. */
template<class T>
class LesionGraph
{
public:
  /** Room for n nodes and `edgesPerNode` edge pairs per node. Raises an
   *  itk::ExceptionObject when the graph cannot be made (n < 1, a node count
   *  beyond the library's range, or no memory). */
  LesionGraph(long long n, int edgesPerNode);
  ~LesionGraph();
  LesionGraph(const LesionGraph &) = delete;
  LesionGraph &
  operator=(const LesionGraph &) = delete;

  int
  GetNumberOfNodes() const
  {
    return m_Nodes;
  }
  /** Sets node v's capacities from the source and to the sink. */
  void
  SetTerminalCapacities(int v, T source, T sink);
  /** An edge pair between v and u with capacity w in both directions. */
  void
  AddEdgePair(int v, int u, T w);
  /** Runs the maximum flow; returns its value. */
  T
  Cut();
  /** Whether node v lies on the source side after the cut (nodes in neither
   *  search tree count as source side). */
  bool
  IsLesion(int v) const;

private:
  struct Impl;
  std::unique_ptr<Impl> m_Impl;
  int                   m_Nodes = 0;
};

extern template class LesionGraph<float>;
extern template class LesionGraph<double>;

} // namespace mops
} // namespace qel

#endif
