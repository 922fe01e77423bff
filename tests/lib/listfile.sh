# SPDX-License-Identifier: GPL-3.0-or-later
# Reads a site list file for the test scripts that check what the program saved.

# list_file_rows FILE: the file's rows, one a line: caption, status and address, separated by "|".
list_file_rows() {
    python3 - "$1" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<i", data, 1)[0]
body = zlib.decompress(data[5:]) if data[0] else data[5:]
field = lambda at: body[at:at + 256].split(b"\0", 1)[0].decode("cp1252")
at = 0
for _ in range(count):
    caption = field(at)
    items = struct.unpack_from("<i", body, at + 256)[0]
    at += 260
    subs = [field(at + 256 * i) for i in range(items)]
    at += 256 * items
    print("|".join([caption] + subs))
PY
}
