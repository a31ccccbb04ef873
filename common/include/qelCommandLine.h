#ifndef qelCommandLine_h
#define qelCommandLine_h

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <limits>
#include <string>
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

/** A positional argument that must be a whole decimal number in the range of
 *  int, nothing else (blanks around it aside): false for "x", "1.5", "2abc"
 *  or a number beyond the range, which the C library's conversion would take
 *  as 0, 2 or a wrapped value. */
inline bool
ParseWholeNumber(const char * text, int & value)
{
  errno = 0;
  char *     end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
  {
    return false;
  }
  while (*end == ' ' || *end == '\t')
  {
    ++end;
  }
  if (*end != '\0')
  {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

/** A positional argument that must be a finite decimal number, nothing else
 *  (blanks around it aside): false for "x", "1.5x", "nan" or "inf", which
 *  the C library's conversion would take as 0, 1.5 or a non-finite value. */
inline bool
ParseFiniteNumber(const char * text, double & value)
{
  char *       end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v))
  {
    return false;
  }
  while (*end == ' ' || *end == '\t')
  {
    ++end;
  }
  if (*end != '\0')
  {
    return false;
  }
  value = v;
  return true;
}

/** The same within the float range. */
inline bool
ParseFiniteNumber(const char * text, float & value)
{
  double v = 0.0;
  if (!ParseFiniteNumber(text, v) || std::fabs(v) > std::numeric_limits<float>::max())
  {
    return false;
  }
  value = static_cast<float>(v);
  return true;
}

/** True when a program of positional arguments is asked for its help: its
 *  first argument is "--help" or "-h", as the option parsers of the other
 *  programs take them. */
inline bool
HelpRequested(int argc, char * argv[])
{
  return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

/** The help of a program of positional arguments, on standard output: a usage
 *  line naming the program (as it was called) and its arguments, then `text`,
 *  which says what the program does and describes every argument with its
 *  default. The caller then ends with status 0. */
inline void
PrintHelp(const char * program, const std::string & arguments, const std::string & text)
{
  std::cout << "Usage: " << program << ' ' << arguments << "\n\n" << text;
  if (!text.empty() && text.back() != '\n')
  {
    std::cout << '\n';
  }
  std::cout.flush();
}

} // namespace qel

#endif
