"""netpbm reads every value of our PGM files, with their maxval of 65535."""

import subprocess

import numpy as np

import sample_images


def check(image, failures):
    what = image.path.name
    # The plain form: the header and every value as decimal text.
    result = subprocess.run(["pamtopnm", "-plain", str(image.path)], capture_output=True,
                            check=True)
    words = result.stdout.split()
    failures.equal([w.decode() for w in words[:4]],
                   ["P2", str(image.width), str(image.height), "65535"], f"{what}: header")
    values = np.array([int(w) for w in words[4:]], dtype=np.int64)
    if failures.equal(values.size, image.width * image.height, f"{what}: number of values"):
        failures.same_array(values.reshape(image.height, image.width), image.samples(),
                            f"{what}: values")


sample_images.run(check, {"pgm"})
