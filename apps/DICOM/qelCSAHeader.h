#ifndef qelCSAHeader_h
#define qelCSAHeader_h

#include <cstddef>
#include <map>
#include <string>

namespace qel
{

/** \brief The scanner's private image header of a DICOM file, attribute
 *  (0029,1010), in its SV10 layout: named elements, each with a list of text
 *  items.
 *
 *  The header comes from outside: every count and length is checked against
 *  the bytes given before it is used, and a header that does not fit is
 *  refused as a whole. */
class CSAHeader
{
public:
  /** Parses `length` bytes. Returns false, with the reason, when they are no
   *  complete SV10 header; the header then holds no element. */
  bool
  Parse(const char * data, size_t length, std::string & reason);

  bool
  Has(const std::string & name) const;

  /** The element's value: each item's text up to its first NUL, without
   *  surrounding blanks; the non-empty items joined by backslashes. Empty when
   *  the element is absent. */
  std::string
  Value(const std::string & name) const;

  size_t
  GetNumberOfElements() const
  {
    return m_Elements.size();
  }

private:
  std::map<std::string, std::string> m_Elements;
};

} // namespace qel

#endif
