#ifndef qelTractProgram_h
#define qelTractProgram_h

#include "qelCommandLine.h"
#include "qelTractSelection.h"

#include <tclap/CmdLine.h>

#include <optional>
#include <string>

class vtkPolyData;

namespace qel
{
namespace tract
{

/** \brief A label list option of the selecting programs ("String of integer
 *  label values"), empty unless given. */
class LabelListArg : public TCLAP::ValueArg<std::string>
{
public:
  LabelListArg(const std::string & flag, const std::string & name, const std::string & help, TCLAP::CmdLine & cmd)
    : TCLAP::ValueArg<std::string>(flag, name, help, false, "", "String of integer label values", cmd)
  {
  }

  /** Reads the labels (see ParseLabelList); false after a message on
   *  standard error when the text is no list of integers. */
  bool
  Read(std::vector<long long> & labels) const;
};

/** \brief The touch and don't-touch options, declared in this order. */
struct TouchOptions
{
  explicit TouchOptions(TCLAP::CmdLine & cmd)
    : Touch("t", "touch", "A string of integer labels that each tract must touch", cmd)
    , DontTouch("d", "donttouch", "A string of integer labels that each tract must not touch", cmd)
  {
  }

  /** Reads both lists into the rules; false after a message. */
  bool
  Read(SelectionRules & rules) const
  {
    return Touch.Read(rules.Touch) && DontTouch.Read(rules.DontTouch);
  }

  LabelListArg Touch;
  LabelListArg DontTouch;
};

/** \brief The minimum length option ("Integer length", 0 unless given). */
class MinimumLengthArg : public TCLAP::ValueArg<qel::Unsigned<unsigned int>>
{
public:
  explicit MinimumLengthArg(TCLAP::CmdLine & cmd)
    : TCLAP::ValueArg<qel::Unsigned<unsigned int>>(
        "l", "length", "An integer describing the minimum length a tract must have", false, 0, "Integer length", cmd)
  {
  }
};

/** Whether the mesh writer knows the format of a tract file name; prints why
 *  not on standard error. Programs call it before their work. */
bool
CheckTractFileName(const std::string & fileName);

/** Writes a tract file; false after a message on standard error when it was
 *  not written. */
bool
WriteTracts(vtkPolyData * tracts, const std::string & fileName);

/** The ROI image; null after a message naming the file on standard error
 *  when it cannot be read. */
LabelImageType::Pointer
ReadROI(const std::string & fileName);

/** What a selection found. */
struct SelectionCounts
{
  vtkIdType Input{ 0 };
  vtkIdType Selected{ 0 };
};

/** The selecting programs' run over a tract file: reads it, prints "Total
 *  Input Tracts: " and the number of its streamlines, selects them by the
 *  rules (adding every streamline's entries to `all` and the selected ones'
 *  to `selected`, either may be null), prints `selectedText` and the number
 *  selected, and writes the selection cleaned to `output`. Nothing after a
 *  message when the tract file cannot be read (the reader's own message, then
 *  `readFailureText` with the file name on standard error unless it is
 *  empty), is damaged or cannot be written. */
std::optional<SelectionCounts>
SelectTracts(const std::string & input, const LabelImageType * roi, const SelectionRules & rules,
             const std::string & selectedText, const std::string & output, DensityImageType * all = nullptr,
             DensityImageType * selected = nullptr, const std::string & readFailureText = "");

} // namespace tract
} // namespace qel

#endif
