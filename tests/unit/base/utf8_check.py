# Reads lines of hex bytes on stdin; for each prints "<valid 0|1> <hex of the text with each
# maximal ill-formed subpart replaced by U+FFFD>", as Python's own UTF-8 decoder sees them.
import sys

for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    try:
        data.decode("utf-8")
        valid = 1
    except UnicodeDecodeError:
        valid = 0
    print(valid, data.decode("utf-8", "replace").encode("utf-8").hex())
