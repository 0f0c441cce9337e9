"""ImageMagick reads every value of our PGM files and every pixel of our PNG and BMP files."""

import subprocess

import numpy as np

import sample_images


def magick_pixels(path, depth, layout):
    """The pixels as ImageMagick reads them, as raw samples of `layout` (gray or rgb), big-endian."""
    raw = subprocess.run(["convert", str(path), "-depth", str(depth), "-endian", "MSB",
                          f"{layout}:-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=">u2" if depth == 16 else "u1")


def check(image, failures):
    what = image.path.name
    if image.format == "pgm":
        got = magick_pixels(image.path, 16, "gray")
        want = image.samples()
    else:
        got = magick_pixels(image.path, 8, "rgb")
        want = image.rgb()
    if failures.equal(got.size, want.size, f"{what}: number of samples"):
        failures.same_array(got.reshape(want.shape), want, f"{what}: samples")


sample_images.run(check, {"pgm", "png", "bmp"})
