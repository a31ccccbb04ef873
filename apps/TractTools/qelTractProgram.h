#ifndef qelTractProgram_h
#define qelTractProgram_h

#include "qelCommandLine.h"
#include "qelMeshOutput.h"
#include "qelTractSelection.h"

#include <tclap/CmdLine.h>

#include <optional>
#include <string>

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

/** The selecting programs' run over a tract file, streamline by
 *  streamline (see RunStreamlinePass): selects the streamlines by the rules
 *  (adding every streamline's entries to `all` and the selected ones' to
 *  `selected`, either may be null) and writes the selection cleaned to
 *  `output` as it goes; once the file has proved whole, prints "Total Input
 *  Tracts: " and the number of its streamlines, `selectedText` and the
 *  number selected, and moves the output into place. Nothing after a message
 *  when the tract file cannot be read (the reader's own message, then
 *  `readFailureText` with the file name on standard error unless it is
 *  empty), is damaged or cannot be written. */
std::optional<SelectionCounts>
SelectTracts(const std::string & input, const LabelImageType * roi, const SelectionRules & rules,
             const std::string & selectedText, const std::string & output, DensityImageType * all = nullptr,
             DensityImageType * selected = nullptr, const std::string & readFailureText = "");

} // namespace tract
} // namespace qel

#endif
