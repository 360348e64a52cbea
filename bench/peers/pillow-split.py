#!/usr/bin/python3
"""A peer's way of cutting a photograph into the ten interlaced layers with Pillow: layer k keeps
the rows y with y mod 10 = k and is white elsewhere, each written as a JPEG.
Usage: pillow-split.py PHOTO OUT_FOLDER"""
import os
import sys

from PIL import Image

photo, out = sys.argv[1], sys.argv[2]
base = os.path.splitext(os.path.basename(photo))[0]
image = Image.open(photo).convert("RGB")
width, height = image.size
white = Image.new("RGB", image.size, "white")
for k, suffix in enumerate(["~~~", "!!!", "@@@", "###", "$$$", "%%%", "^^^", "&&&", "---", "+++"]):
    # A mask with row k of every ten set, tiled down the picture.
    stripe = Image.new("L", (width, 10), 0)
    stripe.paste(255, (0, k, width, k + 1))
    mask = Image.new("L", image.size, 0)
    for y in range(0, height, 10):
        mask.paste(stripe, (0, y))
    Image.composite(image, white, mask).save(os.path.join(out, base + "." + suffix), "JPEG", quality=75)
