/*
 * Puts batches from several threads into one ordered stream. Push stores a batch under its (unit,
 * part) key, Pop waits for the key m_Next and then advances it, and Close or Abandon ends the
 * waiting. One mutex guards the state, and both sides wait on one condition variable, so each
 * change notifies all waiters.
 */
#include "qelMFMTractGeneratorOutput.h"

namespace qel
{

OrderedTractQueue::OrderedTractQueue(std::size_t maximumPoints)
  : m_MaximumPoints(maximumPoints)
{
}

bool
OrderedTractQueue::Push(TractBatch && batch)
{
  const Key                    key(batch.Unit, batch.Part);
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Changed.wait(lock, [&] { return m_Abandoned || key == m_Next || m_BufferedPoints < m_MaximumPoints; });
  if (m_Abandoned)
  {
    return false;
  }
  // Three floats make a point. The limit was tested before adding, so with a limit of 100 and 90
  // points buffered, a batch of 30 is still taken.
  m_BufferedPoints += batch.Points.size() / 3;
  m_Waiting.emplace(key, std::move(batch));
  m_Changed.notify_all();
  return true;
}

bool
OrderedTractQueue::Pop(TractBatch & batch)
{
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Changed.wait(lock, [&] { return m_Abandoned || m_Closed || m_Waiting.count(m_Next) > 0; });
  const auto next = m_Waiting.find(m_Next);
  if (m_Abandoned || next == m_Waiting.end())
  {
    return false;
  }
  batch = std::move(next->second);
  m_Waiting.erase(next);
  m_BufferedPoints -= batch.Points.size() / 3;
  // After (4, 1) comes (5, 0) if that was the last part, else (4, 2).
  m_Next = batch.LastPart ? Key(batch.Unit + 1, 0) : Key(batch.Unit, batch.Part + 1);
  m_Changed.notify_all();
  return true;
}

void
OrderedTractQueue::Close()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Closed = true;
  m_Changed.notify_all();
}

void
OrderedTractQueue::Abandon()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Abandoned = true;
  m_Changed.notify_all();
}

bool
OrderedTractQueue::IsAbandoned() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Abandoned;
}

} // namespace qel
