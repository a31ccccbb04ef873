"""The measurement frame of the input is carried over, and only when the input
has one; -z compresses the output."""

import sys

import numpy as np

import qeltest


def main():
    qeltest.workdir()

    rotated = qeltest.test_data("tensor_frame.nrrd")
    qeltest.run(["qelTensorLog", "-i", rotated, "-o", "log.nrrd", "-z"])
    header = qeltest.read_nrrd(rotated)[1]
    log_header = qeltest.read_nrrd("log.nrrd")[1]
    # ITK writes the frame with 17 significant digits.
    qeltest.assert_close(qeltest.nrrd_vectors(log_header["measurement frame"]),
                         qeltest.nrrd_vectors(header["measurement frame"]), atol=1e-15,
                         what="measurement frame")
    assert log_header["encoding"] == "gzip", log_header["encoding"]

    tensors = np.zeros((2, 2, 2, 6), np.float32)
    tensors[..., [0, 3, 5]] = 1e-3
    qeltest.write_nrrd("noframe.nrrd", tensors, kind="3D-symmetric-matrix")
    qeltest.run(["qelTensorLog", "-i", "noframe.nrrd", "-o", "noframe_log.nrrd"])
    log_header = qeltest.read_nrrd("noframe_log.nrrd")[1]
    assert "measurement frame" not in log_header, log_header["measurement frame"]
    assert log_header["encoding"] == "raw", log_header["encoding"]
    return 0


if __name__ == "__main__":
    sys.exit(main())
