"""qelTractDensity on 750 real streamlines (dipy's bundles resampled every
1 mm) over a real label atlas (2 mm), against mrtrix3's tckmap.

tckmap -upsample 1 maps exactly the given points and counts each voxel once
per streamline; the density counts entries. So the density equals tckmap's
map divided by the number of selected streamlines in every voxel that no
selected streamline re-enters, and the numpy count of entries everywhere (the
re-entered voxels, found by that count, are where the two differ)."""

import re
import sys

import nibabel as nib
import numpy as np

import qeltest
import qeltracts

CASES = [
    ("every streamline", []),
    ("touch a label", ["-t", "26"]),
    ("minimum length and donttouch", ["-l", "140", "-d", "5"]),
]


def main():
    qeltest.workdir()
    labels, affine, streamlines = qeltracts.real_data()

    reentered_somewhere = 0
    for name, args in CASES:
        p = qeltest.run(["qelTractDensity", "bundles.vtb", "roi.nii", "density.nrrd"] + args + ["selected.vtb"])
        chosen = qeltracts.select_as_options(streamlines, labels, affine, args)
        assert 0 < len(chosen) <= len(streamlines), len(chosen)
        printed = int(re.search(r"^Total Output Tracts: (\d+)$", p.stdout, re.M).group(1))
        assert printed == len(chosen), (name, printed, len(chosen))
        selected = [streamlines[k] for k in chosen]

        density, header = qeltest.read_nrrd("density.nrrd")
        assert density.dtype == np.float32 and density.shape == labels.shape, (density.dtype, density.shape)
        # The ROI's grid in LPS: the axes and the origin of the RAS affine with
        # x and y negated.
        lps = np.diag([-1.0, -1.0, 1.0])
        qeltest.assert_close(np.array(qeltest.nrrd_vectors(header["space directions"])),
                             (lps @ affine[:3, :3]).T, atol=1e-9, what=name + ": axes")
        qeltest.assert_close(qeltest.nrrd_vectors(header["space origin"])[0], lps @ affine[:3, 3],
                             atol=1e-9, what=name + ": origin")

        qeltracts.write_tck("selected.tck", [qeltracts.to_lps(s) for s in selected])
        qeltest.run(["tckmap", "-quiet", "-force", "-nthreads", "0", "-upsample", "1",
                     "-template", "roi.nii", "selected.tck", "tdi.nii"])
        tdi = np.asarray(nib.load("tdi.nii").dataobj, float)
        entries, reentered = qeltracts.entry_counts(selected, labels.shape, affine)
        n = len(selected)
        # Counts below 2^24 divided in double precision and stored as float:
        # one float rounding of values up to 1.
        qeltest.assert_close(density, tdi / n, atol=1e-6, mask=~reentered, what=name + ": density beside tckmap")
        qeltest.assert_close(density, entries / n, atol=1e-6, what=name + ": density as entries")
        assert np.all(entries[reentered] > tdi[reentered]), name
        reentered_somewhere += reentered.sum()
        print("%-30s %3d streamlines, %5d voxels, %d re-entered" % (name, n, (density > 0).sum(), reentered.sum()))
    assert reentered_somewhere > 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
