"""Writes a small NRRD diffusion series for a program test: a detached header
with one raw data file, volumes of 3x3x2 voxels.

  make_series.py <out.nhdr> --bvals B0,B1,... [--values V0,V1,...] [--ramp]
                 [--type T] [--omit-gradient K] [--gradient-text K TEXT]
                 [--nominal TEXT] [--volume-only K]

Volume k holds the constant Vk (default 100 + k), plus x when --ramp is
given; its gradient is along z, scaled to squared length Bk / max(B). The
next three options damage the header: without the line of volume K, with
TEXT as its value, or with TEXT as the nominal b-value. --volume-only writes
volume K alone as a three-dimensional image with an attached header instead
(an expected result)."""

import argparse
import math
import sys

import nrrdheader


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--bvals", required=True)
    p.add_argument("--values")
    p.add_argument("--ramp", action="store_true")
    p.add_argument("--type", default="int16")
    p.add_argument("--omit-gradient", type=int)
    p.add_argument("--gradient-text", nargs=2)
    p.add_argument("--nominal")
    p.add_argument("--volume-only", type=int)
    a = p.parse_args()

    bvals = [float(b) for b in a.bvals.split(",")]
    n = len(bvals)
    values = [float(v) for v in a.values.split(",")] if a.values else [100.0 + k for k in range(n)]
    shape = (3, 3, 2)
    # Volume k in file order (x fastest): its value, plus x with --ramp.
    volumes = [[values[k] + (x if a.ramp else 0) for z in range(shape[2]) for y in range(shape[1])
                for x in range(shape[0])] for k in range(n)]

    def body(chosen):
        """The bytes of the volumes chosen, one after the other."""
        numbers = [v for k in chosen for v in volumes[k]]
        if all(nrrdheader.exact(v, a.type) for v in numbers):
            return nrrdheader.pack(a.type, numbers)
        # Values that do not convert exactly: numpy's conversion decides.
        import numpy as np

        return np.array(numbers).astype(a.type).tobytes()

    names = {"int16": "short", "uint16": "unsigned short", "float32": "float", "uint8": "unsigned char"}
    if a.volume_only is not None:
        lines = ["NRRD0005", "type: " + names[a.type], "dimension: 3", "sizes: %d %d %d" % shape,
                 "space: left-posterior-superior", "space directions: (1,0,0) (0,1,0) (0,0,1)",
                 "kinds: domain domain domain", "endian: little", "encoding: raw", "space origin: (0,0,0)"]
        with open(a.file, "wb") as f:
            f.write(("\n".join(lines) + "\n\n").encode())
            f.write(body([a.volume_only]))
        return 0

    bmax = max(bvals)
    raw = a.file[:-len(".nhdr")] + ".raw"
    lines = ["NRRD0005", "type: " + names[a.type], "dimension: 4",
             "sizes: %d %d %d %d" % (shape + (n,)), "space: left-posterior-superior",
             "space directions: (1,0,0) (0,1,0) (0,0,1) none", "kinds: space space space list",
             "endian: little", "encoding: raw", "space origin: (0,0,0)",
             "measurement frame: (1,0,0) (0,1,0) (0,0,1)", "modality:=DWMRI",
             "DWMRI_b-value:=" + (a.nominal if a.nominal is not None else "%g" % bmax)]
    for k, b in enumerate(bvals):
        if k == a.omit_gradient:
            continue
        text = "0 0 %.9g" % (math.sqrt(b / bmax) if bmax > 0 else 0)
        if a.gradient_text and int(a.gradient_text[0]) == k:
            text = a.gradient_text[1]
        lines.append("DWMRI_gradient_%04d:= %s" % (k, text))
    lines.append("data file: " + raw.split("/")[-1])
    with open(a.file, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(raw, "wb") as f:
        f.write(body(range(n)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
