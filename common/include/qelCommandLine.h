#ifndef qelCommandLine_h
#define qelCommandLine_h

#include <istream>
#include <type_traits>

namespace qel
{

/** \brief The value type of an unsigned command-line option,
 *  `TCLAP::ValueArg<qel::Unsigned<unsigned int>>`: a negative number is refused
 *  by the parser ("Couldn't read argument value from string '-1'") instead of
 *  wrapping around to a huge count. Converts to and from T. */
template<class T>
class Unsigned
{
  static_assert(std::is_unsigned<T>::value, "Unsigned holds an unsigned integer type");

public:
  Unsigned() = default;
  Unsigned(T value)
    : m_Value(value)
  {
  }
  operator T() const
  {
    return m_Value;
  }

  friend std::istream &
  operator>>(std::istream & is, Unsigned & u)
  {
    is >> std::ws;
    if (is.peek() == '-')
    {
      is.setstate(std::ios::failbit);
      return is;
    }
    return is >> u.m_Value;
  }

private:
  T m_Value{};
};

} // namespace qel

#endif
