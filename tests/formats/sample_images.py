"""The files that write-sample-images writes, and what each should hold, computed here on our own
from the patterns its header describes."""

import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

import numpy as np


@dataclass
class Image:
    path: Path
    format: str
    width: int
    height: int
    rows_given: int
    max_value: int
    pattern: str
    channel: str
    seed: int

    def samples(self):
        """The sensor values of a PGM, TIFF or FITS file, rows top first; rows never given are
        zeros."""
        y, x = np.mgrid[0:self.height, 0:self.width].astype(np.int64)
        values = ((y * self.width + x) * 37 + self.seed) % (self.max_value + 1)
        values[self.rows_given:] = 0
        return values.astype(np.uint16)

    def rgb(self):
        """The red, green and blue of a PNG file's pixels; rows never given are black."""
        y, x = np.mgrid[0:self.height, 0:self.width].astype(np.int64)
        pixels = np.stack([x * y + self.seed, x + 5 * y, 3 * x + y + self.seed], axis=-1) % 256
        pixels[self.rows_given:] = 0
        return pixels.astype(np.uint8)


class Failures:
    """Collects every failure, so that one run names them all; exits 1 at the end if any."""

    def __init__(self):
        self.count = 0

    def check(self, condition, message):
        if not condition:
            print(f"FAIL: {message}", file=sys.stderr)
            self.count += 1
        return condition

    def equal(self, got, want, what):
        return self.check(got == want, f"{what}: got {got!r}, want {want!r}")

    def same_array(self, got, want, what):
        got = np.asarray(got)
        if not self.check(got.shape == want.shape, f"{what}: shape {got.shape}, want {want.shape}"):
            return False
        wrong = np.argwhere(got != want)
        return self.check(len(wrong) == 0, f"{what}: {len(wrong)} values differ, the first at "
                          f"(row, column...) {tuple(wrong[0]) if len(wrong) else ()}: "
                          f"{got[tuple(wrong[0])] if len(wrong) else ''} for "
                          f"{want[tuple(wrong[0])] if len(wrong) else ''}")

    def done(self, checked):
        if self.count:
            sys.exit(1)
        if not checked:
            print("FAIL: nothing was checked", file=sys.stderr)
            sys.exit(1)
        print(f"ok: {checked} files")


def written_images(writer, folder):
    """Runs the writer into `folder` and returns the images it says it wrote."""
    manifest = subprocess.run([writer, str(folder)], check=True, capture_output=True,
                              text=True).stdout
    images = []
    for line in manifest.splitlines():
        name, fmt, width, height, rows, max_value, pattern, channel, seed = line.split()
        images.append(Image(Path(folder) / name, fmt, int(width), int(height), int(rows),
                            int(max_value), "" if pattern == "-" else pattern,
                            "" if channel == "-" else channel, int(seed)))
    if not images:
        raise SystemExit("FAIL: the writer listed no images")
    return images


def run(check, formats):
    """Calls check(image, failures) for every written image of `formats`, in a temporary
    folder removed at the end; exits 1 if any check failed."""
    failures = Failures()
    checked = 0
    with tempfile.TemporaryDirectory(prefix="raw2bmp-formats-") as folder:
        for image in written_images(sys.argv[1], folder):
            if image.format in formats:
                check(image, failures)
                checked += 1
    failures.done(checked)
