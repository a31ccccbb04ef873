/*
 * Defines events that observers match by dynamic type, so observing TextEvent also catches the
 * kinds derived from it.
 */
#include "qelFilterEvents.h"

namespace qel
{

itkEventMacroDefinition(DefaultComputationMaskEvent, itk::UserEvent);
itkEventMacroDefinition(ComputationRegionEvent, itk::UserEvent);

TextEvent::~TextEvent() = default;

const char *
TextEvent::GetEventName() const
{
  return "TextEvent";
}

bool
TextEvent::CheckEvent(const itk::EventObject * e) const
{
  return dynamic_cast<const TextEvent *>(e) != nullptr;
}

itk::EventObject *
TextEvent::MakeObject() const
{
  // Empty text is enough, since CheckEvent compares only the kind.
  return new TextEvent;
}

} // namespace qel
