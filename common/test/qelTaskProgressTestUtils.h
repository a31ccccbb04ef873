#ifndef qelTaskProgressTestUtils_h
#define qelTaskProgressTestUtils_h

#include "qelTaskProgressDetail.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qel
{
namespace testing
{

/** Splits `text` into consecutive whole matches of `token` and gives the
 *  groups of each (group 0 the whole match); a gap fails the test. */
inline std::vector<std::vector<std::string>>
Tokens(const std::string & text, const std::regex & token)
{
  std::vector<std::vector<std::string>> tokens;
  std::smatch                           m;
  for (auto it = text.cbegin(); it != text.cend(); it = m[0].second)
  {
    if (!std::regex_search(it, text.cend(), m, token, std::regex_constants::match_continuous))
    {
      ADD_FAILURE() << "unexpected text at offset " << (it - text.cbegin()) << ": " << std::string(it, text.cend());
      break;
    }
    tokens.emplace_back(m.begin(), m.end());
  }
  return tokens;
}

/** A clock that stands still until set, read by the progress timers while it
 *  lives. */
class FakeClock
{
public:
  FakeClock()
  {
    Now() = 0;
    detail::SetClockForTesting(&Read);
  }
  ~FakeClock()
  {
    detail::SetClockForTesting(nullptr);
  }
  FakeClock(const FakeClock &) = delete;
  FakeClock &
  operator=(const FakeClock &) = delete;

  void
  Set(double seconds)
  {
    Now() = seconds;
  }

private:
  static double &
  Now()
  {
    static double now = 0;
    return now;
  }
  static double
  Read()
  {
    return Now();
  }
};

/** Progress lines are drawn as on a terminal in these tests, whatever their
 *  standard output is, unless a test asks for plain lines. */
class TerminalProgressEnvironment : public ::testing::Environment
{
public:
  void
  SetUp() override
  {
    detail::SetProgressOutputForTesting(detail::ProgressOutput::Terminal);
  }
  void
  TearDown() override
  {
    detail::SetProgressOutputForTesting(detail::ProgressOutput::Detect);
  }
};

inline ::testing::Environment * const kTerminalProgress =
  ::testing::AddGlobalTestEnvironment(new TerminalProgressEnvironment);

/** Progress lines are written as into a file while it lives. */
class PlainProgress
{
public:
  PlainProgress()
  {
    detail::SetProgressOutputForTesting(detail::ProgressOutput::Plain);
  }
  ~PlainProgress()
  {
    detail::SetProgressOutputForTesting(detail::ProgressOutput::Terminal);
  }
  PlainProgress(const PlainProgress &) = delete;
  PlainProgress &
  operator=(const PlainProgress &) = delete;
};

/** A line with `maximum` steps redraws every `step` steps and at the maximum. */
struct RedrawCase
{
  std::uint64_t maximum;
  std::uint64_t step;
};

inline void
PrintTo(const RedrawCase & c, std::ostream * os)
{
  *os << "maximum " << c.maximum;
}

// Steps are the hundredth of the maximum, at least one.
const RedrawCase kRedrawCases[] = { { 1000, 10 }, { 1055, 10 }, { 150, 1 }, { 50, 1 }, { 100, 1 }, { 7, 1 } };

/** The counts 1..maximum at which a line of the case is due. */
inline std::vector<std::uint64_t>
ExpectedRedraws(const RedrawCase & c)
{
  std::vector<std::uint64_t> counts;
  for (std::uint64_t k = c.step; k <= c.maximum; k += c.step)
  {
    counts.push_back(k);
  }
  if (counts.empty() || counts.back() != c.maximum)
  {
    counts.push_back(c.maximum);
  }
  return counts;
}

} // namespace testing
} // namespace qel

#endif
