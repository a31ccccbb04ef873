/*
 * Turns a generator's events into console output. The constructor registers one observer for every
 * event, and OnEvent sorts them by type: reports are printed, a start event opens the progress
 * line, an iteration event advances it. The destructor removes the observer, without which the
 * generator could call a destroyed object.
 */
#include "qelMFMTractGeneratorConsole.h"

#include <iostream>

namespace qel
{

MFMTractGeneratorConsole::MFMTractGeneratorConsole(MFMTractGeneratorBase * generator)
  : m_Generator(generator)
  , m_Command(itk::MemberCommand<MFMTractGeneratorConsole>::New())
{
  m_Command->SetCallbackFunction(this, &MFMTractGeneratorConsole::OnEvent);
  m_Tag = m_Generator->AddObserver(itk::AnyEvent(), m_Command);
}

MFMTractGeneratorConsole::~MFMTractGeneratorConsole()
{
  m_Generator->RemoveObserver(m_Tag);
}

void
MFMTractGeneratorConsole::OnEvent(const itk::Object *, const itk::EventObject & event)
{
  if (const auto * text = dynamic_cast<const ReportEvent *>(&event))
  {
    m_Progress.StdOutLock();
    (text->GetStream() == ReportEvent::Stream::Error ? std::cerr : std::cout) << text->GetText() << std::flush;
    m_Progress.StdOutUnlock();
  }
  else if (!m_Generator->GetShowProgress())
  {
    // Reports were handled above, so they print even without progress.
    return;
  }
  else if (itk::StartEvent().CheckEvent(&event))
  {
    m_Progress.SetLinePrefix("  ");
    m_Progress.InitializeProgress(m_Generator->GetSeedVoxelCount(), true);
  }
  else if (itk::IterationEvent().CheckEvent(&event))
  {
    m_Progress.IncrementProgress();
  }
}

} // namespace qel
