// The expression evaluator of the scripted voxel algebra against the script
// engine it stands in for: the same script over the same voxels, every
// result compared bit for bit (the sign of a zero and a NaN's payload
// included), on values at the edges of double arithmetic and of the 32-bit
// integers the engine computes with.

#include "qelVoxelExpression.h"

#include <QCoreApplication>
#include <QScriptEngine>
#include <QScriptProgram>
#include <QScriptValue>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::uint64_t
Bits(double x)
{
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double
FromBits(std::uint64_t b)
{
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

std::string
Describe(double x)
{
  std::ostringstream text;
  text << std::setprecision(17) << x << " (0x" << std::hex << Bits(x) << ")";
  return text.str();
}

// Values at the edges: signed zeros, halves, the 32-bit and 53-bit integer
// limits, the double range, infinities and NaNs of several signs and
// payloads (a signalling one among them).
std::vector<double>
EdgeValues()
{
  const double inf = std::numeric_limits<double>::infinity();
  return { 0.0,
           -0.0,
           1,
           -1,
           0.5,
           -0.5,
           1.5,
           -1.5,
           2.5,
           -2.5,
           0.49999999999999994,
           -0.49999999999999994,
           0.5000000000000001,
           -0.5000000000000001,
           2,
           -2,
           3,
           -3,
           4,
           -4,
           7,
           -7,
           10,
           255,
           256,
           -128,
           32767,
           -32768,
           65535,
           2147483647,
           -2147483648.0,
           2147483648.0,
           -2147483649.0,
           4294967295.0,
           4294967296.0,
           4503599627370495.5,
           4503599627370497.0,
           -4503599627370497.0,
           9007199254740991.0,
           9007199254740992.0,
           1e21,
           -1e21,
           1e300,
           -1e300,
           std::numeric_limits<double>::max(),
           -std::numeric_limits<double>::max(),
           std::numeric_limits<double>::min(),
           std::numeric_limits<double>::denorm_min(),
           -std::numeric_limits<double>::denorm_min(),
           inf,
           -inf,
           FromBits(0x7ff8000000000000ull),
           FromBits(0xfff8000000000000ull),
           FromBits(0x7ff8000000000001ull),
           FromBits(0x7ff0000000000001ull),
           3.141592653589793,
           0.1,
           -0.1,
           1.0 / 3.0 };
}

// The edge values and `count` more: integers (where the engine computes in
// 32 bits), halves and values over many magnitudes, of both signs.
std::vector<double>
ManyValues(std::size_t count, unsigned seed)
{
  std::vector<double>                    values = EdgeValues();
  std::mt19937_64                        random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int>     exponent(-60, 80);
  std::uniform_int_distribution<int>     small(-20, 20);
  for (std::size_t n = 0; n < count; ++n)
  {
    switch (n % 4)
    {
      case 0:
        values.push_back(small(random));
        break;
      case 1:
        values.push_back(std::round(std::ldexp(unit(random), 40)));
        break;
      case 2:
        values.push_back(std::round(unit(random) * 100.0) + 0.5);
        break;
      default:
        values.push_back(std::ldexp(unit(random), exponent(random)));
        break;
    }
  }
  return values;
}

// Every pair of edge values, then `count` pairs of `ManyValues`: the first
// values and the second.
std::pair<std::vector<double>, std::vector<double>>
Pairs(std::size_t count, unsigned seed)
{
  std::vector<double>       a;
  std::vector<double>       b;
  const std::vector<double> edges = EdgeValues();
  for (const double x : edges)
  {
    for (const double y : edges)
    {
      a.push_back(x);
      b.push_back(y);
    }
  }
  const std::vector<double> more = ManyValues(count, seed);
  a.insert(a.end(), more.begin(), more.end());
  b.insert(b.end(), more.rbegin(), more.rend());
  return { a, b };
}

/** The script engine as the program runs it: v1 ... vN, vi, vj, vk set as
 *  global variables at every voxel, the compiled script run, its result read
 *  as a number. One engine serves every script of a test (a pure script
 *  keeps no state in it). */
class Engine
{
public:
  explicit Engine(unsigned int inputs)
  {
    m_Global = m_Engine.globalObject();
    for (unsigned int k = 1; k <= inputs; ++k)
    {
      m_Values.push_back(m_Engine.toStringHandle(QString("v%1").arg(k)));
    }
  }

  double
  Run(const QScriptProgram & program, const std::vector<double> & values, int i, int j, int k)
  {
    for (std::size_t n = 0; n < values.size(); ++n)
    {
      m_Global.setProperty(m_Values[n], QScriptValue(values[n]));
    }
    m_Global.setProperty(QStringLiteral("vi"), QScriptValue(i));
    m_Global.setProperty(QStringLiteral("vj"), QScriptValue(j));
    m_Global.setProperty(QStringLiteral("vk"), QScriptValue(k));
    return m_Engine.evaluate(program).toNumber();
  }

private:
  // The engine needs an application object, made before the first engine.
  struct Application
  {
    Application()
    {
      static int              argc = 1;
      static char             name[] = "qelVoxelExpressionTests";
      static char *           argv[] = { name, nullptr };
      static QCoreApplication application(argc, argv);
    }
  };

  Application                m_Application;
  QScriptEngine              m_Engine;
  QScriptValue               m_Global;
  std::vector<QScriptString> m_Values;
};

void
LoadDoubles(const void * buffer, std::size_t first, std::size_t count, double * out)
{
  std::copy_n(static_cast<const double *>(buffer) + first, count, out);
}

/** Runs `script` over a grid of `size` voxels (index from `start`) whose
 *  inputs hold `inputs[k][n]` at voxel n, in the evaluator and in the
 *  engine, and compares every voxel the evaluator does not leave to the
 *  engine. Returns the number of voxels left to the engine; fails when the
 *  script is not compiled. */
std::size_t
ExpectEngineResults(const std::string & script, const std::vector<std::vector<double>> & inputs,
                    const std::array<std::size_t, 3> & size, const std::array<long, 3> & start = { { 0, 0, 0 } })
{
  auto expression = qel::VoxelExpression::Compile(script, static_cast<unsigned int>(inputs.size()));
  if (!expression)
  {
    ADD_FAILURE() << "not compiled: " << script;
    return 0;
  }
  std::vector<qel::VoxelExpression::Input> sources;
  for (const auto & input : inputs)
  {
    sources.push_back({ input.data(), &LoadDoubles });
  }
  expression->SetInputs(sources);
  expression->SetGrid(size, start);
  auto                      workspace = expression->NewWorkspace();
  const std::size_t         count = size[0] * size[1] * size[2];
  std::vector<double>       results(count);
  std::vector<std::uint8_t> verdicts(count);
  for (std::size_t first = 0; first < count; first += qel::VoxelExpression::BlockSize)
  {
    const std::size_t n = std::min(qel::VoxelExpression::BlockSize, count - first);
    expression->Evaluate(workspace, first, n, results.data() + first, verdicts.data() + first);
  }

  static Engine        engine(3);
  const QScriptProgram program(QString::fromLatin1(script.c_str()), QString(), 1);
  std::size_t          left = 0;
  int                  failures = 0;
  std::vector<double>  values(inputs.size());
  for (std::size_t n = 0; n < count; ++n)
  {
    // Left to the engine, or where the engine would end the process.
    if (verdicts[n] != qel::VoxelExpression::Computed)
    {
      left += verdicts[n] == qel::VoxelExpression::EngineDecides;
      continue;
    }
    for (std::size_t k = 0; k < inputs.size(); ++k)
    {
      values[k] = inputs[k][n];
    }
    const int    i = static_cast<int>(start[0] + static_cast<long>(n % size[0]));
    const int    j = static_cast<int>(start[1] + static_cast<long>((n / size[0]) % size[1]));
    const int    k = static_cast<int>(start[2] + static_cast<long>(n / (size[0] * size[1])));
    const double expected = engine.Run(program, values, i, j, k);
    if (Bits(results[n]) != Bits(expected) && failures++ < 5)
    {
      std::ostringstream where;
      for (std::size_t k2 = 0; k2 < values.size(); ++k2)
      {
        where << " v" << k2 + 1 << " = " << Describe(values[k2]);
      }
      ADD_FAILURE() << script << " at" << where.str() << " vi,vj,vk = " << i << "," << j << "," << k << ": evaluator "
                    << Describe(results[n]) << ", engine " << Describe(expected);
    }
  }
  return left;
}

// Every function and constant of Math over thousands of values, and the
// two-argument functions over pairs: the C library's functions are the ones
// the engine calls; pow, max, min and round have the engine's own rules for
// NaN, infinities, signed zeros and halves.
TEST(VoxelExpression, MathMatchesTheEngine)
{
  const std::vector<double> values = ManyValues(20000, 1);
  for (const char * f :
       { "abs", "acos", "asin", "atan", "ceil", "cos", "exp", "floor", "log", "round", "sin", "sqrt", "tan" })
  {
    ExpectEngineResults(std::string("Math.") + f + "(v1)", { values }, { { values.size(), 1, 1 } });
  }
  ExpectEngineResults("Math.round(v1 * 0.5) + Math.round(-v1 / 3) + Math.round(v1 + 0.5)", { values },
                      { { values.size(), 1, 1 } });

  const auto [a, b] = Pairs(6000, 2);
  for (const char * script : { "Math.pow(v1, v2)", "Math.atan2(v1, v2)", "Math.max(v1, v2)", "Math.min(v1, v2)",
                               "Math.max(v1, v2, -v1)", "Math.min(v2, v1, -v2)", "Math.max(v1)", "Math.min(v1)",
                               "Math.max()", "Math.min()", "Math.pow(v1)", "Math.sin()" })
  {
    EXPECT_EQ(ExpectEngineResults(script, { a, b }, { { a.size(), 1, 1 } }), 0u) << script;
  }

  for (const char * constant : { "E", "LN10", "LN2", "LOG10E", "LOG2E", "PI", "SQRT1_2", "SQRT2" })
  {
    ExpectEngineResults(std::string("Math.") + constant, { { 0.0 } }, { { 1, 1, 1 } });
  }
}

// The operators over every pair of edge values and random pairs, integers
// among them: the engine computes + - * % of 32-bit integers in integer
// arithmetic and its other operators in double; a Boolean stands in numbers.
TEST(VoxelExpression, OperatorsMatchTheEngine)
{
  const auto [a, b] = Pairs(8000, 3);
  const std::array<std::size_t, 3> grid{ { a.size(), 1, 1 } };
  for (const char * script : { "v1 + v2",
                               "v1 - v2",
                               "v1 * v2",
                               "v1 / v2",
                               "v1 % v2",
                               "v1 < v2",
                               "v1 > v2",
                               "v1 <= v2",
                               "v1 >= v2",
                               "v1 == v2",
                               "v1 != v2",
                               "v1 === v2",
                               "v1 !== v2",
                               "v1 & v2",
                               "v1 | v2",
                               "v1 ^ v2",
                               "v1 << v2",
                               "v1 >> v2",
                               "v1 >>> v2",
                               "v1 && v2",
                               "v1 || v2",
                               "v1 ? v2 : -v2",
                               "-v1",
                               "+v1",
                               "!v1",
                               "~v1",
                               "- -v1",
                               "!!v1 + ~~v2",
                               "v1 % 2",
                               "v1 % -3",
                               "-v1 % 4",
                               "v1 * 0",
                               "0 * v1",
                               "v1 - 0",
                               "0 - v1",
                               "-0 + v1",
                               "v1 + -0",
                               "(v1 < v2) + (v1 > v2) * 2",
                               "(v1 > 0) % 2",
                               "(v1 == v2) - true",
                               "true + v1",
                               "(v1 < v2) === (v2 > v1)",
                               "(v1 || 0) === (v2 && 1)",
                               "v1 >= 0 && v2 >= 0 ? v1 | v2 : v1 >>> 0",
                               "v1 / 1 % 2",
                               "v1 * 0.5 * 2 % 2",
                               "NaN",
                               "-NaN",
                               "Infinity - Infinity",
                               "1 / v1",
                               "1 / (v1 % 2)",
                               "1 / (v1 % v2)" })
  {
    ExpectEngineResults(script, { a, b }, grid);
  }
}

// A voxel is left to the engine where only the engine can give its result:
// a zero remainder of a negative dividend (+0 from the engine's integer
// remainder, -0 from its double one) and an operation between two different
// NaNs (the engine takes the first); but never for the integer remainder
// -2147483648 % -1, which ends the engine's process (the evaluator gives
// ECMAScript's -0 there), unless a conditional passes it by.
TEST(VoxelExpression, LeavesToTheEngineWhatOnlyItDecides)
{
  const double nan1 = FromBits(0x7ff8000000000001ull);
  const double nan2 = FromBits(0xfff8000000000002ull);
  struct Case
  {
    const char * Script;
    double       V1;
    double       V2;
    int          Verdict;
    double       Result; // when not left to the engine
  };
  const int  ours = qel::VoxelExpression::Computed;
  const int  engine = qel::VoxelExpression::EngineDecides;
  const int  fails = qel::VoxelExpression::EngineFails;
  const Case cases[] = {
    { "v1 % v2", -4, 2, engine, 0 },
    { "v1 % v2", -5, 2, ours, -1 },
    { "v1 % v2", 4, -2, ours, 0 },
    { "v1 % v2", -2147483648.0, -1, fails, -0.0 },
    { "(v1 % v2) > 0 ? 1 : 2", -4, 2, ours, 2 },
    { "1 / (v1 % v2)", -4, 2, engine, 0 },
    { "v2 > 0 ? v1 % v2 : 1", -2147483648.0, -1, ours, 1 },
    { "(v1 % v2) + (v2 % v1) * 0", -2147483648.0, -1, fails, -0.0 },
    { "v1 + v2", nan1, nan2, engine, 0 },
    { "v1 + v2", nan1, nan1, ours, nan1 },
    { "v1 < v2 ? 1 : v1 * v2", nan1, nan2, engine, 0 },
    { "(v1 * v2) == 0", nan1, nan2, ours, 0 },
  };
  for (const Case & c : cases)
  {
    auto expression = qel::VoxelExpression::Compile(c.Script, 2);
    ASSERT_TRUE(expression) << c.Script;
    const double v1 = c.V1;
    const double v2 = c.V2;
    expression->SetInputs({ { &v1, &LoadDoubles }, { &v2, &LoadDoubles } });
    expression->SetGrid({ { 1, 1, 1 } }, { { 0, 0, 0 } });
    auto         workspace = expression->NewWorkspace();
    double       result = 0;
    std::uint8_t verdict = 0;
    expression->Evaluate(workspace, 0, 1, &result, &verdict);
    EXPECT_EQ(verdict, c.Verdict) << c.Script << " at " << c.V1 << ", " << c.V2;
    if (c.Verdict != engine)
    {
      EXPECT_EQ(Bits(result), Bits(c.Result)) << c.Script << " at " << c.V1 << ", " << c.V2;
    }
  }
}

// Random expressions of the understood kinds, written without parentheses
// where the grammar allows (the engine reads the same text), over two
// inputs and the index of a grid whose blocks cross rows and slices.
TEST(VoxelExpression, RandomExpressionsMatchTheEngine)
{
  std::mt19937 random(7);
  const auto   pick = [&random](const std::vector<const char *> & choices)
  { return std::string(choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)]); };
  const std::vector<const char *> leaves{ "v1",  "v2",  "vi", "vj",  "vk",       "0",    "1",     "2",       "0.5",
                                          "3e2", ".25", "7.", "NaN", "Infinity", "true", "false", "Math.PI", "-0" };
  const std::vector<const char *> binary{ "+",  "-", "*", "/", "%",  "<",  ">",   "<=", ">=", "==",
                                          "!=", "&", "|", "^", "<<", ">>", ">>>", "&&", "||" };
  const std::vector<const char *> unary{ "-", "+", "!", "~" };
  const std::vector<const char *> functions{ "abs", "floor", "ceil", "round", "sqrt", "exp",  "log",
                                             "sin", "atan",  "max",  "min",   "pow",  "atan2" };
  std::function<std::string(int)> make = [&](int depth) -> std::string
  {
    const int kind = depth <= 0 ? 0 : std::uniform_int_distribution<int>(0, 9)(random);
    switch (kind)
    {
      case 0:
      case 1:
        return pick(leaves);
      case 2:
        return pick(unary) + " " + make(depth - 1);
      case 3:
        return "(" + make(depth - 1) + " ? " + make(depth - 1) + " : " + make(depth - 1) + ")";
      case 4:
      {
        const std::string f = pick(functions);
        const bool        two = f == "max" || f == "min" || f == "pow" || f == "atan2";
        return "Math." + f + "(" + make(depth - 1) + (two ? ", " + make(depth - 1) : std::string()) + ")";
      }
      case 5:
        return "(" + make(depth - 1) + " " + pick(binary) + " " + make(depth - 1) + ")";
      default:
        return make(depth - 1) + " " + pick(binary) + " " + make(depth - 1);
    }
  };

  // Inputs of edge values, integers and fractions.
  const std::array<std::size_t, 3> grid{ { 37, 11, 3 } };
  const std::size_t                count = grid[0] * grid[1] * grid[2];
  std::vector<double>              v1 = ManyValues(count, 4);
  std::vector<double>              v2 = ManyValues(count, 5);
  std::shuffle(v1.begin(), v1.end(), random);
  std::shuffle(v2.begin(), v2.end(), random);
  v1.resize(count);
  v2.resize(count);
  for (int n = 0; n < 400; ++n)
  {
    ExpectEngineResults(make(4), { v1, v2 }, grid, { { -3, 2, 1 } });
  }
}

