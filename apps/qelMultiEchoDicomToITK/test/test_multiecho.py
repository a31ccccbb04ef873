"""qelMultiEchoDicomToITK on multi-echo fixture series against dcm2niix's
per-echo conversion, one case per run:

  test_multiecho.py <echoes> <numpy sample type>

Output i must hold echo i (the fixture's values encode the echo) in the
series' own sample type, on dcm2niix's grid of that echo, voxel by voxel."""

import sys

import numpy as np

import dicom_fixture as fx
import qeltest
from dicomtest import check_on_grid, dcm2niix, nifti_volumes


def main():
    echoes = int(sys.argv[1])
    dtype = np.dtype(sys.argv[2])
    qeltest.workdir()
    volumes = fx.write_multiecho_series("dicom", echoes, dtype=dtype)
    outputs = ["echo%d.nrrd" % e for e in range(1, echoes + 1)]
    p = qeltest.run(["qelMultiEchoDicomToITK", "dicom"] + outputs)
    assert p.stdout.startswith("Scanning directory (dicom) for DICOM files... (restricting based on echo number)... "
                               "found %d series'\n" % echoes), p.stdout
    dcm2niix("dicom", "ref", name="x_e%e")
    for e, output in enumerate(outputs, start=1):
        ours, header = qeltest.read_nrrd(output)
        assert ours.dtype == dtype, (output, ours.dtype)
        assert np.array_equal(ours, volumes[..., e - 1]), output
        directions = np.array(qeltest.nrrd_vectors(header["space directions"]))
        origin = np.array(qeltest.nrrd_vectors(header["space origin"])[0])
        check_on_grid(ours, directions, origin, nifti_volumes(["ref/x_e%d.nii" % e]), output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
