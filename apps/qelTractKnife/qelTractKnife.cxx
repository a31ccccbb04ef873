// Cuts the streamlines of a tract file into pieces in the middle of every
// labelled stretch they cross.

#include "qelDocumentedToolOutput.h"
#include "qelMeshOutput.h"
#include "qelReadImage.h"
#include "qelStreamlinePass.h"
#include "qelStreamlineSplit.h"
#include "qelTaskProgress.h"
#include "qelTractProgram.h"
#include "qelVersion.h"
#include "qelVtkMeshIO.h"

#include <tclap/CmdLine.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

/** \brief The knife's pass: every point of the tract file kept (ids
 *  unchanged), every streamline cut into pieces as it comes. */
class KnifePass : public qel::tract::StreamlinePass
{
public:
  // Only stores the arguments; the label image and the output file are not opened before Begin.
  KnifePass(std::string labelFile, std::vector<unsigned int> labels, std::string output)
    : m_LabelFile(std::move(labelFile))
    , m_SelectedLabels(std::move(labels))
    , m_Output(std::move(output))
  {
  }

  // Because the points are all taken over in their order, Streamline can hand the input's point
  // ids to the writer without translating them.
  bool
  TakesAllPoints() const override
  {
    return true;
  }

  // Prepares one run over the tract file and may be called again after Restart. The writer, the
  // progress and the piece count are then set up afresh, while the labels of the first call are
  // kept. False means that the output could not be opened.
  bool
  Begin(int pointType, vtkIdType, vtkIdType numberOfStreamlines) override
  {
    m_PointType = pointType;
    // m_Labels doubles as the mark of a first call: the label image is read, and the number of
    // tracts printed, only once.
    if (!m_Labels)
    {
      std::cout << "  > Number of Tracts: " << numberOfStreamlines << std::endl;
      ReadLabels();
    }
    m_Writer = qel::OpenTractFile(m_Output, pointType, "tract file", qel::TractFileWriter::PointAccess::WriteOnly);
    if (!m_Writer)
    {
      return false;
    }
    // Set back here so that pieces counted before a restart are not counted twice.
    m_NumberOfPieces = 0;
    qel::TaskProgress::InitTaskProgress();
    m_Progress.emplace(0, 1, static_cast<std::uint64_t>(numberOfStreamlines), true, true);
    m_Progress->SetLinePrefix("- Split...  ");
    return true;
  }

  void
  Points(const void * coordinates, std::size_t count) override
  {
    // The untyped pointer has to be read in the type announced to Begin. Any type other than
    // VTK_FLOAT is read as double.
    if (m_PointType == VTK_FLOAT)
    {
      m_Writer->AddPoints(static_cast<const float *>(coordinates), count);
    }
    else
    {
      m_Writer->AddPoints(static_cast<const double *>(coordinates), count);
    }
  }

  void
  Streamline(const qel::tract::StreamlineView & streamline) override
  {
    m_Progress->Update();
    // CutStreamline calls back once for each piece with the positions of its first and last point,
    // both included, hence the + 1 in the lengths. Since neighbouring pieces share the cut point,
    // a streamline of 10 points cut at position 4 gives the ranges 0 to 4 and 4 to 9, that is 5
    // and 6 points.
    qel::tract::CutStreamline(streamline, *m_Labels,
                              [this, &streamline](vtkIdType first, vtkIdType last)
                              {
                                // Without an id list the points of the streamline are numbered
                                // consecutively from FirstId: with FirstId 100, a piece starting
                                // at position 4 begins at point 104.
                                if (streamline.Ids)
                                {
                                  m_Writer->AddLine(streamline.Ids + first, last - first + 1);
                                }
                                else
                                {
                                  m_Writer->AddConsecutiveLine(streamline.FirstId + first, last - first + 1);
                                }
                                ++m_NumberOfPieces;
                              });
  }

  // Ends the progress display before anything else is printed, then commits the file. The result
  // of the commit is the result of the pass.
  bool
  End() override
  {
    m_Progress.reset();
    std::cout << "  > Number of output tracts: " << m_NumberOfPieces << std::endl;
    std::cout << "- Writing <" << m_Output << ">..." << std::endl;
    return qel::CommitTractFile(*m_Writer, m_Output, "tract file");
  }

