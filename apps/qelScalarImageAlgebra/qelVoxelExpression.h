#ifndef qelVoxelExpression_h
#define qelVoxelExpression_h

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel
{

/** \brief A script of the scripted voxel algebra that is one expression of
 *  the voxel values, the voxel index and numbers, computed over blocks of
 *  voxels without the script engine, with the engine's double arithmetic and
 *  its results bit for bit.
 *
 *  Understood: decimal number literals, `true`, `false`, `NaN`, `Infinity`,
 *  the inputs `v1` ... `vN` and the index `vi`, `vj`, `vk`; the unary
 *  `+ - ! ~`; the binary `* / % + - << >> >>> < > <= >= == != & ^ | && ||`;
 *  `===` and `!==` between two numbers or two Booleans; the conditional
 *  operator; parentheses; the functions and constants of `Math` but
 *  `Math.random`; white space, comments and one closing semicolon. Anything
 *  else (statements, assignments, increments, other names, strings, member
 *  access, other calls, hexadecimal or octal literals) is not compiled: such a
 *  script keeps the engine.
 *
 *  Values are doubles; a Boolean is held as 0 or 1, which every operation
 *  above but the strict equalities reads as the engine reads the Boolean.
 *  Both branches of a conditional (and of `&&`, `||`) are computed and one is
 *  taken per voxel: the operations have no effects and raise nothing.
 *
 *  The engine computes `%` of two values it holds as 32-bit integers in
 *  integer arithmetic, which gives +0 where the remainder of a negative
 *  dividend is zero (as a double, -0); which values it holds as integers
 *  depends on how they were computed. A voxel where the sign of such a zero
 *  reaches the result is left to the engine, as is one where two different
 *  NaNs meet in an operation (the engine goes on with the first). The
 *  engine's integer remainder of -2147483648 by -1 ends the process; the
 *  expression gives ECMAScript's -0 there. */
class VoxelExpression
{
public:
  /** Converts `count` voxels of an input, from voxel `first` on (scan
   *  order), into doubles at `out`. */
  using LoadFunction = void (*)(const void * buffer, std::size_t first, std::size_t count, double * out);

  /** The voxels of one input: its buffer and how to read it. */
  struct Input
  {
    const void * Buffer = nullptr;
    LoadFunction Load = nullptr;
  };

  /** Voxels computed per call of `Evaluate` at most. */
  static constexpr std::size_t BlockSize = 256;

  /** Scratch of one thread: the registers of a block. */
  struct Workspace
  {
    std::vector<double>       Values;
    std::vector<std::uint8_t> Marks;
  };

  /** The expression of `script` over `inputs` input images, or null when the
   *  script is anything else. The script is assumed to have passed the
   *  engine's test evaluation (it is valid and its value is a number). */
  static std::unique_ptr<VoxelExpression>
  Compile(const std::string & script, unsigned int inputs);

  ~VoxelExpression();
  VoxelExpression(const VoxelExpression &) = delete;
  VoxelExpression &
  operator=(const VoxelExpression &) = delete;

  /** The grid walked in scan order (first axis fastest) and the index of its
   *  first voxel, from which vi, vj, vk are taken (as ints, as the engine
   *  receives them). */
  void
  SetGrid(const std::array<std::size_t, 3> & size, const std::array<long, 3> & start);

  /** The voxels of v1 ... vN. */
  void
  SetInputs(const std::vector<Input> & inputs);

  /** A workspace for one thread. */
  Workspace
  NewWorkspace() const;

  /** Whether `Evaluate` can give another verdict than `Computed`. */
  bool
  MayNeedEngine() const;

  /** What `Evaluate` says of a voxel's result. */
  enum Verdict : std::uint8_t
  {
    Computed = 0,      ///< the result is the engine's
    EngineDecides = 1, ///< only the engine can give the result
    EngineFails = 2    ///< the engine would end the process; the result is ECMAScript's
  };

  /** Computes voxels first ... first + count - 1 (count <= BlockSize) into
   *  `results`, and their verdicts into `verdicts`. Safe from many threads,
   *  each with its own workspace. */
  void
  Evaluate(Workspace & workspace, std::size_t first, std::size_t count, double * results,
           std::uint8_t * verdicts) const;

  struct Program;

private:
  explicit VoxelExpression(std::unique_ptr<Program> program);

  std::unique_ptr<Program>   m_Program;
  std::array<std::size_t, 3> m_Size{ { 0, 0, 0 } };
  std::array<long, 3>        m_Start{ { 0, 0, 0 } };
  std::vector<Input>         m_Inputs;
};

} // namespace qel

#endif
