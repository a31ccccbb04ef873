"""qelIdentityMeasurementFrame on NRRD diffusion headers: hand-worked frames,
and a rotated frame checked against numpy (M^-1 g) and against teem's
`tend unmf`, which takes tensors into world space through the same frame."""

import math
import re
import sys

import numpy as np

import qeltest


def run(text):
    with open("in.nhdr", "w") as f:
        f.write(text)
    qeltest.run(["qelIdentityMeasurementFrame", "in.nhdr", "out.nhdr"])
    with open("out.nhdr") as f:
        return f.read()


def check_hand_worked():
    # diag(1,-1,1) is its own inverse. The frame line stands after the
    # gradients: it applies to them all the same. Empty lines go, trailing
    # blanks go, numbers keep six significant digits.
    got = run("NRRD0005\ncontent: x\n\n"
              "DWMRI_b-value:=1000\n"
              "DWMRI_gradient_0003:= 0 1 0 \n"
              "DWMRI_gradient_0004:= 0.123456789 0.5 -1 \n"
              "measurement frame: (1,0,0) (0,-1,0) (0,0,1)\n"
              "data file: LIST\na.nrrd\n")
    assert got == ("NRRD0005\ncontent: x\n"
                   "DWMRI_b-value:=1000\n"
                   "DWMRI_gradient_0003:= 0 -1 0\n"
                   "DWMRI_gradient_0004:= 0.123457 -0.5 -1\n"
                   "measurement frame: (1,0,0) (0,1,0) (0,0,1)\n"
                   "data file: LIST\na.nrrd\n"), got

    # Without a frame line the gradients are only reformatted; volume numbers
    # are taken from the lines, not renumbered.
    got = run("NRRD0004\nDWMRI_gradient_7:= 1.0000000 2 3.25 \ndata file: LIST\n")
    assert got == "NRRD0004\nDWMRI_gradient_0007:= 1 2 3.25\ndata file: LIST\n", got


def rotation(axis, angle):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * k @ k


def frame_text(m):
    return " ".join("(%s)" % ",".join(repr(float(x)) for x in row) for row in m)


def check_rotation():
    m = rotation([1, 2, 3], 0.7)  # row i: the i-th vector of the frame line
    rng = np.random.default_rng(3)
    g = rng.normal(size=(6, 3))
    g[0] = 0
    g[1:] *= np.sqrt(rng.uniform(0.2, 1.0, size=(5, 1))) / np.linalg.norm(g[1:], axis=1, keepdims=True)
    lines = ["NRRD0005", "measurement frame: " + frame_text(m), "DWMRI_b-value:=1000"]
    lines += ["DWMRI_gradient_%04d:= %.12g %.12g %.12g " % (i, *v) for i, v in enumerate(g)]
    got = run("\n".join(lines + ["data file: LIST", ""]))

    assert "measurement frame: (1,0,0) (0,1,0) (0,0,1)\n" in got
    ours = np.array([[float(x) for x in l.split(":=")[1].split()]
                     for l in got.splitlines() if l.startswith("DWMRI_gradient_")])
    expected = np.linalg.solve(m, g.T).T
    # Six significant digits in the text.
    qeltest.assert_close(ours, expected, atol=1e-6, rtol=1e-5, what="M^-1 g")
    qeltest.assert_close(np.linalg.norm(ours, axis=1), np.linalg.norm(g, axis=1), atol=1e-5,
                         what="gradient lengths (the b-values)")

    # Given the same frame line, tend unmf maps each tensor D to the world frame;
    # for D = g g^T its result is g' g'^T with g' the world gradient (the sign
    # of g' does not show).
    # Component order: confidence, xx, xy, xz, yy, yz, zz.
    outer = np.einsum("ni,nj->nij", g, g)
    iu = [(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]
    tensors = np.zeros((len(g), 1, 1, 7), dtype=np.float32)  # tend wants float
    tensors[:, 0, 0, 0] = 1
    for c, (i, j) in enumerate(iu):
        tensors[:, 0, 0, c + 1] = outer[:, i, j]
    qeltest.write_nrrd("tensors.nrrd", tensors, kind="3D-masked-symmetric-matrix",
                       extra={"measurement frame": frame_text(m)})
    qeltest.run(["teem-tend", "unmf", "-i", "tensors.nrrd", "-o", "world.nrrd"])
    world = qeltest.read_nrrd("world.nrrd")[0].reshape(len(g), 7)
    ours_outer = np.einsum("ni,nj->nij", ours, ours)
    for c, (i, j) in enumerate(iu):
        qeltest.assert_close(ours_outer[:, i, j], world[:, c + 1], atol=2e-6,
                             what="g' g'^T component %d%d against tend unmf" % (i, j))


def check_attached_data():
    # A single-file series: the header is rewritten, the data after its empty
    # line are copied byte for byte, whatever bytes they hold (here empty
    # lines, and a gzip stream), and teem reads the result.
    m = rotation([0, 0, 1], 0.5)
    g = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0.6, 0, 0.8]])
    data = np.arange(3 * 2 * 2 * 4, dtype=np.uint16).reshape(3, 2, 2, 4) * 2570  # 0x0a0a: "\n\n"
    keys = {"measurement frame": frame_text(m), "modality:=": "DWMRI", "DWMRI_b-value:=": "1000"}
    for k, v in enumerate(g):
        keys["DWMRI_gradient_%04d:=" % k] = "%r %r %r" % tuple(float(x) for x in v)
    for encoding in ("raw", "gzip"):
        qeltest.write_nrrd("in.nrrd", data, kind="list", encoding=encoding, extra=keys)
        qeltest.run(["qelIdentityMeasurementFrame", "in.nrrd", "out.nrrd"])
        with open("in.nrrd", "rb") as f:
            before = f.read().split(b"\n\n", 1)[1]
        with open("out.nrrd", "rb") as f:
            header, after = f.read().split(b"\n\n", 1)
        assert after == before, "%s data not copied exactly" % encoding
        assert b"measurement frame: (1,0,0) (0,1,0) (0,0,1)\n" in header
        back, fields = qeltest.read_nrrd("out.nrrd")
        assert np.array_equal(back, data), encoding
        ours = np.array([[float(x) for x in fields["keys"]["DWMRI_gradient_%04d" % k].split()] for k in range(4)])
        # Six significant digits in the text.
        qeltest.assert_close(ours, np.linalg.solve(m, g.T).T, atol=1e-6, what="M^-1 g of an attached header")
        text = qeltest.run(["teem-unu", "save", "-f", "nrrd", "-e", "ascii", "-i", "out.nrrd", "-o", "-"]).stdout
        values = np.array(text.split("\n\n", 1)[1].split(), float)
        assert np.array_equal(values, np.moveaxis(data, -1, 0).ravel(order="F")), "teem reads other values"


def main():
    qeltest.workdir()
    check_hand_worked()
    check_rotation()
    check_attached_data()
    return 0


if __name__ == "__main__":
    sys.exit(main())