  // Drops the unfinished writer and the progress so that Begin can start over. The labels stay, as
  // they do not depend on the tract file.
  void
  Restart() override
  {
    m_Progress.reset();
    m_Writer.reset();
  }

private:
  void
  ReadLabels()
  {
    // The exception is thrown anew with the file name in its description, because main prints the
    // description and nothing else of it.
    try
    {
      m_LabelImage = qel::ReadImage<qel::tract::CutLabelImageType>(m_LabelFile);
    }
    catch (const itk::ExceptionObject & e)
    {
      throw itk::ExceptionObject(__FILE__, __LINE__,
                                 "Cannot read the label image <" + m_LabelFile + ">: " + e.GetDescription());
    }
    m_Labels = std::make_unique<qel::tract::CutLabels>(m_LabelImage, m_SelectedLabels);
  }

  std::string                            m_LabelFile;
  std::vector<unsigned int>              m_SelectedLabels;
  std::string                            m_Output;
  // Declared before m_Labels, which is built from it: members are destroyed in reverse order, so
  // the image is released last.
  qel::tract::CutLabelImageType::Pointer m_LabelImage;
  std::unique_ptr<qel::tract::CutLabels> m_Labels;
  int                                    m_PointType{ VTK_FLOAT };
  std::unique_ptr<qel::TractFileWriter>  m_Writer;
  std::optional<qel::TaskProgress>       m_Progress;
  vtkIdType                              m_NumberOfPieces{ 0 };
};

} // namespace

int
main(int argc, char * argv[])
{
  qel::DocumentedToolOutput output("QEL Tractography ToolBox.\n"
                                   "Split streamlines in multiple pieces when touching a label along their path.",
                                   "Talvex developers", "2012");
  output.SetExamplesText("Example: qelTractKnife -i tracts.vtb -r labels.nrrd -l 5 -o pieces.vtb\n"
                         "  cuts every streamline of tracts.vtb in the middle of each stretch of points in label 5\n"
                         "  (of points in any label when no -l is given), except a stretch it starts or ends in,\n"
                         "  and writes the pieces, the cut point in both, to pieces.vtb; the tract file's points\n"
                         "  are kept, their ids unchanged.");
  TCLAP::CmdLine cmd("", ' ', qel::VersionText);
  // cmd keeps only a pointer to output, which therefore has to be declared before it and outlive
  // it.
  cmd.setOutput(&output);
  TCLAP::MultiArg<qel::Unsigned<unsigned int>> labels(
    "l", "label", "Label where strealimes should be splitted. Several -l options can be defined to use several ROIs.",
    false, "label", cmd);
  TCLAP::ValueArg<std::string> roi("r", "roi", "Input ROI file name.", true, "", "Input ROI file", cmd);
  TCLAP::ValueArg<std::string> outputName("o", "output",
                                          "Output tract file name " + qelVtkMeshIO::supportedFileExtension, true, "",
                                          "Output tract file", cmd);
  TCLAP::ValueArg<std::string> input("i", "input", "Input tract file name " + qelVtkMeshIO::supportedFileExtension,
                                     true, "", "Input tract file", cmd);
  cmd.parse(argc, argv);

  // Checked before the tract file and the label image are read, so an unusable output name costs
  // no loading time.
  if (!qel::CheckMeshOutputName(outputName.getValue(), "tract file"))
  {
    return 1;
  }
  try
  {
    std::cout << "- Loading <" << input.getValue() << ">..." << std::endl;
    // The iterator pair converts the parsed option values to plain unsigned int. Without -l the
    // list is empty, which stands for every label.
    KnifePass pass(roi.getValue(), std::vector<unsigned int>(labels.getValue().begin(), labels.getValue().end()),
                   outputName.getValue());
    // Any result other than Done gives status 1.
    return qel::tract::RunStreamlinePass(input.getValue(), pass) == qel::tract::PassResult::Done ? 0 : 1;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error. " << e.GetDescription() << std::endl;
  }
  catch (...)
  {
  }
  // Reached only after an exception, since the try block returns on its other paths.
  std::cout << "UNKNOWN EXCEPTION ERROR." << std::endl;
  std::cout << "Cannot continue." << std::endl;
  return 1;
}
