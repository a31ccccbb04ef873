#include "qelToolkitErrorWatch.h"

#include "qelOutputFile.h"

#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>

#include <string>

namespace
{

/** VTK's standard output window, counting the errors and warnings
 *  it shows; the paths of files being written are shown by the names they
 *  will have. */
class CountingOutputWindow : public vtkOutputWindow
{
public:
  static CountingOutputWindow *
  New();
  vtkTypeMacro(CountingOutputWindow, vtkOutputWindow);

  int
  GetNumberOfProblems() const
  {
    return m_Problems;
  }

  void
  SetOutputFile(const qel::OutputFile * out)
  {
    m_OutputFile = out;
  }

  void
  DisplayErrorText(const char * text) override
  {
    ++m_Problems;
    Superclass::DisplayErrorText(Reported(text).c_str());
  }
  void
  DisplayWarningText(const char * text) override
  {
    ++m_Problems;
    Superclass::DisplayWarningText(Reported(text).c_str());
  }
  void
  DisplayGenericWarningText(const char * text) override
  {
    ++m_Problems;
    Superclass::DisplayGenericWarningText(Reported(text).c_str());
  }

private:
  std::string
  Reported(const char * text) const
  {
    const std::string message = text != nullptr ? text : "";
    return m_OutputFile != nullptr ? m_OutputFile->Reported(message) : message;
  }

  int                     m_Problems{ 0 };
  const qel::OutputFile * m_OutputFile{ nullptr };
};
vtkStandardNewMacro(CountingOutputWindow);

} // namespace

namespace qel
{

ToolkitErrorWatch::ToolkitErrorWatch(const OutputFile * out)
  : m_Previous(vtkOutputWindow::GetInstance())
  , m_Verbosity(vtkLogger::GetCurrentVerbosityCutoff())
{
  auto window = vtkSmartPointer<CountingOutputWindow>::New();
  window->SetOutputFile(out);
  if (out != nullptr)
  {
    // VTK's log would show the messages as they are, with the
    // paths of the files being written: the window shows them instead.
    window->SetDisplayModeToAlways();
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
  }
  m_Window = window;
  vtkOutputWindow::SetInstance(m_Window);
}

ToolkitErrorWatch::~ToolkitErrorWatch()
{
  vtkLogger::SetStderrVerbosity(m_Verbosity);
  vtkOutputWindow::SetInstance(m_Previous);
}

bool
ToolkitErrorWatch::Failed() const
{
  return static_cast<const CountingOutputWindow *>(m_Window.GetPointer())->GetNumberOfProblems() > 0;
}

} // namespace qel
