"""Pillow reads our 16-bit TIFF files, our PNG files and our BMP files, every pixel as written."""

import numpy as np
from PIL import Image

import sample_images


def check(image, failures):
    what = image.path.name
    with Image.open(image.path) as picture:
        failures.equal(picture.size, (image.width, image.height), f"{what}: size")
        if image.format == "tiff":
            failures.equal(picture.mode, "I;16", f"{what}: mode")
            failures.same_array(np.array(picture), image.samples(), f"{what}: values")
        elif image.format == "bmp":
            failures.equal(picture.format, "BMP", f"{what}: format")
            failures.equal(picture.mode, "RGB", f"{what}: mode")
            failures.same_array(np.array(picture), image.rgb(), f"{what}: pixels")
        else:
            failures.equal(picture.format, "PNG", f"{what}: format")
            failures.equal(picture.mode, "RGB", f"{what}: mode")
            # No chunk beyond the pixels: no time, no text, no gamma.
            failures.equal(dict(picture.info), {}, f"{what}: ancillary information")
            failures.same_array(np.array(picture), image.rgb(), f"{what}: pixels")


sample_images.run(check, {"tiff", "png", "bmp"})
