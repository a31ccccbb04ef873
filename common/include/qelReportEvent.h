#ifndef qelReportEvent_h
#define qelReportEvent_h

#include <itkCommand.h>
#include <itkEventObject.h>

#include <iostream>
#include <string>
#include <utility>

namespace qel
{

/** \brief An event that carries a piece of a filter's or worker's report: a
 *  line of progress, an iteration's figures, a warning.
 *
 *  The filter says what it has to say through this event and prints nothing
 *  itself: a program attaches a `ReportPrinter` to show the texts, a test or
 *  another program may record them, send them elsewhere or leave the filter
 *  quiet. A text is printed as it is, so a line ends with its own '\n' and a
 *  piece without one continues on the same line. */
class ReportEvent : public itk::AnyEvent
{
public:
  using Self = ReportEvent;
  using Superclass = itk::AnyEvent;

  /** Where a program prints the text. */
  enum class Stream
  {
    Output,
    Error
  };

  ReportEvent() = default;
  explicit ReportEvent(std::string text, Stream stream = Stream::Output)
    : m_Text(std::move(text))
    , m_Stream(stream)
  {
  }
  ReportEvent(const Self &) = default;
  Self &
  operator=(const Self &) = delete;
  ~ReportEvent() override = default;

  const char *
  GetEventName() const override
  {
    return "ReportEvent";
  }
  bool
  CheckEvent(const itk::EventObject * e) const override
  {
    return dynamic_cast<const Self *>(e) != nullptr;
  }
  itk::EventObject *
  MakeObject() const override
  {
    return new Self;
  }

  const std::string &
  GetText() const
  {
    return m_Text;
  }
  Stream
  GetStream() const
  {
    return m_Stream;
  }

private:
  std::string m_Text;
  Stream      m_Stream{ Stream::Output };
};

/** \brief Prints the texts of the `ReportEvent`s it observes on standard
 *  output or the error stream, as each event asks, flushing the stream at
 *  the end of a line. */
class ReportPrinter : public itk::Command
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ReportPrinter);

  using Self = ReportPrinter;
  using Superclass = itk::Command;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  itkTypeMacro(ReportPrinter, itk::Command);

  void
  Execute(itk::Object * caller, const itk::EventObject & event) override
  {
    Execute(static_cast<const itk::Object *>(caller), event);
  }
  void
  Execute(const itk::Object *, const itk::EventObject & event) override
  {
    const auto * report = dynamic_cast<const ReportEvent *>(&event);
    if (report == nullptr)
    {
      return;
    }
    std::ostream & out = report->GetStream() == ReportEvent::Stream::Error ? std::cerr : std::cout;
    out << report->GetText();
    if (!report->GetText().empty() && report->GetText().back() == '\n')
    {
      out.flush();
    }
  }

protected:
  ReportPrinter() = default;
  ~ReportPrinter() override = default;
};

} // namespace qel

#endif
