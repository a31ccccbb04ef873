#include "qelFilterEvents.h"

namespace qel
{

itkEventMacroDefinition(DefaultComputationMaskEvent, itk::UserEvent);
itkEventMacroDefinition(ComputationRegionEvent, itk::UserEvent);

TimedStepEvent::~TimedStepEvent() = default;

const char *
TimedStepEvent::GetEventName() const
{
  return "TimedStepEvent";
}

bool
TimedStepEvent::CheckEvent(const itk::EventObject * e) const
{
  return dynamic_cast<const TimedStepEvent *>(e) != nullptr;
}

itk::EventObject *
TimedStepEvent::MakeObject() const
{
  return new TimedStepEvent;
}

} // namespace qel