// Decimal literals read as the engine reads them (correctly rounded), from
// a digit to thirty, with fractions and exponents out to the subnormals.
TEST(VoxelExpression, LiteralsMatchTheEngine)
{
  std::vector<std::string>           literals{ "0",
                                     "0.0",
                                     ".5",
                                     "5.",
                                     "1e-324",
                                     "3e-324",
                                     "4.9e-324",
                                     "2.2250738585072011e-308",
                                     "1.7976931348623157e308",
                                     "9007199254740993",
                                     "123456789012345678901234567890",
                                     "0.30000000000000004",
                                     "1E3",
                                     "1e+3",
                                     "1.5e-7" };
  std::mt19937                       random(9);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> length(1, 30);
  std::uniform_int_distribution<int> exponent(-330, 310);
  for (int n = 0; n < 3000; ++n)
  {
    std::string text(1, static_cast<char>('1' + digit(random) % 9));
    const int   digits = length(random);
    for (int d = 1; d < digits; ++d)
    {
      text += static_cast<char>('0' + digit(random));
    }
    if (n % 3 != 0)
    {
      text.insert(std::uniform_int_distribution<std::size_t>(1, text.size())(random), ".");
    }
    if (n % 2 == 0)
    {
      text += "e" + std::to_string(exponent(random));
    }
    literals.push_back(text);
  }
  std::size_t compiled = 0;
  for (const std::string & literal : literals)
  {
    // A literal out of the double range is left to the engine.
    if (qel::VoxelExpression::Compile(literal, 1))
    {
      ++compiled;
      ExpectEngineResults(literal, { { 0.0 } }, { { 1, 1, 1 } });
    }
  }
  EXPECT_GT(compiled, literals.size() * 9 / 10);
}

