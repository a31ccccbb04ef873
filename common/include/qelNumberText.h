#ifndef qelNumberText_h
#define qelNumberText_h

#include <cstdlib>
#include <cstring>
#include <limits>

namespace qel
{

/** Numbers read out of the lines of text files as the C library's "%d" and
 *  "%lg" conversions take them: the training-data map files and the viewer's
 *  point lists. Each function reads at `text`; on success it moves `text`
 *  past what it read and returns true, otherwise it leaves `text` as it was
 *  and returns false. */

namespace detail
{
inline bool
IsSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace detail

/** A decimal integer: white space skipped, an optional sign, then digits (as
 *  strtol reads base 10). A number outside the int range is no number here. */
inline bool
ReadInt(const char *& text, int & value)
{
  const char * s = text;
  while (detail::IsSpace(*s))
  {
    ++s;
  }
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+')
  {
    ++s;
  }
  if (*s < '0' || *s > '9')
  {
    return false;
  }
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
  {
    v = v * 10 + (*s - '0');
    if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
    {
      return false;
    }
  }
  v = negative ? -v : v;
  if (v > std::numeric_limits<int>::max())
  {
    return false;
  }
  value = static_cast<int>(v);
  text = s;
  return true;
}

/** A floating-point number as strtod reads it (white space skipped; decimal,
 *  hexadecimal, infinity and not-a-number forms), as a float: values beyond
 *  the float range become infinite. */
inline bool
ReadFloat(const char *& text, float & value)
{
  char *       end = nullptr;
  const double d = std::strtod(text, &end);
  if (end == text)
  {
    return false;
  }
  constexpr double largest = std::numeric_limits<float>::max();
  if (d > largest)
  {
    value = std::numeric_limits<float>::infinity();
  }
  else if (d < -largest)
  {
    value = -std::numeric_limits<float>::infinity();
  }
  else
  {
    value = static_cast<float>(d);
  }
  text = end;
  return true;
}

/** Moves past `word` when the text begins with it. */
inline bool
SkipText(const char *& text, const char * word)
{
  const size_t n = std::strlen(word);
  if (std::strncmp(text, word, n) != 0)
  {
    return false;
  }
  text += n;
  return true;
}

/** The voxel index of the coordinate suffix of a map file's values line,
 *  ":row-<y>-col-<x>-sliceindex-<z>" (each number as ReadInt reads it); what
 *  follows the third number is left to the caller. */
inline bool
ReadVoxelSuffix(const char *& text, int & x, int & y, int & z)
{
  const char * s = text;
  int          row = 0, col = 0, slice = 0;
  if (!SkipText(s, ":row-") || !ReadInt(s, row) || !SkipText(s, "-col-") || !ReadInt(s, col) ||
      !SkipText(s, "-sliceindex-") || !ReadInt(s, slice))
  {
    return false;
  }
  x = col;
  y = row;
  z = slice;
  text = s;
  return true;
}

} // namespace qel

#endif
