#ifndef qelUtilityArguments_h
#define qelUtilityArguments_h

#include <string>
#include <vector>

namespace qel
{
namespace imageutils
{

/** Reads a list of numbers given as one program argument: finite decimal
 *  numbers (as `qel::ParseFiniteNumber` reads each) separated by white space;
 *  a blank text is the empty list. False, leaving `numbers` as it was, for any
 *  other text ("1,2", "1 x", "nan"). */
bool
ParseNumberList(const std::string & text, std::vector<double> & numbers);

/** Prints on standard error that the argument `name` must be `what` and not
 *  `text` (control characters shown as escapes), in one line:
 *  `name must be what, not "text".` */
void
RefuseArgument(const std::string & name, const std::string & what, const std::string & text);

} // namespace imageutils
} // namespace qel

#endif
