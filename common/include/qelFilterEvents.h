#ifndef qelFilterEvents_h
#define qelFilterEvents_h

/** \file
 *  Events by which ITK's filters tell what they do, so that a filter
 *  prints nothing itself: a program attaches observers that print its lines
 *  (`qel::OnEvent`), a test or another program attaches none and the filter
 *  stays quiet. Iterations are announced with `itk::IterationEvent`, progress
 *  with `itk::ProgressEvent`, as in every ITK filter. A worker whose
 *  report is free text (lines of progress, figures, warnings) sends it as
 *  `qel::ReportEvent`s, which a `qel::ReportPrinter` prints. */

#include <itkCommand.h>
#include <itkEventObject.h>
#include <itkObject.h>

#include <functional>
#include <iostream>
#include <string>
#include <utility>

namespace qel
{

/** A masked filter had no computation mask and built its default one. */
itkEventMacroDeclaration(DefaultComputationMaskEvent, itk::UserEvent);

/** A masked filter set its computation region (its mask's bounding box, or a
 *  region given to it). */
itkEventMacroDeclaration(ComputationRegionEvent, itk::UserEvent);

/** An event that carries a text (a step's name, a file's name) and a number
 *  (seconds, an index); the kinds below derive from it. Observed as a kind:
 *  any event of a kind matches another of the same kind. */
class TextEvent : public itk::UserEvent
{
public:
  using Self = TextEvent;
  using Superclass = itk::UserEvent;

  explicit TextEvent(std::string text = std::string(), double number = 0.0)
    : m_Text(std::move(text))
    , m_Number(number)
  {
  }
  TextEvent(const Self &) = default;
  ~TextEvent() override;
  Self &
  operator=(const Self &) = delete;

  const char *
  GetEventName() const override;
  bool
  CheckEvent(const itk::EventObject * e) const override;
  itk::EventObject *
  MakeObject() const override;

  const std::string &
  GetText() const
  {
    return m_Text;
  }
  double
  GetNumber() const
  {
    return m_Number;
  }

private:
  std::string m_Text;
  double      m_Number;
};

#define qelTextEventMacro(name)                                                                                        \
  class name : public TextEvent                                                                                        \
  {                                                                                                                    \
  public:                                                                                                              \
    using TextEvent::TextEvent;                                                                                        \
    const char *                                                                                                       \
    GetEventName() const override                                                                                      \
    {                                                                                                                  \
      return #name;                                                                                                    \
    }                                                                                                                  \
    bool                                                                                                               \
    CheckEvent(const itk::EventObject * e) const override                                                              \
    {                                                                                                                  \
      return dynamic_cast<const name *>(e) != nullptr;                                                                 \
    }                                                                                                                  \
    itk::EventObject *                                                                                                 \
    MakeObject() const override                                                                                        \
    {                                                                                                                  \
      return new name;                                                                                                 \
    }                                                                                                                  \
  }

/** A step of a filter began: the text is the step's name. */
qelTextEventMacro(StepStartEvent);
/** A step of a filter ended: the text is the step's name, the number the
 *  seconds it took. */
qelTextEventMacro(TimedStepEvent);
/** A step of a filter found nothing to work on and kept what it had: the
 *  text is the step's name. */
qelTextEventMacro(StepSkippedEvent);
/** A filter opens a list of image files: the text is the list's role
 *  ("population feature", "population label"). */
qelTextEventMacro(ReadingImageListEvent);
/** A filter reads an image of a list: the text is the file's name, the
 *  number its place in the list (from 0). */
qelTextEventMacro(ReadingImageEvent);

/** Calls `handle(event)` with the event as `TEvent` whenever `object` invokes
 *  an event of that kind. */
template<class TEvent, class THandle>
void
OnEvent(const itk::Object * object, THandle handle)
{
  object->AddObserver(TEvent(), [handle = std::move(handle)](const itk::EventObject & event)
                      { handle(static_cast<const TEvent &>(event)); });
}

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
