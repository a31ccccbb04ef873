#ifndef qelClampCast_h
#define qelClampCast_h

#include <cmath>
#include <limits>
#include <type_traits>

namespace qel
{

/** Converts a double to a pixel component type T without undefined behaviour.
 *
 *  Integer types: the value is truncated toward zero and clamped to T's range;
 *  NaN gives 0. Floating-point types: finite values beyond T's range are
 *  clamped to its largest finite magnitude; infinities and NaN stay as they
 *  are. */
template<class T>
T
ClampCast(double value)
{
  static_assert(std::is_arithmetic<T>::value, "ClampCast converts to arithmetic types");
  using Limits = std::numeric_limits<T>;
  if constexpr (std::is_integral<T>::value)
  {
    if (std::isnan(value))
    {
      return T(0);
    }
    // The lower limits are exact in double; the upper limit of a 64-bit type
    // rounds up to a power of two, and every double below it fits in T.
    if (value <= static_cast<double>(Limits::lowest()))
    {
      return Limits::lowest();
    }
    if (value >= static_cast<double>(Limits::max()))
    {
      return Limits::max();
    }
    return static_cast<T>(value);
  }
  else
  {
    if (std::isfinite(value))
    {
      if (value > static_cast<double>(Limits::max()))
      {
        return Limits::max();
      }
      if (value < static_cast<double>(Limits::lowest()))
      {
        return Limits::lowest();
      }
    }
    return static_cast<T>(value);
  }
}

} // namespace qel

#endif
