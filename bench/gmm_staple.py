#!/usr/bin/python3
"""Times the template label-probability step of qelProbabilisticGMMSTAPLE
(qelLabelFusionFilterRunner pdf: read, filter, write) beside a whole-process
numpy reading of the same rule (bench/numpy_peers.py pdf: box sums from
scipy's uniform filter), whole processes in turn, on ch2bet at 1 mm
(181 x 217 x 181; five templates shifted by one voxel,
testing/gmm_templates.py --whole), restricted to the disagreement mask of the
five templates, with the program's default settings (block half sizes 5,
search half sizes 1, threshold 4), on one thread and on every core.

Both read the same NIfTI inputs and the same mask and write the label
probabilities as raw NRRD. After a warm-up round the runs take turns (ours,
numpy, ours, ...); printed: medians, the median of the pair ratios and the
peak memory of both. No packaged program does this fusion, so numpy is the
lower bound.

Goal: time at most 1.0 x numpy's.

Usage: bench/gmm_staple.py [build directory, default build] [pairs, default 5]"""

import os
import subprocess
import sys
import tempfile

from qelbench import ROOT, load_line, whole_runs_in_turn

sys.path.insert(0, os.path.join(ROOT, "testing"))
import gmm_templates  # noqa: E402

BLOCK = "5,5,5"
SEARCH = "1,1,1"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    runner = os.path.join(build, "bin", "qelLabelFusionFilterRunner")
    peers = os.path.join(ROOT, "bench", "numpy_peers.py")
    with tempfile.TemporaryDirectory(prefix="gmm_staple_bench") as data:
        gmm_templates.write(data, shift=1, whole=True)
        mask = os.path.join(data, "mask.nrrd")
        subprocess.run([runner, "mask", mask] + [os.path.join(data, "seg%d.nii.gz" % i) for i in range(5)],
                       stdout=subprocess.DEVNULL, check=True)
        inputs = [os.path.join(data, n) for n in ("target.nii.gz", "seg0.nii.gz", "image0.nii.gz")]
        print("label probabilities of one template, 181 x 217 x 181, disagreement mask of five templates; "
              "%d pairs after a warm-up" % pairs)
        print(load_line())
        for threads in (1, os.cpu_count()):
            blas = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
            print("%d thread(s):" % threads)
            whole_runs_in_turn(
                [("qelLabelFusionFilterRunner pdf", [runner, "pdf", os.path.join(data, "ours.nrrd")] + inputs +
                  ["mask=" + mask, "block=" + BLOCK, "search=" + SEARCH, "threads=%d" % threads], None),
                 ("numpy + scipy", [sys.executable, peers, "pdf", os.path.join(data, "numpy.nrrd")] + inputs +
                  [mask, BLOCK, SEARCH], blas)],
                pairs=pairs)
        print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
