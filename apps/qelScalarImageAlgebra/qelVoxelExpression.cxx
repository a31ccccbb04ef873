/*
 * Turns a script that is one expression of voxel values, indices and numbers into a small register
 * program and runs it over blocks of voxels, computing what the script engine would. Text passes
 * through Lexer, Parser (a flat list of nodes) and Compiler (instructions); an unknown construct
 * throws NotUnderstood, which Compile turns into a null pointer. The program does not change after
 * that, so threads can share it, each with its own Workspace. SetInputs and SetGrid come before
 * Evaluate. Where an outcome depends on engine internals, marks carried beside the values become a
 * verdict for that voxel.
 */
#include "qelVoxelExpression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace qel
{

namespace
{

// ------------------------------------------------------------ operations

enum class Op : std::uint8_t
{
  // Every operation needs its case in Compute, whose switch has no default: without one the target
  // register would keep stale values. Mark has a default, which passes on the marks of both
  // operands, so an operation that should drop some of them has to be listed there.
  Negate,
  Not,
  BitNot,
  Add,
  Subtract,
  Multiply,
  Divide,
  Remainder,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  Equal,
  NotEqual,
  BitAnd,
  BitOr,
  BitXor,
  ShiftLeft,
  ShiftRight,
  ShiftRightUnsigned,
  Select, // C ? A : B
  And,    // A && B
  Or,     // A || B
  Abs,
  Acos,
  Asin,
  Atan,
  Ceil,
  Cos,
  Exp,
  Floor,
  Log,
  Round,
  Sin,
  Sqrt,
  Tan,
  Atan2,
  Pow,
  Max,
  Min
};

// What a voxel's result owes to the engine, per register and voxel.
// A zero whose sign the engine's integer remainder decides.
constexpr std::uint8_t kZeroSign = 1;
// A remainder of -2147483648 by -1, which ends the engine's process.
constexpr std::uint8_t kEngineFails = 2;
// Two different NaNs met in an operation: which one goes on is the engine's.
constexpr std::uint8_t kNaNChoice = 4;

// Truth as the script sees it: NaN fails x == x, and both zeros equal 0.0, so these are false and
// other values true.
bool
IsTruthy(double x)
{
  return x == x && x != 0.0;
}

// The bit pattern tells apart what == does not: +0 from -0, and one NaN from another.
std::uint64_t
Bits(double x)
{
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The engine's ToInt32: NaN and infinities give 0, others are truncated and
// taken modulo 2^32.
std::int32_t
ToInt32(double x)
{
  if (!std::isfinite(x))
  {
    return 0;
  }
  const double t = std::trunc(x);
  // Only a value within range is cast directly: casting a double that does not fit the integer
  // type is undefined, so the others are reduced first.
  if (t >= -2147483648.0 && t <= 2147483647.0)
  {
    return static_cast<std::int32_t>(t);
  }
  // fmod keeps the sign of t, so a negative remainder is moved up into 0 to 2^32 - 1. 4294967295
  // stays as it is and reads as -1; -2147483649 becomes 2147483647.
  double m = std::fmod(t, 4294967296.0);
  if (m < 0)
  {
    m += 4294967296.0;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}

std::uint32_t
ToUint32(double x)
{
  // The same 32 bits read without a sign: -1 gives 4294967295.
  return static_cast<std::uint32_t>(ToInt32(x));
}

// The engine's Math.round: integers (and NaN, infinities) as they are, a
// value from -0.5 to 0 as -0, others floor(x + 0.5) in double.
double
RoundHalfUp(double x)
{
  // Integers have to leave before the sum below: from 2^52 on, x + 0.5 is a tie between two
  // doubles, and 4503599627370497 would come out as 4503599627370498.
  if (!std::isfinite(x) || x == std::floor(x))
  {
    return x;
  }
  if (std::signbit(x) && x >= -0.5)
  {
    return -0.0;
  }
  // Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2.
  return std::floor(x + 0.5);
}

// The engine's Math.max and Math.min of two: NaN when either is, +0 above -0.
double
MaxOf(double a, double b)
{
  if (a != a || b != b)
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Equal operands can still be zeros of different sign. If a is -0, b is at least as good an
  // answer; for other equal values both are the same number.
  if (a == b)
  {
    return std::signbit(a) ? b : a;
  }
  return a > b ? a : b;
}

double
MinOf(double a, double b)
{
  if (a != a || b != b)
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // The mirror of MaxOf: of two zeros the one with the sign bit is taken.
  if (a == b)
  {
    return std::signbit(a) ? a : b;
  }
  return a < b ? a : b;
}

// The engine's Math.pow: NaN for a NaN exponent and for 1 or -1 to an
// infinite power, the C library's pow otherwise.
double
PowerOf(double x, double y)
{
  // The C library returns 1 for pow(1, NaN) and for 1 or -1 to an infinite power, so these cases
  // are taken out before the call.
  if (y != y || (std::isinf(y) && std::fabs(x) == 1.0))
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return std::pow(x, y);
}

// ------------------------------------------------------------------ nodes

enum class ValueType : std::uint8_t
{
  Number,
  Boolean,
  // The type changes from voxel to voxel, as in v1 > 0 && v2, which is a Boolean where the
  // comparison fails and a number elsewhere. Equality refuses such operands for === and !==.
  Either
};

enum class NodeKind : std::uint8_t
{
  Constant,
  Input,
  Index,
  ToNumber, // the operand, read as a number (unary +)
  Operation
};

// One step of the expression. A, B and C are positions in the parser's node list, -1 where there
// is no operand. Values are doubles throughout, a Boolean being 1 or 0; Type serves only the
// parser's checks and is not read by the compiler.
struct Node
{
  NodeKind  Kind = NodeKind::Constant;
  Op        Operation = Op::Add;
  ValueType Type = ValueType::Number;
  double    Value = 0.0; // Constant
  unsigned  Slot = 0;    // Input: 0 for v1; Index: 0, 1, 2 for vi, vj, vk
  int       A = -1;
  int       B = -1;
  int       C = -1;
};

// A script that is not one expression of the kinds understood.
struct NotUnderstood
{
};

// ------------------------------------------------------------------ lexer

enum class TokenKind : std::uint8_t
{
  Number,
  Name,
  Punctuator,
  End
};

struct Token
{
  TokenKind   Kind = TokenKind::End;
  std::string Text;
  double      Value = 0.0;
};

bool
IsNameStart(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool
IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

bool
IsNamePart(char c)
{
  return IsNameStart(c) || IsDigit(c);
}

// Punctuators, longer before their prefixes; anything else is not understood.
const char * const kPunctuators[] = { ">>>=", "===", "!==", ">>>", "<<=", ">>=", "==", "!=", "<=", ">=", "&&", "||",
                                      "++",   "--",  "<<",  ">>",  "+=",  "-=",  "*=", "/=", "%=", "&=", "|=", "^=",
                                      "{",    "}",   "(",   ")",   "[",   "]",   ".",  ";",  ",",  "<",  ">",  "+",
                                      "-",    "*",   "/",   "%",   "&",   "|",   "^",  "!",  "~",  "?",  ":",  "=" };

class Lexer
{
public:
  // The text is held by reference, so it has to outlive the lexer.
  explicit Lexer(const std::string & text)
    : m_Text(text)
  {
  }

  Token
  Next()
  {
    SkipBlanks();
    Token token;
    // The default token is of kind End, and asking again at the end gives it again.
    if (m_At >= m_Text.size())
    {
      return token;
    }
    const char c = m_Text[m_At];
    // A point starts a number only when a digit follows, as in .5; otherwise it is the punctuator
    // of Math.abs.
    if (IsDigit(c) || (c == '.' && m_At + 1 < m_Text.size() && IsDigit(m_Text[m_At + 1])))
    {
      return Number();
    }
    if (IsNameStart(c))
    {
      const std::size_t start = m_At;
      while (m_At < m_Text.size() && IsNamePart(m_Text[m_At]))
      {
        ++m_At;
      }
      // Names with other letters or escapes are the engine's.
      if (m_At < m_Text.size() && (m_Text[m_At] == '\\' || static_cast<unsigned char>(m_Text[m_At]) >= 0x80))
      {
        throw NotUnderstood();
      }
      token.Kind = TokenKind::Name;
      token.Text = m_Text.substr(start, m_At - start);
      return token;
    }
    // The first match wins, hence the order of the table. Punctuators that no parser rule accepts
    // are needed as well: without ++ in the table, v1 ++v2 would be read as v1 + (+v2), and --v1
    // as a double negation, instead of being refused.
    for (const char * p : kPunctuators)
    {
      const std::size_t n = std::strlen(p);
      if (m_Text.compare(m_At, n, p) == 0)
      {
        m_At += n;
        token.Kind = TokenKind::Punctuator;
        token.Text = p;
        return token;
      }
    }
    throw NotUnderstood();
  }

private:
  // White space (other blanks, such as the no-break space, are the
  // engine's), line breaks and comments.
  void
  SkipBlanks()
  {
    while (m_At < m_Text.size())
    {
      const char c = m_Text[m_At];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
      {
        ++m_At;
      }
      else if (m_Text.compare(m_At, 2, "//") == 0)
      {
        // Stops in front of the line break, which the next round of the loop skips as a blank.
        while (m_At < m_Text.size() && m_Text[m_At] != '\n' && m_Text[m_At] != '\r')
        {
          ++m_At;
        }
      }
      else if (m_Text.compare(m_At, 2, "/*") == 0)
      {
        const std::size_t end = m_Text.find("*/", m_At + 2);
        if (end == std::string::npos)
        {
          throw NotUnderstood();
        }
        m_At = end + 2;
      }
      else
      {
        return;
      }
    }
  }

  // A decimal literal: digits with a fraction and an exponent, each
  // optional; read correctly rounded. Octal and hexadecimal literals, and a
  // literal out of the double range, are the engine's.
  Token
  Number()
  {
    const std::size_t start = m_At;
    const auto        digits = [this]()
    {
      while (m_At < m_Text.size() && IsDigit(m_Text[m_At]))
      {
        ++m_At;
      }
    };
    // Only a zero directly followed by a digit or an x is refused; 0, 0.5 and 0e1 go on.
    if (m_Text[m_At] == '0' && m_At + 1 < m_Text.size() &&
        (IsDigit(m_Text[m_At + 1]) || m_Text[m_At + 1] == 'x' || m_Text[m_At + 1] == 'X'))
    {
      throw NotUnderstood();
    }
    digits();
    if (m_At < m_Text.size() && m_Text[m_At] == '.')
    {
      ++m_At;
      digits();
    }
    if (m_At < m_Text.size() && (m_Text[m_At] == 'e' || m_Text[m_At] == 'E'))
    {
      ++m_At;
      if (m_At < m_Text.size() && (m_Text[m_At] == '+' || m_Text[m_At] == '-'))
      {
        ++m_At;
      }
      // An exponent needs at least one digit: 1e and 1e+ are refused.
      if (m_At >= m_Text.size() || !IsDigit(m_Text[m_At]))
      {
        throw NotUnderstood();
      }
      digits();
    }
    // A literal has to end before the next name: 3v1 is refused here instead of being split into 3
    // and v1.
    if (m_At < m_Text.size() &&
        (IsNamePart(m_Text[m_At]) || m_Text[m_At] == '\\' || static_cast<unsigned char>(m_Text[m_At]) >= 0x80))
    {
      throw NotUnderstood();
    }
    Token        token;
    const char * first = m_Text.data() + start;
    const char * last = m_Text.data() + m_At;
    // from_chars does not depend on the locale, so the decimal point is read as a point under any
    // setting.
    const auto   read = std::from_chars(first, last, token.Value);
    // The whole literal has to be consumed; a value too large or too small for a double comes back
    // as an error and is refused too.
    if (read.ec != std::errc() || read.ptr != last)
    {
      throw NotUnderstood();
    }
    token.Kind = TokenKind::Number;
    token.Text.assign(first, last);
    return token;
  }

  const std::string & m_Text;
  std::size_t         m_At = 0;
};

// ----------------------------------------------------------------- parser

struct MathFunction
{
  Op       Operation;
  unsigned Arguments; // 0: any number (max, min)
};

const std::map<std::string, MathFunction> &
MathFunctions()
{
  // Every function here depends on its arguments alone. That has to hold for additions as well,
  // because Evaluate computes both branches of a conditional for all voxels of a block. A name not
  // in the table, such as random, makes the parser give up.
  static const std::map<std::string, MathFunction> functions{
    { "abs", { Op::Abs, 1 } },   { "acos", { Op::Acos, 1 } },   { "asin", { Op::Asin, 1 } },
    { "atan", { Op::Atan, 1 } }, { "atan2", { Op::Atan2, 2 } }, { "ceil", { Op::Ceil, 1 } },
    { "cos", { Op::Cos, 1 } },   { "exp", { Op::Exp, 1 } },     { "floor", { Op::Floor, 1 } },
    { "log", { Op::Log, 1 } },   { "max", { Op::Max, 0 } },     { "min", { Op::Min, 0 } },
    { "pow", { Op::Pow, 2 } },   { "round", { Op::Round, 1 } }, { "sin", { Op::Sin, 1 } },
    { "sqrt", { Op::Sqrt, 1 } }, { "tan", { Op::Tan, 1 } }
  };
  return functions;
}

// The constants of Math as the engine computes them (its LOG10E is
// 1 / ln 10 in double, one unit above the nearest double to log10(e)).
const std::map<std::string, double> &
MathConstants()
{
  static const std::map<std::string, double> constants{
    { "E", std::exp(1.0) },           { "LN10", std::log(10.0) },
    { "LN2", std::log(2.0) },         { "LOG10E", 1.0 / std::log(10.0) },
    { "LOG2E", 1.0 / std::log(2.0) }, { "PI", 3.141592653589793 },
    { "SQRT1_2", std::sqrt(0.5) },    { "SQRT2", std::sqrt(2.0) }
  };
  return constants;
}

// Nesting deeper than this is left to the engine.
constexpr unsigned kMaximumDepth = 200;
// Expressions of more nodes are left to the engine.
constexpr std::size_t kMaximumNodes = 4096;

// Recursive descent with one token of lookahead, one method per level of precedence from
// Conditional (binds weakest) down to Primary. Each method leaves m_Token at the first token it
// does not take and returns the position of its node. Operands are added before the operation that
// uses them: v1 + 2 * v2 gives v1 as node 0, 2 as 1, v2 as 2, the product as 3 and the sum as 4.
class Parser
{
public:
  Parser(const std::string & text, unsigned int inputs)
    : m_Lexer(text)
    , m_Inputs(inputs)
  {
    // Loads the first token, which every parsing method expects to find in m_Token. This can
    // already throw NotUnderstood.
    Advance();
  }

  // The whole script: one expression, then at most a semicolon.
  int
  Script()
  {
    // Whatever is left after the expression and its semicolon refuses the script: v1; passes, v1;
    // v2 does not.
    const int root = Conditional();
    if (IsPunctuator(";"))
    {
      Advance();
    }
    if (m_Token.Kind != TokenKind::End)
    {
      throw NotUnderstood();
    }
    return root;
  }

  // Complete only after Script has returned; the list belongs to the parser, which has to stay
  // alive while it is used.
  std::vector<Node> &
  GetNodes()
  {
    return m_Nodes;
  }

private:
  // Counts the Conditional and Unary calls that are open at the moment and takes each off again on
  // leaving, also when an exception passes. A pair of parentheses costs two levels on top of the
  // outermost two, so 99 nested pairs reach 200 and pass, while the hundredth is refused.
  struct Depth
  {
    explicit Depth(unsigned & depth)
      : m_Depth(depth)
    {
      if (++m_Depth > kMaximumDepth)
      {
        throw NotUnderstood();
      }
    }
    ~Depth()
    {
      --m_Depth;
    }
    unsigned & m_Depth;
  };

  void
  Advance()
  {
    m_Token = m_Lexer.Next();
  }

  bool
  IsPunctuator(const char * p) const
  {
    return m_Token.Kind == TokenKind::Punctuator && m_Token.Text == p;
  }

  void
  Expect(const char * p)
  {
    if (!IsPunctuator(p))
    {
      throw NotUnderstood();
    }
    Advance();
  }

  int
  Add(const Node & node)
  {
    // This limit also bounds the recursion of Compiler::Emit: a chain such as v1+1+1+... leans to
    // the left and grows one level per operator without ever raising the nesting depth.
    if (m_Nodes.size() >= kMaximumNodes)
    {
      throw NotUnderstood();
    }
    m_Nodes.push_back(node);
    // A position stays valid when the vector grows, which a pointer to the node would not.
    return static_cast<int>(m_Nodes.size() - 1);
  }

  int
  Constant(double value, ValueType type = ValueType::Number)
  {
    Node node;
    node.Kind = NodeKind::Constant;
    node.Value = value;
    node.Type = type;
    return Add(node);
  }

  // Operands left at -1 are absent; the compiler puts the register of the first one in their
  // place.
  int
  Operation(Op op, ValueType type, int a, int b = -1, int c = -1)
  {
    Node node;
    node.Kind = NodeKind::Operation;
    node.Operation = op;
    node.Type = type;
    node.A = a;
    node.B = b;
    node.C = c;
    return Add(node);
  }

  ValueType
  TypeOf(int node) const
  {
    return m_Nodes[node].Type;
  }

  // The type of a value that is one of two operands.
  ValueType
  EitherOf(int a, int b) const
  {
    return TypeOf(a) == TypeOf(b) ? TypeOf(a) : ValueType::Either;
  }

  int
  Conditional()
  {
    Depth     depth(m_Depth);
    const int condition = LogicalOr();
    if (!IsPunctuator("?"))
    {
      return condition;
    }
    Advance();
    // Both branches are parsed as full conditionals, which makes a ? b : c ? d : e group to the
    // right.
    const int whenTrue = Conditional();
    Expect(":");
    const int whenFalse = Conditional();
    // The condition goes last, into C, with the two values in A and B; Compute and Mark rely on
    // this order.
    return Operation(Op::Select, EitherOf(whenTrue, whenFalse), whenTrue, whenFalse, condition);
  }

  // && and || give one of their operands.
  int
  LogicalOr()
  {
    return Binary({ { "||", Op::Or } }, std::nullopt, &Parser::LogicalAnd);
  }

  int
  LogicalAnd()
  {
    return Binary({ { "&&", Op::And } }, std::nullopt, &Parser::BitwiseOr);
  }

  // One level of left-associative binary operators: `operators` maps each
  // punctuator to its operation; the result has type `type`, or where none
  // is given the type of whichever operand it is.
  template<class TNext>
  int
  Binary(const std::vector<std::pair<const char *, Op>> & operators, std::optional<ValueType> type, TNext next)
  {
    // `next` is the parsing method of the next tighter level, which takes the operands.
    int left = (this->*next)();
    for (;;)
    {
      const auto found = std::find_if(operators.begin(), operators.end(),
                                      [this](const std::pair<const char *, Op> & o) { return IsPunctuator(o.first); });
      if (found == operators.end())
      {
        return left;
      }
      Advance();
      const int right = (this->*next)();
      // The result becomes the left operand of the next round, which groups to the left: 10 - 4 -
      // 3 is (10 - 4) - 3 = 3.
      left = Operation(found->second, type ? *type : EitherOf(left, right), left, right);
    }
  }

  int
  BitwiseOr()
  {
    return Binary({ { "|", Op::BitOr } }, ValueType::Number, &Parser::BitwiseXor);
  }

  int
  BitwiseXor()
  {
    return Binary({ { "^", Op::BitXor } }, ValueType::Number, &Parser::BitwiseAnd);
  }

  int
  BitwiseAnd()
  {
    return Binary({ { "&", Op::BitAnd } }, ValueType::Number, &Parser::Equality);
  }

  // == and != compare numbers (a Boolean is compared as its number); === and
  // !== only where both sides are numbers or both Booleans, whose strict
  // comparison is then the same.
  int
  Equality()
  {
    // Not done by Binary because the strict forms need a look at the operand types.
    int left = Relational();
    for (;;)
    {
      Op   op;
      bool strict = false;
      if (IsPunctuator("==") || IsPunctuator("==="))
      {
        op = Op::Equal;
        strict = IsPunctuator("===");
      }
      else if (IsPunctuator("!=") || IsPunctuator("!=="))
      {
        op = Op::NotEqual;
        strict = IsPunctuator("!==");
      }
      else
      {
        return left;
      }
      Advance();
      const int right = Relational();
      // For v1 === (v2 > 0) the engine gives false whatever the values, whereas comparing the
      // doubles would give true for v1 = 1. Such a script is refused, as is one whose operand type
      // is not fixed.
      if (strict && (TypeOf(left) == ValueType::Either || TypeOf(left) != TypeOf(right)))
      {
        throw NotUnderstood();
      }
      left = Operation(op, ValueType::Boolean, left, right);
    }
  }

  int
  Relational()
  {
    return Binary({ { "<", Op::Less }, { ">", Op::Greater }, { "<=", Op::LessEqual }, { ">=", Op::GreaterEqual } },
                  ValueType::Boolean, &Parser::Shift);
  }

  int
  Shift()
  {
    return Binary({ { "<<", Op::ShiftLeft }, { ">>", Op::ShiftRight }, { ">>>", Op::ShiftRightUnsigned } },
                  ValueType::Number, &Parser::Additive);
  }

  int
  Additive()
  {
    // The sum can be typed as a number because no value of this grammar is a string; + never joins
    // text.
    return Binary({ { "+", Op::Add }, { "-", Op::Subtract } }, ValueType::Number, &Parser::Multiplicative);
  }

  int
  Multiplicative()
  {
    return Binary({ { "*", Op::Multiply }, { "/", Op::Divide }, { "%", Op::Remainder } }, ValueType::Number,
                  &Parser::Unary);
  }

  int
  Unary()
  {
    Depth depth(m_Depth);
    if (IsPunctuator("-"))
    {
      Advance();
      // A negative literal is no constant but a Negate of one.
      return Operation(Op::Negate, ValueType::Number, Unary());
    }
    if (IsPunctuator("+"))
    {
      Advance();
      // A node of its own only for its type: +(v1 > 0) === 1 compares two numbers and is accepted,
      // (v1 > 0) === 1 is not.
      Node node;
      node.Kind = NodeKind::ToNumber;
      node.A = Unary();
      return Add(node);
    }
    if (IsPunctuator("!"))
    {
      Advance();
      return Operation(Op::Not, ValueType::Boolean, Unary());
    }
    if (IsPunctuator("~"))
    {
      Advance();
      return Operation(Op::BitNot, ValueType::Number, Unary());
    }
    const int operand = Primary();
    // A call, a member or an element of anything but Math is the engine's.
    if (IsPunctuator("(") || IsPunctuator(".") || IsPunctuator("["))
    {
      throw NotUnderstood();
    }
    return operand;
  }

  int
  Primary()
  {
    if (m_Token.Kind == TokenKind::Number)
    {
      const double value = m_Token.Value;
      Advance();
      return Constant(value);
    }
    if (IsPunctuator("("))
    {
      Advance();
      // Parentheses leave no node behind; the grouping is in the shape of the tree.
      const int inner = Conditional();
      Expect(")");
      return inner;
    }
    if (m_Token.Kind != TokenKind::Name)
    {
      throw NotUnderstood();
    }
    // Copied before Advance, which replaces the token.
    const std::string name = m_Token.Text;
    Advance();
    if (name == "Math")
    {
      return MathMember();
    }
    if (name == "true" || name == "false")
    {
      return Constant(name == "true" ? 1.0 : 0.0, ValueType::Boolean);
    }
    if (name == "NaN")
    {
      return Constant(std::numeric_limits<double>::quiet_NaN());
    }
    if (name == "Infinity")
    {
      return Constant(std::numeric_limits<double>::infinity());
    }
    if (name == "vi" || name == "vj" || name == "vk")
    {
      Node node;
      node.Kind = NodeKind::Index;
      // The letters i, j, k follow one another, so the slots are 0, 1 and 2: vj gives 1, the
      // second axis.
      node.Slot = static_cast<unsigned>(name[1] - 'i');
      return Add(node);
    }
    // v1 ... vN, without leading zeros.
    if (name.size() >= 2 && name.size() <= 10 && name[0] == 'v' && name[1] != '0' &&
        std::all_of(name.begin() + 1, name.end(), IsDigit))
    {
      // At most nine digits get here, so the conversion cannot overflow or throw. A number above
      // the count of inputs falls through to the refusal below.
      const unsigned long k = std::stoul(name.substr(1));
      if (k >= 1 && k <= m_Inputs)
      {
        Node node;
        node.Kind = NodeKind::Input;
        node.Slot = static_cast<unsigned>(k - 1);
        return Add(node);
      }
    }
    throw NotUnderstood();
  }

  // Math.<constant> or Math.<function>(arguments).
  int
  MathMember()
  {
    Expect(".");
    if (m_Token.Kind != TokenKind::Name)
    {
      throw NotUnderstood();
    }
    const std::string name = m_Token.Text;
    Advance();
    const auto constant = MathConstants().find(name);
    if (constant != MathConstants().end())
    {
      return Constant(constant->second);
    }
    const auto function = MathFunctions().find(name);
    if (function == MathFunctions().end())
    {
      throw NotUnderstood();
    }
    Expect("(");
    std::vector<int> arguments;
    if (!IsPunctuator(")"))
    {
      for (;;)
      {
        arguments.push_back(Conditional());
        if (!IsPunctuator(","))
        {
          break;
        }
        Advance();
      }
    }
    Expect(")");
    const MathFunction & f = function->second;
    if (f.Arguments == 0)
    {
      // max and min of any number of values, taken two at a time; of one
      // value, the value with itself (a NaN then comes out as the engine's).
      const bool max = f.Operation == Op::Max;
      if (arguments.empty())
      {
        // The start values of the two searches, as the language defines them: Math.max() is
        // -Infinity, Math.min() is Infinity.
        return Constant(max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
      }
      // Math.max(v1, v2, v3) becomes Max(Max(v1, v2), v3), one instruction per further argument.
      int result = Operation(f.Operation, ValueType::Number, arguments[0], arguments.size() > 1 ? arguments[1] : -1);
      for (std::size_t k = 2; k < arguments.size(); ++k)
      {
        result = Operation(f.Operation, ValueType::Number, result, arguments[k]);
      }
      return result;
    }
    // A missing argument is undefined, read as NaN; more arguments than the
    // function reads are left to the engine.
    if (arguments.size() > f.Arguments)
    {
      throw NotUnderstood();
    }
    // Math.pow(v1) thus becomes Math.pow(v1, NaN), which PowerOf answers with NaN.
    while (arguments.size() < f.Arguments)
    {
      arguments.push_back(Constant(std::numeric_limits<double>::quiet_NaN()));
    }
    return Operation(f.Operation, ValueType::Number, arguments[0], f.Arguments > 1 ? arguments[1] : -1);
  }

  Lexer             m_Lexer;
  unsigned int      m_Inputs;
  Token             m_Token;
  std::vector<Node> m_Nodes;
  unsigned          m_Depth = 0;
};

} // namespace

// ------------------------------------------------------------ the program

/** The compiled form: instructions over registers of BlockSize values each.
 *  Registers 0 .. Fixed - 1 hold the constants (filled once per workspace),
 *  the inputs read and the index, loaded per block; the others are
 *  temporaries. */
struct VoxelExpression::Program
{
  // All three operand registers are valid even when the operation reads fewer, so Evaluate can
  // form every address without a test.
  struct Instruction
  {
    Op       Operation;
    unsigned Target;
    unsigned A;
    unsigned B;
    unsigned C;
  };

  std::vector<std::pair<unsigned, double>>   Constants;               // register, value
  std::vector<std::pair<unsigned, unsigned>> Loads;                   // register, input
  std::array<int, 3>                         Index{ { -1, -1, -1 } }; // register of vi, vj, vk
  std::vector<Instruction>                   Instructions;
  // The number of registers, which sets the size of each workspace.
  unsigned                                   Registers = 0;
  // Can be a fixed register: the script v1 has no instructions at all, and its result is the
  // register the input is loaded into.
  unsigned                                   Result = 0;
  // Whether an instruction can mark a voxel for the engine.
  bool Marks = false;
};

namespace
{

// Works in two passes over the nodes: the first hands out the fixed registers, the second (Emit)
// walks the tree and writes the instructions, reusing temporaries as they become free.
class Compiler
{
public:
  Compiler(const std::vector<Node> & nodes, VoxelExpression::Program & program)
    : m_Nodes(nodes)
    , m_Program(program)
  {
  }

  void
  Compile(int root)
  {
    // The fixed registers first: every constant, input and index once.
    for (const Node & node : m_Nodes)
    {
      if (node.Kind == NodeKind::Constant)
      {
        // Constants are found by their bits, not their value: a NaN has no place in the order of a
        // map keyed by double. A constant written twice shares one register.
        const std::uint64_t bits = Bits(node.Value);
        if (m_ConstantRegisters.find(bits) == m_ConstantRegisters.end())
        {
          m_ConstantRegisters[bits] = m_Program.Registers;
          m_Program.Constants.emplace_back(m_Program.Registers++, node.Value);
        }
      }
      else if (node.Kind == NodeKind::Input && m_InputRegisters.find(node.Slot) == m_InputRegisters.end())
      {
        m_InputRegisters[node.Slot] = m_Program.Registers;
        m_Program.Loads.emplace_back(m_Program.Registers++, node.Slot);
      }
      else if (node.Kind == NodeKind::Index && m_Program.Index[node.Slot] < 0)
      {
        m_Program.Index[node.Slot] = static_cast<int>(m_Program.Registers++);
      }
    }
    // From here on registers are temporaries. No instruction writes below this mark, which is why
    // constants filled once stay intact from block to block.
    m_Fixed = m_Program.Registers;
    m_Program.Result = Emit(root);
  }

private:
  // Looks at plain constants only. The -2 of v1 + -2 is an operation, so that sum is counted as
  // able to mark voxels; this costs time but changes no result.
  bool
  IsConstantNumber(int node) const
  {
    return m_Nodes[node].Kind == NodeKind::Constant && !std::isnan(m_Nodes[node].Value);
  }

  unsigned
  Allocate()
  {
    // Reuse keeps the register count at the most temporaries alive at once. In (v1+1)*(v2+2)
    // registers 0 to 3 are fixed, the sums take 4 and 5, and the product writes into 5 again: six
    // in all.
    if (!m_Free.empty())
    {
      const unsigned r = m_Free.back();
      m_Free.pop_back();
      return r;
    }
    return m_Program.Registers++;
  }

  void
  Release(unsigned r)
  {
    // The same register can be released several times, since absent operands repeat the first one.
    // Listed twice, it would later be handed to two values alive at the same time.
    if (r >= m_Fixed && std::find(m_Free.begin(), m_Free.end(), r) == m_Free.end())
    {
      m_Free.push_back(r);
    }
  }

  // The register holding the node's value; operands are computed first, and
  // their temporaries may be taken for the result (the operations go voxel
  // by voxel, reading a voxel's operands before writing its result).
  unsigned
  Emit(int index)
  {
    const Node & node = m_Nodes[index];
    switch (node.Kind)
    {
      case NodeKind::Constant:
        return m_ConstantRegisters.at(Bits(node.Value));
      case NodeKind::Input:
        return m_InputRegisters.at(node.Slot);
      case NodeKind::Index:
        return static_cast<unsigned>(m_Program.Index[node.Slot]);
      case NodeKind::ToNumber:
        // No instruction is needed: a Boolean is already stored as 1 or 0.
        return Emit(node.A);
      case NodeKind::Operation:
        break;
    }
    // All operands are computed before any is released; otherwise the code for the second could
    // overwrite the first. Both branches of a conditional are computed too, and the choice is made
    // voxel by voxel.
    const unsigned a = Emit(node.A);
    const unsigned b = node.B >= 0 ? Emit(node.B) : a;
    const unsigned c = node.C >= 0 ? Emit(node.C) : a;
    Release(a);
    Release(b);
    Release(c);
    const unsigned target = Allocate();
    m_Program.Instructions.push_back({ node.Operation, target, a, b, c });
    switch (node.Operation)
    {
      case Op::Remainder:
        // Marked whatever the operands are, a constant divisor included: v1 % 2 can still give a
        // zero of uncertain sign.
        m_Program.Marks = true;
        break;
      case Op::Add:
      case Op::Subtract:
      case Op::Multiply:
      case Op::Divide:
        // Two NaNs can meet only where neither operand is a number constant.
        if (!IsConstantNumber(node.A) && !IsConstantNumber(node.B))
        {
          m_Program.Marks = true;
        }
        break;
      default:
        break;
    }
    return target;
  }

  const std::vector<Node> &         m_Nodes;
  VoxelExpression::Program &        m_Program;
  std::map<std::uint64_t, unsigned> m_ConstantRegisters;
  std::map<unsigned, unsigned>      m_InputRegisters;
  std::vector<unsigned>             m_Free;
  unsigned                          m_Fixed = 0;
};

// ----------------------------------------------------------- evaluation

template<class F>
void
Each(double * r, const double * a, std::size_t n, F f)
{
  // r may be the same array as an operand: element i is read before it is written, and no other
  // element is needed for it. An operation that looked at neighbouring elements would break this.
  for (std::size_t i = 0; i < n; ++i)
  {
    r[i] = f(a[i]);
  }
}

template<class F>
void
Each(double * r, const double * a, const double * b, std::size_t n, F f)
{
  for (std::size_t i = 0; i < n; ++i)
  {
    r[i] = f(a[i], b[i]);
  }
}

using Instruction = VoxelExpression::Program::Instruction;

void
Compute(const Instruction & in, double * r, const double * a, const double * b, const double * c, std::size_t n)
{
  // The operands beyond those an operation reads are copies of the first and are ignored here.
  switch (in.Operation)
  {
    case Op::Negate:
      Each(r, a, n, [](double x) { return -x; });
      break;
    case Op::Not:
      Each(r, a, n, [](double x) { return IsTruthy(x) ? 0.0 : 1.0; });
      break;
    case Op::BitNot:
      Each(r, a, n, [](double x) { return static_cast<double>(~ToInt32(x)); });
      break;
    case Op::Add:
      Each(r, a, b, n, [](double x, double y) { return x + y; });
      break;
    case Op::Subtract:
      Each(r, a, b, n, [](double x, double y) { return x - y; });
      break;
    case Op::Multiply:
      Each(r, a, b, n, [](double x, double y) { return x * y; });
      break;
    case Op::Divide:
      Each(r, a, b, n, [](double x, double y) { return x / y; });
      break;
    case Op::Remainder:
      // fmod takes the sign of the dividend, as the script's % does: -5 % 3 is -2.
      Each(r, a, b, n, [](double x, double y) { return std::fmod(x, y); });
      break;
    case Op::Less:
      Each(r, a, b, n, [](double x, double y) { return x < y ? 1.0 : 0.0; });
      break;
    case Op::Greater:
      Each(r, a, b, n, [](double x, double y) { return x > y ? 1.0 : 0.0; });
      break;
    case Op::LessEqual:
      Each(r, a, b, n, [](double x, double y) { return x <= y ? 1.0 : 0.0; });
      break;
    case Op::GreaterEqual:
      Each(r, a, b, n, [](double x, double y) { return x >= y ? 1.0 : 0.0; });
      break;
    case Op::Equal:
      Each(r, a, b, n, [](double x, double y) { return x == y ? 1.0 : 0.0; });
      break;
    case Op::NotEqual:
      Each(r, a, b, n, [](double x, double y) { return x == y ? 0.0 : 1.0; });
      break;
    case Op::BitAnd:
      Each(r, a, b, n, [](double x, double y) { return static_cast<double>(ToInt32(x) & ToInt32(y)); });
      break;
    case Op::BitOr:
      Each(r, a, b, n, [](double x, double y) { return static_cast<double>(ToInt32(x) | ToInt32(y)); });
      break;
    case Op::BitXor:
      Each(r, a, b, n, [](double x, double y) { return static_cast<double>(ToInt32(x) ^ ToInt32(y)); });
      break;
    case Op::ShiftLeft:
      // Shifted as unsigned, where bits may run out at the top, then read as signed: 1 << 31 gives
      // -2147483648. Only the low five bits of the count are used, so a shift by 33 is one by 1.
      Each(r, a, b, n,
           [](double x, double y)
           { return static_cast<double>(static_cast<std::int32_t>(ToUint32(x) << (ToUint32(y) & 31u))); });
      break;
    case Op::ShiftRight:
      // The sign is carried along: -8 >> 1 is -4.
      Each(r, a, b, n, [](double x, double y) { return static_cast<double>(ToInt32(x) >> (ToUint32(y) & 31u)); });
      break;
    case Op::ShiftRightUnsigned:
      // Zeros come in from the left and the result is not negative: -1 >>> 0 is 4294967295.
      Each(r, a, b, n, [](double x, double y) { return static_cast<double>(ToUint32(x) >> (ToUint32(y) & 31u)); });
      break;
    case Op::Select:
      // Written out because Each takes two operands at most.
      for (std::size_t i = 0; i < n; ++i)
      {
        r[i] = IsTruthy(c[i]) ? a[i] : b[i];
      }
      break;
    case Op::And:
      // The result is one of the operands, not 1 or 0: 3 && 5 is 5, 0 && 5 is 0, and NaN && 5 is
      // NaN.
      Each(r, a, b, n, [](double x, double y) { return IsTruthy(x) ? y : x; });
      break;
    case Op::Or:
      Each(r, a, b, n, [](double x, double y) { return IsTruthy(x) ? x : y; });
      break;
    case Op::Abs:
      Each(r, a, n, [](double x) { return std::fabs(x); });
      break;
    case Op::Acos:
      Each(r, a, n, [](double x) { return std::acos(x); });
      break;
    case Op::Asin:
      Each(r, a, n, [](double x) { return std::asin(x); });
      break;
    case Op::Atan:
      Each(r, a, n, [](double x) { return std::atan(x); });
      break;
    case Op::Ceil:
      Each(r, a, n, [](double x) { return std::ceil(x); });
      break;
    case Op::Cos:
      Each(r, a, n, [](double x) { return std::cos(x); });
      break;
    case Op::Exp:
      Each(r, a, n, [](double x) { return std::exp(x); });
      break;
    case Op::Floor:
      Each(r, a, n, [](double x) { return std::floor(x); });
      break;
    case Op::Log:
      Each(r, a, n, [](double x) { return std::log(x); });
      break;
    case Op::Round:
      Each(r, a, n, RoundHalfUp);
      break;
    case Op::Sin:
      Each(r, a, n, [](double x) { return std::sin(x); });
      break;
    case Op::Sqrt:
      Each(r, a, n, [](double x) { return std::sqrt(x); });
      break;
    case Op::Tan:
      Each(r, a, n, [](double x) { return std::tan(x); });
      break;
    case Op::Atan2:
      Each(r, a, b, n, [](double y, double x) { return std::atan2(y, x); });
      break;
    case Op::Pow:
      Each(r, a, b, n, PowerOf);
      break;
    case Op::Max:
      Each(r, a, b, n, MaxOf);
      break;
    case Op::Min:
      Each(r, a, b, n, MinOf);
      break;
  }
}

// What the result owes to the engine, from what the operands owe, computed
// before the result (which may take an operand's register). Operations that
// read only a value's truth, order or 32-bit integer drop the sign of a zero
// and the NaN's payload, not an engine failure (the engine still computes
// the operand); a conditional, && and || pass on what the operand they take
// owes.
void
Mark(const Instruction & in, std::uint8_t * t, const std::uint8_t * ta, const std::uint8_t * tb,
     const std::uint8_t * tc, const double * a, const double * b, const double * c, std::size_t n)
{
  // In every loop the marks of voxel i are read before t[i] is written, because t may be the array
  // of an operand.
  switch (in.Operation)
  {
    case Op::Not:
    case Op::BitNot:
      for (std::size_t i = 0; i < n; ++i)
      {
        t[i] = ta[i] & kEngineFails;
      }
      break;
    case Op::Less:
    case Op::Greater:
    case Op::LessEqual:
    case Op::GreaterEqual:
    case Op::Equal:
    case Op::NotEqual:
    case Op::BitAnd:
    case Op::BitOr:
    case Op::BitXor:
    case Op::ShiftLeft:
    case Op::ShiftRight:
    case Op::ShiftRightUnsigned:
      for (std::size_t i = 0; i < n; ++i)
      {
        t[i] = (ta[i] | tb[i]) & kEngineFails;
      }
      break;
    case Op::Add:
    case Op::Subtract:
    case Op::Multiply:
    case Op::Divide:
      for (std::size_t i = 0; i < n; ++i)
      {
        // A single NaN simply goes on, and of two identical ones either gives the same bits; only
        // different bits leave a choice.
        const bool twoNaNs = a[i] != a[i] && b[i] != b[i] && Bits(a[i]) != Bits(b[i]);
        t[i] = ta[i] | tb[i] | (twoNaNs ? kNaNChoice : 0);
      }
      break;
    case Op::Remainder:
      for (std::size_t i = 0; i < n; ++i)
      {
        std::uint8_t owes = ta[i] | tb[i];
        if (a[i] == -2147483648.0 && b[i] == -1.0)
        {
          owes |= kEngineFails;
        }
        else if (a[i] < 0 && std::fmod(a[i], b[i]) == 0)
        {
          owes |= kZeroSign;
        }
        t[i] = owes;
      }
      break;
    case Op::Select:
      for (std::size_t i = 0; i < n; ++i)
      {
        // The branch not taken adds nothing, since the engine would not run it. In v2 != -1 ? v1 %
        // v2 : 0 with v1 = -2147483648 and v2 = -1, the remainder is marked as failing, but the
        // condition is false and the voxel gets the clean marks of the 0.
        t[i] = (tc[i] & kEngineFails) | (IsTruthy(c[i]) ? ta[i] : tb[i]);
      }
      break;
    case Op::And:
      for (std::size_t i = 0; i < n; ++i)
      {
        // With a true first operand the result is the second, and of the first only a failure
        // counts, because the engine has still computed it. With a false one the result is the
        // first operand itself, with all its marks.
        t[i] = IsTruthy(a[i]) ? static_cast<std::uint8_t>((ta[i] & kEngineFails) | tb[i]) : ta[i];
      }
      break;
    case Op::Or:
      for (std::size_t i = 0; i < n; ++i)
      {
        t[i] = IsTruthy(a[i]) ? ta[i] : static_cast<std::uint8_t>((ta[i] & kEngineFails) | tb[i]);
      }
      break;
    default:
      // The rest keep the sign of a zero and a NaN's payload in their result.
      for (std::size_t i = 0; i < n; ++i)
      {
        // For operations of one operand tb is ta, and the union changes nothing.
        t[i] = ta[i] | tb[i];
      }
      break;
  }
}

} // namespace

VoxelExpression::VoxelExpression(std::unique_ptr<Program> program)
  : m_Program(std::move(program))
{
}

// Defined here because deleting the Program needs its complete type.
VoxelExpression::~VoxelExpression() = default;

// A null result means only that the expression is not of the kinds handled here, not that the
// script is wrong. The type of the whole expression is not checked: v1 > 0 compiles to ones and
// zeros, so refusing a Boolean result is up to the caller's test evaluation.
std::unique_ptr<VoxelExpression>
VoxelExpression::Compile(const std::string & script, unsigned int inputs)
{
  try
  {
    Parser    parser(script, inputs);
    const int root = parser.Script();
    auto      program = std::make_unique<Program>();
    Compiler(parser.GetNodes(), *program).Compile(root);
    return std::unique_ptr<VoxelExpression>(new VoxelExpression(std::move(program)));
  }
  catch (const NotUnderstood &)
  {
    return nullptr;
  }
}

// Needed before Evaluate when the script uses vi, vj or vk: the size turns a voxel's number into
// its place, and the start is added to it.
void
VoxelExpression::SetGrid(const std::array<std::size_t, 3> & size, const std::array<long, 3> & start)
{
  m_Size = size;
  m_Start = start;
}

// In the order v1, v2 and so on. The voxel buffers are not owned and have to stay alive as long as
// Evaluate is called.
void
VoxelExpression::SetInputs(const std::vector<Input> & inputs)
{
  m_Inputs = inputs;
}

// Evaluate writes its intermediate values only into the workspace, so each thread needs one of its
// own and can keep it for all its blocks.
VoxelExpression::Workspace
VoxelExpression::NewWorkspace() const
{
  Workspace w;
  w.Values.assign(static_cast<std::size_t>(m_Program->Registers) * BlockSize, 0.0);
  for (const auto & constant : m_Program->Constants)
  {
    // Filled once over the full block length; Evaluate does not touch these registers again.
    std::fill_n(w.Values.begin() + constant.first * BlockSize, BlockSize, constant.second);
  }
  if (m_Program->Marks)
  {
    // The marks of the fixed registers stay at this 0, since Mark writes only to the targets of
    // instructions.
    w.Marks.assign(static_cast<std::size_t>(m_Program->Registers) * BlockSize, 0);
  }
  return w;
}

// When false, Evaluate gives the verdict Computed for every voxel.
bool
VoxelExpression::MayNeedEngine() const
{
  return m_Program->Marks;
}

// Computes `count` voxels from voxel `first` on in scan order. `count` must not exceed BlockSize,
// the length of a register, and `results` and `verdicts` need room for `count` entries.
void
VoxelExpression::Evaluate(Workspace & workspace, std::size_t first, std::size_t count, double * results,
                          std::uint8_t * verdicts) const
{
  const Program & p = *m_Program;
  double *        values = workspace.Values.data();
  const auto      reg = [values](unsigned r) { return values + static_cast<std::size_t>(r) * BlockSize; };

  for (const auto & load : p.Loads)
  {
    const Input & input = m_Inputs[load.second];
    input.Load(input.Buffer, first, count, reg(load.first));
  }
  if (p.Index[0] >= 0 || p.Index[1] >= 0 || p.Index[2] >= 0)
  {
    // The index of voxel `first`, then counted on; each passed as an int.
    const std::size_t plane = m_Size[0] * m_Size[1];
    // With a grid of 10 x 20 x 5, voxel 437 is x = 7, y = 43 % 20 = 3 and z = 437 / 200 = 2.
    std::size_t       x = first % m_Size[0];
    std::size_t       y = (first / m_Size[0]) % m_Size[1];
    std::size_t       z = first / plane;
    double *          vi = p.Index[0] >= 0 ? reg(p.Index[0]) : nullptr;
    double *          vj = p.Index[1] >= 0 ? reg(p.Index[1]) : nullptr;
    double *          vk = p.Index[2] >= 0 ? reg(p.Index[2]) : nullptr;
    for (std::size_t i = 0; i < count; ++i)
    {
      if (vi)
      {
        vi[i] = static_cast<int>(m_Start[0] + static_cast<long>(x));
      }
      if (vj)
      {
        vj[i] = static_cast<int>(m_Start[1] + static_cast<long>(y));
      }
      if (vk)
      {
        vk[i] = static_cast<int>(m_Start[2] + static_cast<long>(z));
      }
      // Counts on like an odometer, the first axis fastest, so the divisions are done once per
      // block.
      if (++x == m_Size[0])
      {
        x = 0;
        if (++y == m_Size[1])
        {
          y = 0;
          ++z;
        }
      }
    }
  }

  // Null when no instruction can mark a voxel; the address function below is called only if it is
  // not.
  std::uint8_t * marks = p.Marks ? workspace.Marks.data() : nullptr;
  const auto     mark = [marks](unsigned r) { return marks + static_cast<std::size_t>(r) * BlockSize; };
  for (const Instruction & in : p.Instructions)
  {
    if (marks)
    {
      // Has to come before Compute, which may overwrite the operand values that Mark examines.
      Mark(in, mark(in.Target), mark(in.A), mark(in.B), mark(in.C), reg(in.A), reg(in.B), reg(in.C), count);
    }
    Compute(in, reg(in.Target), reg(in.A), reg(in.B), reg(in.C), count);
  }

  std::copy_n(reg(p.Result), count, results);
  if (!marks)
  {
    std::fill_n(verdicts, count, Computed);
    return;
  }
  const std::uint8_t * owed = mark(p.Result);
  for (std::size_t i = 0; i < count; ++i)
  {
    // A failure is tested first: a voxel that owes both is reported as EngineFails, not as one for
    // the engine to decide.
    verdicts[i] = (owed[i] & kEngineFails)               ? EngineFails
                  : (owed[i] & (kZeroSign | kNaNChoice)) ? EngineDecides
                                                         : Computed;
  }
}

} // namespace qel
