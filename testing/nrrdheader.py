"""The header of an attached NRRD file as the test helpers write it, and
fixture images of a few values, without numpy, so that a fixture script that
needs nothing else starts quickly."""

import math
import struct

# numpy's type names and the NRRD names the helpers write for them.
TYPE_NAMES = {
    "int8": "signed char",
    "uint8": "unsigned char",
    "int16": "short",
    "uint16": "unsigned short",
    "int32": "int",
    "uint32": "unsigned int",
    "int64": "int64",
    "uint64": "uint64",
    "float32": "float",
    "float64": "double",
}

# struct codes of the types.
STRUCT_CODES = {"int8": "b", "uint8": "B", "int16": "h", "uint16": "H", "int32": "i", "uint32": "I",
                "int64": "q", "uint64": "Q", "float32": "f", "float64": "d"}


def exact(value, type_name):
    """Whether numpy would convert the number to the type without rounding,
    wrapping or overflow (then pack() gives numpy's bytes)."""
    code = STRUCT_CODES[type_name]
    if code in "fd":
        if code == "f" and math.isfinite(value) and value != 0:
            try:
                struct.pack("<f", value)
            except OverflowError:
                return False
        return True
    if not math.isfinite(value) or value != int(value):
        return False
    bits = struct.calcsize("<" + code) * 8
    low, high = (0, 2 ** bits - 1) if code.isupper() else (-2 ** (bits - 1), 2 ** (bits - 1) - 1)
    return low <= value <= high


def pack(type_name, values):
    """The little-endian bytes of numbers that convert to the type exactly."""
    code = STRUCT_CODES[type_name]
    if code not in "fd":
        values = [int(v) for v in values]
    return struct.pack("<%d%s" % (len(values), code), *values)


def header(type_name, sizes, ndim, spacing, origin, directions, kind=None, encoding="raw", extra=None,
           space="left-posterior-superior"):
    """The header text (ending in its blank line) of an image of NRRD type
    type_name with the axis sizes given (the component axis first if kind
    names it), ndim space axes, and their spacing, origin and directions
    (one row per axis, already scaled by the spacing)."""

    def vec(v):
        return "(" + ",".join(repr(float(x)) for x in v) + ")"

    lines = ["NRRD0004", "type: " + type_name, "dimension: %d" % len(sizes),
             "space dimension: %d" % ndim if space is None else "space: " + space,
             "sizes: " + " ".join(str(s) for s in sizes)]
    dirs = " ".join(vec(d) for d in directions)
    kinds = " ".join(["domain"] * ndim)
    if kind:
        dirs = "none " + dirs
        kinds = kind + " " + kinds
    lines += ["space directions: " + dirs, "kinds: " + kinds, "endian: little",
              "encoding: " + encoding, "space origin: " + vec(origin)]
    for key, value in (extra or {}).items():
        lines.append("%s: %s" % (key, value) if not key.endswith(":=") else key + value)
    return "\n".join(lines) + "\n\n"


def write(path, type_name, shape, raw, components=0, kind="vector", encoding="raw", spacing=None):
    """Writes an attached NRRD of zero origin and axis-aligned directions (as
    qeltest.write_nrrd writes it by default, with the space named when there
    are three space axes): shape holds the space axes, raw the values'
    little-endian bytes in file order (components first); spacing is 1 unless
    given."""
    import gzip

    ndim = len(shape)
    sizes = ([components] if components else []) + list(shape)
    spacing = [float(s) for s in spacing] if spacing is not None else [1.0] * ndim
    directions = [[spacing[i] if i == j else 0.0 for j in range(ndim)] for i in range(ndim)]
    text = header(TYPE_NAMES[type_name], sizes, ndim, spacing, [0.0] * ndim, directions,
                  kind if components else None, encoding,
                  space="left-posterior-superior" if ndim == 3 else None)
    with open(path, "wb") as f:
        f.write(text.encode())
        f.write(gzip.compress(raw) if encoding == "gzip" else raw)
