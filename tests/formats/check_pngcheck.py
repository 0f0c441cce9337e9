"""pngcheck finds no error in our PNG files, which hold IHDR, IDAT chunks and IEND alone, and
the picture as IHDR says: 8-bit RGB, not interlaced."""

import re
import subprocess

import sample_images


def check(image, failures):
    what = image.path.name
    result = subprocess.run(["pngcheck", "-v", str(image.path)], capture_output=True, text=True)
    if not failures.check(result.returncode == 0 and "No errors detected" in result.stdout,
                          f"{what}: pngcheck says (exit {result.returncode}):\n"
                          f"{result.stdout}{result.stderr}"):
        return
    chunks = re.findall(r"^  chunk (\w{4}) at offset", result.stdout, re.MULTILINE)
    failures.check(len(chunks) >= 3 and chunks[0] == "IHDR" and chunks[-1] == "IEND"
                   and set(chunks[1:-1]) == {"IDAT"}, f"{what}: chunks {chunks}")
    failures.check(f"{image.width} x {image.height} image, 24-bit RGB, non-interlaced"
                   in result.stdout, f"{what}: pngcheck reads:\n{result.stdout}")


sample_images.run(check, {"png"})
