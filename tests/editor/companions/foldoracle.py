# Prints, for every assigned code point outside the surrogates, the code point and its find
# folding (NFD, marks dropped, lower case) as hexadecimal UTF-32, one per line, after a first
# line naming the Unicode version.
import sys
import unicodedata

print(unicodedata.unidata_version)
out = []
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    ch = chr(cp)
    if unicodedata.category(ch) == "Cn":
        continue
    folded = "".join(c for c in unicodedata.normalize("NFD", ch)
                     if not unicodedata.category(c).startswith("M")).lower()
    out.append("%X %s" % (cp, " ".join("%X" % ord(c) for c in folded)))
sys.stdout.write("\n".join(out))
sys.stdout.write("\n")
