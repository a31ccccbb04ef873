/*
 * Runs a selection over a tract file: SelectTracts builds a SelectionPass and hands it to
 * RunStreamlinePass, which calls back into it. Begin has to succeed before Streamline or End, as
 * both use the writer or cleaner it creates. Each streamline goes through the selector, which also
 * fills the density images, and then, if selected, through the cleaner to the writer. Restart
 * undoes a partly made pass so that Begin can follow again.
 */
#include "qelTractProgram.h"

#include "qelMeshOutput.h"
#include "qelReadImage.h"
#include "qelStreamlinePass.h"

#include <iostream>
#include <memory>
#include <new>

namespace qel
{
namespace tract
{

bool
LabelListArg::Read(std::vector<long long> & labels) const
{
  try
  {
    labels = ParseLabelList(getValue(), getName());
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
  }
  return false;
}

LabelImageType::Pointer
ReadROI(const std::string & fileName)
{
  try
  {
    return qel::ReadImage<LabelImageType>(fileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. Cannot read the ROI image <" << fileName << ">: " << e.GetDescription() << std::endl;
  }
  return nullptr;
}

namespace
{

/** \brief The selecting programs' pass: every streamline judged by the
 *  rules, its entries counted, the selected ones written cleaned. */
class SelectionPass : public StreamlinePass
{
public:
  SelectionPass(const LabelImageType * roi, const SelectionRules & rules, std::string selectedText, std::string output,
                DensityImageType * all, DensityImageType * selected)
    : m_Selector(roi, rules)
    , m_SelectedText(std::move(selectedText))
    , m_Output(std::move(output))
    , m_All(all)
    , m_SelectedDensity(selected)
  {
    for (const DensityImageType * image : { all, selected })
    {
      if (image)
      {
        // The selector adds entries at voxel offsets computed on the ROI's grid, so an image with
        // fewer voxels would be written past its end. A mismatch throws here, before Begin opens
        // the output.
        m_Selector.CheckGrid(image);
      }
    }
  }

  bool
  Begin(int pointType, vtkIdType, vtkIdType numberOfStreamlines) override
  {
    // Set afresh rather than kept, so a Begin after Restart counts the selected from 0 again.
    m_Counts = SelectionCounts{ numberOfStreamlines, 0 };
    m_Writer = OpenTractFile(m_Output, pointType, "tract file");
    if (m_Writer)
    {
      m_Cleaner = std::make_unique<StreamlineCleaner>(*m_Writer);
    }
    return m_Writer != nullptr;
  }

  void
  Streamline(const StreamlineView & streamline) override
  {
    // Consider adds to m_All even for a streamline it rejects, so it must be called for each one.
    if (m_Selector.Consider(streamline, m_All, m_SelectedDensity))
    {
      m_Cleaner->Add(streamline);
      ++m_Counts.Selected;
    }
  }

  bool
  End() override
  {
    std::cout << "Total Input Tracts: " << m_Counts.Input << std::endl;
    std::cout << m_SelectedText << m_Counts.Selected << std::endl;
    // The cleaner has nothing left to hand over: Add flushes its points before it writes their
    // cell.
    return CommitTractFile(*m_Writer, m_Output, "tract file");
  }

  void
  Restart() override
  {
    // The cleaner holds a reference to the writer, so it goes first.
    m_Cleaner.reset();
    m_Writer.reset();
    for (DensityImageType * image : { m_All, m_SelectedDensity })
    {
      if (image)
      {
        // Without this, streamlines counted before the restart would count twice.
        image->FillBuffer(0.0f);
      }
    }
  }

  const SelectionCounts &
  GetCounts() const
  {
    return m_Counts;
  }

private:
  StreamlineSelector                 m_Selector;
  std::string                        m_SelectedText;
  std::string                        m_Output;
  DensityImageType *                 m_All;
  DensityImageType *                 m_SelectedDensity;
  std::unique_ptr<TractFileWriter>   m_Writer;
  std::unique_ptr<StreamlineCleaner> m_Cleaner;
  SelectionCounts                    m_Counts;
};

} // namespace

std::optional<SelectionCounts>
SelectTracts(const std::string & input, const LabelImageType * roi, const SelectionRules & rules,
             const std::string & selectedText, const std::string & output, DensityImageType * all,
             DensityImageType * selected, const std::string & readFailureText)
{
  try
  {
    SelectionPass    pass(roi, rules, selectedText, output, all, selected);
    const PassResult result = RunStreamlinePass(input, pass);
    if (result == PassResult::Done)
    {
      // Copied into the optional, as the reference ends with `pass`.
      return pass.GetCounts();
    }
    if (result == PassResult::Unreadable && !readFailureText.empty())
    {
      std::cerr << readFailureText << input << std::endl;
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
  }
  catch (const std::bad_alloc &)
  {
    std::cerr << "Error. There is not enough memory to select the tracts of <" << input << ">." << std::endl;
  }
  // After a failure the density images may still hold entries added before it.
  return std::nullopt;
}

} // namespace tract
} // namespace qel
