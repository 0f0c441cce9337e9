"""A file that holds less than the raster, in every format: it is converted as far as it goes
(the picture white beyond it, the sensor's values 0), its line on standard error says how many
rows it holds, and the run fails; a whole file converts with nothing said. Each output is read
back by Pillow, tifffile or astropy and compared with the values worked out here from the file.

    check_short_files.py RAW2BMP_CONVERT
"""

import subprocess
import sys
import tempfile
from pathlib import Path

import numpy
import tifffile
from astropy.io import fits
from PIL import Image

import sample_images

WIDTH, HEIGHT, HEADER = 2256, 1684, 16384
RASTER = WIDTH * HEIGHT * 2

# name: the bytes of the file after its header (None: no header either), or a length.
CASES = {
    "empty": b"",
    "inside-header": b"\x07" * 100,
    "header-only": 0,
    "inside-a-row": 3 * WIDTH * 2 + 1234,
    "one-group-short": RASTER - 4,
    "whole": RASTER,
    "longer": RASTER + 4 * WIDTH,
}


def body(length):
    return bytes((i * 7 + i // 4513) % 256 for i in range(length))


def file_bytes(case):
    if isinstance(case, bytes):
        return case
    return b"\x00" * HEADER + body(case)


def expected_values(data):
    """The sensor's value of each site, 0 where the file does not reach, and whether it does."""
    samples = max(0, (len(data) - HEADER) // 4 * 2)
    samples = min(samples, WIDTH * HEIGHT)
    raw = numpy.frombuffer(data, dtype=numpy.uint8, count=2 * samples,
                           offset=HEADER if samples else 0)
    values = numpy.zeros(WIDTH * HEIGHT, dtype=numpy.uint16)
    reached = numpy.zeros(WIDTH * HEIGHT, dtype=bool)
    values[:samples] = raw[0::2].astype(numpy.uint16) * 4 + (raw[1::2] >> 6)
    reached[:samples] = True
    return values.reshape(HEIGHT, WIDTH), reached.reshape(HEIGHT, WIDTH), samples


def expected_picture(values, reached):
    picture = numpy.full((HEIGHT, WIDTH, 3), 255, dtype=numpy.uint8)
    levels = (values >> 2).astype(numpy.uint8)
    rows, columns = numpy.indices((HEIGHT, WIDTH))
    channel = numpy.where(rows % 2 == 0, numpy.where(columns % 2 == 0, 0, 1),
                          numpy.where(columns % 2 == 0, 1, 2))  # RGB
    picture[reached] = 0
    for c in range(3):
        mask = reached & (channel == c)
        picture[..., c][mask] = levels[mask]
    return picture


def main():
    convert = sys.argv[1]
    failures = sample_images.Failures()
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        for name, case in CASES.items():
            data = file_bytes(case)
            (work / f"{name}.orf").write_bytes(data)
            values, reached, samples = expected_values(data)
            rows = samples // WIDTH
            line = (f"raw2bmp-convert: {name}.orf: The file holds only {rows} of the "
                    f"picture's 1684 rows.\n")
            whole = samples == WIDTH * HEIGHT
            for form in ("bmp", "png", "pgm", "tiff", "fits"):
                what = f"{name} as {form}"
                result = subprocess.run([convert, "-t", form, f"{name}.orf"], cwd=work,
                                        capture_output=True, timeout=60)
                if result.returncode != (0 if whole else 1):
                    failures.check(False, f"{what}: exit status {result.returncode}")
                if result.stderr.decode() != ("" if whole else line):
                    failures.check(False, f"{what}: standard error {result.stderr!r}")
                output = work / f"{name}.{form}"
                if form in ("bmp", "png"):
                    with Image.open(output) as image:
                        got = numpy.asarray(image.convert("RGB"))
                    if not numpy.array_equal(got, expected_picture(values, reached)):
                        failures.check(False, f"{what}: the picture differs")
                elif form == "pgm":
                    raw = output.read_bytes()
                    header = b"P5\n2256 1684\n65535\n"
                    got = numpy.frombuffer(raw, dtype=">u2", offset=len(header))
                    if not raw.startswith(header) or not numpy.array_equal(
                            got.reshape(HEIGHT, WIDTH), values):
                        failures.check(False, f"{what}: the values differ")
                elif form == "tiff":
                    if not numpy.array_equal(tifffile.imread(output), values):
                        failures.check(False, f"{what}: the values differ")
                else:
                    with fits.open(output) as hdus:
                        got = hdus[0].data
                    if not numpy.array_equal(got, values.astype(numpy.int32)):
                        failures.check(False, f"{what}: the values differ")
    failures.done(checked=len(CASES) * 5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
