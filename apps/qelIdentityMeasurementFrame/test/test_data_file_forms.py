"""qelIdentityMeasurementFrame writing its header into another folder than
the input's: the new header must still name the input's data files, in every
form of the "data file:" field (one file, a printf pattern with its numbers,
LIST), as teem's unu reads them: unu must read the same voxels through the new
header as through the old one."""

import os
import subprocess
import sys

import numpy as np

import qeltest

SHAPE = (2, 3, 2, 3)  # x, y, z, volume


def header(data_file, list_names=()):
    lines = ["NRRD0005", "type: short", "dimension: 4", "space: left-posterior-superior",
             "sizes: %d %d %d %d" % SHAPE, "space directions: (2,0,0) (0,2,0) (0,0,2) none",
             "kinds: space space space list", "endian: little", "encoding: raw",
             "space origin: (0,0,0)", "measurement frame: (0,1,0) (-1,0,0) (0,0,1)",
             "DWMRI_b-value:=1000", "DWMRI_gradient_0000:= 0 0 0", "DWMRI_gradient_0001:= 1 0 0",
             "DWMRI_gradient_0002:= 0 1 0", "data file: " + data_file] + list(list_names)
    return "\n".join(lines) + "\n"


def write_volumes(folder, names, data):
    for k, name in enumerate(names):
        data[..., k].T.astype("<i2").tofile(os.path.join(folder, name))


def read_with_unu(path):
    subprocess.run(["teem-unu", "save", "-i", path, "-f", "nrrd", "-e", "raw", "-o", "unu.nrrd"], check=True)
    data, _ = qeltest.read_nrrd("unu.nrrd")
    return data


def main():
    os.chdir(qeltest.workdir())
    # A folder name with a per cent sign: in a pattern it must be written
    # "%%" to stay a character of the name.
    data_folder = "in%1"
    os.makedirs(data_folder)
    os.makedirs(os.path.join("out", "deeper"))
    data = np.arange(np.prod(SHAPE), dtype=np.int16).reshape(SHAPE[::-1]).T
    data.T.astype("<i2").tofile(os.path.join(data_folder, "one.raw"))
    write_volumes(data_folder, ["vol_%03d.raw" % k for k in range(3)], data)
    write_volumes(data_folder, ["a.raw", "b.raw", "c.raw"], data)
    absolute = os.path.abspath(os.path.join(data_folder, "one.raw"))

    cases = {
        "one": header("one.raw"),
        "pattern": header("vol_%03d.raw 0 2 1 3"),
        "list": header("LIST", ["a.raw", "b.raw", "c.raw"]),
        "list_subdim": header("LIST 3", ["a.raw", "b.raw", "c.raw"]),
        "absolute": header(absolute),
    }
    failures = []
    for name, text in cases.items():
        source = os.path.join(data_folder, name + ".nhdr")
        with open(source, "w") as f:
            f.write(text)
        for target in ("out/%s.nhdr" % name, "out/deeper/%s.nhdr" % name, "%s.nhdr" % name,
                       os.path.join(data_folder, name + "_same.nhdr")):
            p = subprocess.run(["qelIdentityMeasurementFrame", source, target], capture_output=True, text=True)
            if p.returncode != 0:
                failures.append("%s -> %s: status %d: %s" % (name, target, p.returncode, p.stderr))
                continue
            try:
                got = read_with_unu(target)
            except subprocess.CalledProcessError:
                failures.append("%s -> %s: unu cannot read the new header" % (name, target))
                continue
            if not np.array_equal(got, data):
                failures.append("%s -> %s: unu reads other voxels" % (name, target))
        # Beside its input the header keeps the names as they were.
        with open(os.path.join(data_folder, name + "_same.nhdr")) as f:
            kept = [line for line in f.read().splitlines() if line.startswith("data file:")]
        if kept != [line for line in text.splitlines() if line.startswith("data file:")]:
            failures.append("%s: the data file line changed beside the input: %r" % (name, kept))

    with open("out/deeper/pattern.nhdr") as f:
        if "data file: ../../in%%1/vol_%03d.raw 0 2 1 3\n" not in f.read():
            failures.append("the pattern is not relative to the new header, %% escaped")

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
