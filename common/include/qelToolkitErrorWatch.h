#ifndef qelToolkitErrorWatch_h
#define qelToolkitErrorWatch_h

#include <vtkLogger.h>
#include <vtkSmartPointer.h>

class vtkOutputWindow;

namespace qel
{

class OutputFile;

/** \brief While it lives, notes every error or warning
 *  VTK reports; the messages are shown as VTK's standard output
 *  window shows them. VTK's readers, writers and exporters report
 *  many failures (a file that cannot be opened, a truncated file) only as
 *  messages.
 *
 *  Given the file being written, the messages name the files being written
 *  by the names they will have. VTK's output window serves the whole
 *  process: one watch at a time. */
class ToolkitErrorWatch
{
public:
  explicit ToolkitErrorWatch(const OutputFile * out = nullptr);
  ~ToolkitErrorWatch();
  ToolkitErrorWatch(const ToolkitErrorWatch &) = delete;
  ToolkitErrorWatch &
  operator=(const ToolkitErrorWatch &) = delete;

  /** Whether VTK reported an error or a warning. */
  bool
  Failed() const;

private:
  vtkSmartPointer<vtkOutputWindow> m_Previous;
  vtkLogger::Verbosity             m_Verbosity;
  vtkSmartPointer<vtkOutputWindow> m_Window;
};

} // namespace qel

#endif
