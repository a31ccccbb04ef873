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

/** A timed step of an iterated filter ended: the step's name and the seconds
 *  it took. Observed as a kind: any TimedStepEvent matches another. */
class TimedStepEvent : public itk::UserEvent
{
public:
  using Self = TimedStepEvent;
  using Superclass = itk::UserEvent;

  TimedStepEvent() = default;
  TimedStepEvent(std::string step, double seconds)
    : m_Step(std::move(step))
    , m_Seconds(seconds)
  {
  }
  TimedStepEvent(const Self &) = default;
  ~TimedStepEvent() override;
  Self &
  operator=(const Self &) = delete;

  const char *
  GetEventName() const override;
  bool
  CheckEvent(const itk::EventObject * e) const override;
  itk::EventObject *
  MakeObject() const override;

  const std::string &
  GetStep() const
  {
    return m_Step;
  }
  double
  GetSeconds() const
  {
    return m_Seconds;
  }

private:
  std::string m_Step;
  double      m_Seconds{ 0.0 };
};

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
