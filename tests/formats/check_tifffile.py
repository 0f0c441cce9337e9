"""tifffile reads back every value of our TIFF files, and the tags that say what they are."""

import tifffile

import sample_images


def check(image, failures):
    what = image.path.name
    with tifffile.TiffFile(image.path) as tiff:
        failures.equal(tiff.byteorder, "<", f"{what}: byte order")
        failures.equal(len(tiff.pages), 1, f"{what}: pages")
        page = tiff.pages[0]
        failures.same_array(page.asarray(), image.samples(), f"{what}: values")
        tags = {tag.name: tag.value for tag in page.tags.values()}
        codes = [tag.code for tag in page.tags.values()]
        failures.equal(codes, sorted(codes), f"{what}: tags in ascending order")
        wanted = {
            "ImageWidth": image.width,
            "ImageLength": image.height,
            "BitsPerSample": 16,
            "Compression": 1,
            "PhotometricInterpretation": 1,
            "SamplesPerPixel": 1,
            "RowsPerStrip": image.height,
            "StripByteCounts": (image.width * image.height * 2,),
            "MaxSampleValue": image.max_value,
            "XResolution": (1, 1),
            "YResolution": (1, 1),
            "ResolutionUnit": 1,
            "PlanarConfiguration": 1,
            "SampleFormat": 1,
            "Software": "write-sample-images 1",
        }
        for name, value in wanted.items():
            failures.equal(tags.get(name), value, f"{what}: {name}")
        failures.check("DateTime" not in tags, f"{what}: has a DateTime")
        description = tags.get("ImageDescription", "")
        for words in ["Raw sensor values", f"0-{image.max_value}", "unscaled",
                      image.pattern or f"the {image.channel} sites"]:
            failures.check(words in description, f"{what}: {description!r} lacks {words!r}")
        # The strip follows the header and its values, so the file is written front to back.
        (offset,) = tags["StripOffsets"]
        failures.check(offset % 2 == 0, f"{what}: odd strip offset {offset}")
        failures.equal(image.path.stat().st_size, offset + image.width * image.height * 2,
                       f"{what}: size, the strip last")


sample_images.run(check, {"tiff"})