// What the evaluator takes (expressions of the voxel values, the index,
// numbers and Math) and what it leaves to the engine: statements, state,
// strings, other names and calls, and forms it does not read.
TEST(VoxelExpression, CompilesOnlyPureExpressions)
{
  for (const char * script : { "v1*v2+v3", "(v1>0.05 && v1<0.95)?v1:0", "Math.log(1+v1)", "(v1!=0)?(v2-v1)/v1:0",
                               "vi==50||vj==50||vk==50?1:0", "v1;", " v1 // note\n", "/* a */ v1 /* b */ * 2",
                               "+true === 1", "Math . max ( )", "-Math.PI", "v3 - v2 - v1", "(((v1)))" })
  {
    EXPECT_TRUE(qel::VoxelExpression::Compile(script, 3)) << script;
  }
  for (const char * script : { "c=1",
                               "v1++",
                               "v1 += 1",
                               "--v1",
                               "Math.random()",
                               "v1; v2",
                               "0; v1",
                               "var x = v1; x",
                               "'a'",
                               "\"a\"",
                               "v1.toFixed(2)",
                               "Math.sin",
                               "Math.sin(1, 2)",
                               "Math.foo(1)",
                               "Math.PI(1)",
                               "0x10",
                               "017",
                               "08",
                               "v4",
                               "v0",
                               "v01",
                               "vl",
                               "typeof v1",
                               "void 0",
                               "v1 === true",
                               "(v1 > 0) === (v2 || 1)",
                               "new Number(1)",
                               "[1][0]",
                               "this",
                               "undefined",
                               "null",
                               "1e400",
                               "v1 in v2",
                               "(function(){ return 1; })()",
                               "eval('1')",
                               "v1\xa0+ 1",
                               "/* open",
                               "v1, v2",
                               "(v1, v2)",
                               "v1\n(v2)",
                               "{}",
                               "",
                               ";",
                               "1.e",
                               "3in",
                               "v1 instanceof v2",
                               "Math[\"PI\"]",
                               "v1 <!-- v2",
                               "v1\\u0031",
                               "if (v1) 1; else 2",
                               "x" })
  {
    EXPECT_FALSE(qel::VoxelExpression::Compile(script, 3)) << script;
  }
}

} // namespace
