#ifndef qelFilterEvents_h
#define qelFilterEvents_h

/** \file
 *  Events by which the toolkit's filters tell what they do, so that a filter
 *  prints nothing itself: a program attaches observers that print its lines
 *  (`qel::OnEvent`), a test or another program attaches none and the filter
 *  stays quiet. Iterations are announced with `itk::IterationEvent`, progress
 *  with `itk::ProgressEvent`, as in every toolkit filter. */

#include <itkEventObject.h>
#include <itkObject.h>

#include <functional>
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

} // namespace qel

#endif
