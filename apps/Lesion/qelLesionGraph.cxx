#include "qelLesionGraph.h"

#include <itkMacro.h>

#include <maxflow.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace qel
{
namespace mops
{

namespace
{

// The library ends the process when it runs out of memory unless its error
// function does not return: raising here makes it an ordinary failure.
void
RaiseGraphError(const char * message)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, std::string("The lesion graph cannot be built: ") + message,
                             "LesionGraph");
}

} // namespace

std::pair<float, float>
NodeProbabilities(double p, double l0, double l1, bool defined)
{
  const double s = l0 + l1;
  if (!defined || s == 0.0)
  {
    const auto a = static_cast<float>(p);
    return { a, static_cast<float>(1.0 - p) };
  }
  const auto a = static_cast<float>(p * l1 / s);
  const auto b = static_cast<float>((1.0 - static_cast<double>(a)) * l0 / s);
  return { a, b };
}

template<class T>
std::pair<T, T>
TerminalCapacities(float a, float b, double threshold)
{
  const float at = static_cast<double>(a) < threshold ? 0.0f : a;
  T           source = static_cast<T>(-0.1 * static_cast<double>(std::log(b)));
  const T     sink = static_cast<T>(-0.1 * static_cast<double>(std::log(at)));
  if (std::isinf(source) && std::isinf(sink))
  {
    // Two hard constraints cannot both hold: the one of the lesion
    // probability below the threshold wins.
    source = T(0);
  }
  return { source, sink };
}

template std::pair<float, float>
TerminalCapacities<float>(float, float, double);
template std::pair<double, double>
TerminalCapacities<double>(float, float, double);

template<class T>
struct LesionGraph<T>::Impl
{
  using GraphType = maxflow::Graph<T, T, T>;
  std::unique_ptr<GraphType> Graph;
};

template<class T>
LesionGraph<T>::LesionGraph(long long n, int edgesPerNode)
  : m_Impl(new Impl)
{
  if (n < 1 || n > INT_MAX / 2)
  {
    RaiseGraphError(n < 1 ? "it has no node" : "too many lesion candidates");
  }
  m_Nodes = static_cast<int>(n);
  // The library sizes its arc array as twice the edge count in int; it grows
  // the array itself when more edges come.
  const long long edges = std::min<long long>(n * edgesPerNode, INT_MAX / 4);
  m_Impl->Graph.reset(new typename Impl::GraphType(m_Nodes, static_cast<int>(edges), RaiseGraphError));
  m_Impl->Graph->add_node(m_Nodes);
}

template<class T>
LesionGraph<T>::~LesionGraph() = default;

template<class T>
void
LesionGraph<T>::SetTerminalCapacities(int v, T source, T sink)
{
  m_Impl->Graph->add_tweights(v, source, sink);
}

template<class T>
void
LesionGraph<T>::AddEdgePair(int v, int u, T w)
{
  m_Impl->Graph->add_edge(v, u, w, w);
}

template<class T>
T
LesionGraph<T>::Cut()
{
  return m_Impl->Graph->maxflow(false, nullptr);
}

template<class T>
bool
LesionGraph<T>::IsLesion(int v) const
{
  return m_Impl->Graph->what_segment(v, Impl::GraphType::SOURCE) == Impl::GraphType::SOURCE;
}

template class LesionGraph<float>;
template class LesionGraph<double>;

} // namespace mops
} // namespace qel
